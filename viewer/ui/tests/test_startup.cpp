// Start-up: the switches and the buffer folder of the process-wide state, and
// korvaViewer itself run on media (ours and one that DCMTK indexes) and on a
// folder without a DICOMDIR.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QByteArray>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include "platform/identity.h"
#include "testsupport/korva_test.h"
#include "viewer/ui/Kernel.h"

using namespace korva;
namespace fs = std::filesystem;

namespace {

// Runs the body in folder, with XDG_CACHE_HOME set to cache.
template <class F>
void InFolder(const fs::path& folder, const fs::path& cache, F&& body) {
    const fs::path back = fs::current_path();
    fs::current_path(folder);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    try {
        body();
    } catch (...) {
        fs::current_path(back);
        throw;
    }
    fs::current_path(back);
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Renames every file and folder below root (deepest first) as a medium
// mounted elsewhere shows them.
void RenameTree(const fs::path& root, std::string (*name)(const fs::path&)) {
    std::vector<fs::path> all;
    for (const auto& e : fs::recursive_directory_iterator(root)) all.push_back(e.path());
    std::sort(all.begin(), all.end(), [](const fs::path& a, const fs::path& b) {
        return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
    });
    for (const fs::path& p : all) fs::rename(p, p.parent_path() / name(p));
}

std::string Lower(const fs::path& p) {
    std::string s = p.filename().string();
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Versioned(const fs::path& p) {
    return fs::is_directory(p) ? p.filename().string() : Lower(p) + ";1";
}

} // namespace

TEST(InitKernel, Switches) {
    test::ScopedTempDir tmp("kernel");
    InFolder(tmp.path(), tmp.path() / "cache", [] {
        struct Case {
            std::vector<const char*> args;
            bool list, buttons;
        };
        for (const Case& c : std::vector<Case>{{{"korvaViewer"}, true, true},
                                               {{"korvaViewer", "-nolist"}, false, true},
                                               {{"korvaViewer", "-NOLISTX", "-u=x"}, true, true},
                                               {{"korvaViewer", "-NoButtonList", "-NOLIST"}, false, false}}) {
            InitKernel(static_cast<int>(c.args.size()), c.args.data(), NullStudyHost());
            EXPECT_EQ(ShowListAtRemoteStart, c.list) << c.args.back();
            EXPECT_EQ(NoButtonList, c.buttons) << c.args.back();
            EXPECT_TRUE(SeriesLinked);
            ASSERT_NE(GlobalListImage, nullptr);
            DoneKernel();
            EXPECT_EQ(GlobalListImage, nullptr);
        }
    });
}

TEST(InitKernel, BufferFolder) {
    test::ScopedTempDir tmp("kernel");
    std::ofstream(tmp.path() / "file") << "x";
    const char* argv[] = {"korvaViewer"};
    InFolder(tmp.path(), tmp.path() / "cache", [&] {
        // Without a configuration file: the default under the user's cache folder.
        InitKernel(1, argv, NullStudyHost());
        EXPECT_EQ(MainConfig.PathBuffer, tmp.path() / "cache" / "KorvaBuffer");
        EXPECT_TRUE(fs::is_directory(tmp.path() / "cache" / "KorvaBuffer"));
        DoneKernel();
        // A folder that cannot be made falls back to the default.
        std::ofstream("korvaViewer.conf") << "{MAIN}\nPATH_BUFFER=" << (tmp.path() / "file" / "sub").string() << "\n";
        InitKernel(1, argv, NullStudyHost());
        EXPECT_EQ(MainConfig.PathBuffer, tmp.path() / "cache" / "KorvaBuffer");
        DoneKernel();
        std::ofstream("korvaViewer.conf") << "{MAIN}\nPATH_BUFFER=" << (tmp.path() / "mine").string() << "\n";
        InitKernel(1, argv, NullStudyHost());
        EXPECT_EQ(MainConfig.PathBuffer, tmp.path() / "mine");
        DoneKernel();
    });
    // Neither can be made: start-up stops with the message.
    InFolder(tmp.path(), tmp.path() / "file", [&] {
        std::ofstream("korvaViewer.conf") << "{MAIN}\nPATH_BUFFER=" << (tmp.path() / "file" / "sub").string() << "\n";
        EXPECT_EQ(test::ErrorMessage([&] { InitKernel(1, argv, NullStudyHost()); }),
                  "Non posso creare la directory del buffer: \"" + (tmp.path() / "file" / "KorvaBuffer").string() + "\"");
        DoneKernel();
    });
}

TEST(InitKernel, GlobalsFollowTheLoadedFile) {
    test::ScopedTempDir tmp("kernel");
    const char* argv[] = {"korvaViewer"};
    InFolder(tmp.path(), tmp.path() / "cache", [&] {
        std::ofstream("korvaViewer.conf") << "QUALITY=50\nPRINT_LABEL_DEF=Destra\n";
        InitKernel(1, argv, NullStudyHost());
        EXPECT_EQ(MainConfig.Quality, 50);
        EXPECT_EQ(ComposerParams.LabelDefault.Get(), "Destra");
        EXPECT_EQ(ComposerParams.ImplementationClassUID.Get(), kImplementationClassUid);
        DoneKernel();
    });
}

// korvaViewer reaches its message loop and shows the first study, or, without
// a DICOMDIR, reaches it with the message.
TEST(KorvaViewer, StartsOnMedia) {
    if (!std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 0);
    test::ScopedTempDir tmp("viewer");
    const fs::path sample = tmp.path() / "sample";
    ASSERT_EQ(test::RunExitCode({KORVA_MAKESAMPLE_BIN, sample.string()}), 0);
    // The same files indexed by DCMTK, with undefined lengths.
    const fs::path dcmtk = tmp.path() / "dcmtk";
    fs::create_directories(dcmtk);
    fs::copy(sample / "DICOM", dcmtk / "DICOM", fs::copy_options::recursive);
    ASSERT_EQ(test::RunExitCode({"dcmmkdir", "-q", "+r", "-e", "+id", dcmtk.string(), "+D", (dcmtk / "DICOMDIR").string()}), 0);
    ASSERT_EQ(test::RunExitCode({"dcmdump", "-q", (sample / "DICOMDIR").string()}), 0);
    // The sample as a medium mounted without its long names shows it, every
    // image found: all lower case, and files in lower case with versions.
    const fs::path lower = tmp.path() / "lower", versioned = tmp.path() / "versioned";
    fs::copy(sample, lower, fs::copy_options::recursive);
    RenameTree(lower, Lower);
    fs::copy(sample, versioned, fs::copy_options::recursive);
    RenameTree(versioned, Versioned);
    fs::create_directories(tmp.path() / "empty");
    // No buffer folder can be made: start-up stops before any window.
    fs::create_directories(tmp.path() / "nobuffer");
    std::ofstream(tmp.path() / "file") << "x";
    std::ofstream(tmp.path() / "nobuffer" / "korvaViewer.conf") << "{MAIN}\nPATH_BUFFER=" << (tmp.path() / "file" / "b").string() << "\n";
    struct Case {
        fs::path folder, cache;
        int exit;
        std::string says;
    };
    const fs::path cache = tmp.path() / "cache";
    for (const Case& c : {Case{sample, cache, 0, "shown study 1.2.826.0.1.3680043.9.7391.1"},
                          Case{dcmtk, cache, 0, "shown study 1.2.826.0.1.3680043.9.7391."},
                          Case{lower, cache, 0, "shown study 1.2.826.0.1.3680043.9.7391.1"},
                          Case{versioned, cache, 0, "shown study 1.2.826.0.1.3680043.9.7391.1"},
                          Case{tmp.path() / "empty", cache, 3, "DICOMDIR not found"},
                          Case{tmp.path() / "nobuffer", tmp.path() / "file", 1, "Non posso creare la directory del buffer"}}) {
        SCOPED_TRACE(c.folder.string());
        const fs::path shot = c.folder / "shot.png";
        const fs::path out = tmp.path() / "out.txt";
        int status = 0;
        InFolder(c.folder, c.cache, [&] {
            setenv("KORVA_SCREENSHOT", shot.c_str(), 1);
            ASSERT_TRUE(test::Spawn({"timeout", "120", KORVA_VIEWER_BIN}, out, status, true));
            unsetenv("KORVA_SCREENSHOT");
        });
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exit) << ReadAll(out);
        EXPECT_NE(ReadAll(out).find(c.says), std::string::npos) << ReadAll(out);
        EXPECT_EQ(ReadAll(out).find("File mancanti"), std::string::npos) << ReadAll(out);
        if (c.exit != 1) {
            EXPECT_GT(fs::file_size(shot), 1000u);
        }
    }
}
