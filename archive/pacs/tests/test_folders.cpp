// The volume tree: path texts, their local form, folder creation, space and
// the choice of volume; instance file names and series folder listings.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "archive/config/ConfigPacs.h"
#include "archive/pacs/ObjPacs.h"
#include "platform/error.h"
#include "platform/system.h"
#include "testsupport/korva_test.h"

using namespace korva;
using korva::test::ErrorMessage;
using korva::test::ScopedTempDir;
namespace fs = std::filesystem;

namespace {

struct Config {
    TMemorySettings store;
    TKorvaPacsConfig cfg{store};
    // One volume per (Volume, RootPathDir) pair, in list order.
    explicit Config(std::vector<std::pair<std::string, std::string>> volumes = {}) {
        cfg.SetCountVolumi(volumes.size());
        for (size_t i = 0; i < volumes.size(); ++i) {
            cfg.GetVolume(i).Volume = volumes[i].first;
            cfg.GetVolume(i).RootPathDir = volumes[i].second;
        }
    }
};

void Touch(const fs::path& p) { std::ofstream(p) << "x"; }

} // namespace

TEST(ArchiveFolders, PathTexts) {
    Config c({{"", "\\Archivio"}, {"\\\\server\\share", "\\Archivio"}, {"C", "\\Archivio"}, {"  ", "D:\\Root"}});
    c.cfg.MainPacs().PathDir = "C:\\Korva";
    // The database file is opened by the engine: a path of this machine.
    EXPECT_THROW(c.cfg.DatabaseName(), EKorva);  // no local folder for C:
    c.cfg.PathMap().SetRoot("C", "/srv/c");
    EXPECT_EQ(c.cfg.DatabaseName(), "/srv/c/Korva/KORARCHIVE.FDB");
    EXPECT_EQ(c.cfg.PathDirArch(), "C:\\Korva\\ARCH");
    EXPECT_EQ(c.cfg.PathDirLog(), "C:\\Korva\\LOGS");
    EXPECT_EQ(c.cfg.PathDirMPPS(), "C:\\Korva\\MPPS");
    EXPECT_EQ(c.cfg.PathDirOrderAutorouter(), "C:\\Korva\\ROUTE_ORDER");
    EXPECT_EQ(c.cfg.PathDirOrderCd(), "C:\\Korva\\CD_ORDER");
    EXPECT_EQ(c.cfg.PathDirWorks(), "C:\\Korva\\TEMP");

    const struct {
        int vol;
        int32_t study, serie;  // serie < 0: the study folder
        const char* path;
    } cases[] = {
        {0, 4660, -1, "\\Archivio\\34\\000012"},
        {1, 255, -1, "\\\\server\\share\\Archivio\\FF\\000000"},
        {2, 256, -1, "C:\\Archivio\\00\\000001"},
        {2, 256, 1, "C:\\Archivio\\00\\000001\\00000001"},
        {3, 0x7FFFFFFF, 0x7FFFFFFF, "D:\\Root\\FF\\7FFFFF\\7FFFFFFF"},
    };
    for (const auto& k : cases) {
        const std::string p = k.serie < 0 ? c.cfg.PathDirStudio(k.vol, k.study) : c.cfg.PathDirSerie(k.vol, k.study, k.serie);
        EXPECT_EQ(p, k.path) << k.vol << " " << k.study;
    }
    // A position outside the list (a volume that is not configured) has no folder.
    EXPECT_THROW(c.cfg.PathDirStudio(-1, 1), EKorva);
    EXPECT_THROW(c.cfg.PathDirStudio(4, 1), EKorva);
    EXPECT_THROW(c.cfg.PathDirStudio(0, -5), EKorva);
}

TEST(ArchiveFolders, LocalPathMap) {
    TArchivePathMap map;
    map.SetRoot("C", "/srv/c");
    map.SetRoot("\\\\server\\share", "/mnt/share");
    map.SetRoot("\\\\server\\share\\deep", "/mnt/deep");
    const struct {
        const char* text;
        const char* local;
    } cases[] = {
        {"C:\\Archivio\\34\\000012", "/srv/c/Archivio/34/000012"},
        {"c:\\a", "/srv/c/a"},
        {"\\\\SERVER\\Share\\Archivio", "/mnt/share/Archivio"},
        {"\\\\server\\share\\deep\\x", "/mnt/deep/x"},  // the longest root wins
        {"/var/archive\\FF\\000000", "/var/archive/FF/000000"},
        {"rel\\dir", "rel/dir"},
    };
    for (const auto& k : cases) EXPECT_EQ(map.ToLocal(k.text), fs::path(k.local)) << k.text;
    // No root for the drive or share; a share that only begins like a known one; climbing out.
    for (const char* bad : {"E:\\x", "\\\\server\\sharex\\y", "C:\\Archivio\\..\\..\\etc", "/a/../b"})
        EXPECT_THROW(map.ToLocal(bad), EKorva) << bad;
}

TEST(ArchiveFolders, UpdateDirCreatesStudyAndSeriesLevels) {
    ScopedTempDir tmp("korva_archfold");
    fs::create_directories(tmp.path() / "c" / "Archivio");
    Config c({{"C", "\\Archivio"}, {"C", "\\Missing"}});
    c.cfg.PathMap().SetRoot("C", tmp.path() / "c");
    EXPECT_EQ(c.cfg.UpdateDirSerie(0, 256, 1), "C:\\Archivio\\00\\000001\\00000001");
    EXPECT_TRUE(fs::is_directory(tmp.path() / "c/Archivio/00/000001/00000001"));
    EXPECT_EQ(c.cfg.UpdateDirStudio(0, 256), "C:\\Archivio\\00\\000001");  // existing levels are fine
    // The volume root is never created; the error names the folder of this
    // machine, and the missing root with the system's reason.
    EXPECT_EQ(ErrorMessage<EKorva>([&] { c.cfg.UpdateDirStudio(1, 256); }),
              "Non posso creare la directory \"" + (tmp.path() / "c/Missing/00").string() + "\": radice del volume \"" +
                  (tmp.path() / "c/Missing").string() + "\": " + LastErrorText(ENOENT));
    EXPECT_FALSE(fs::exists(tmp.path() / "c/Missing"));
    // A level that cannot be made under a root that is there: the system's reason.
    std::ofstream(tmp.path() / "c/Archivio/01") << "x";
    EXPECT_EQ(ErrorMessage<EKorva>([&] { c.cfg.UpdateDirStudio(0, 1); }),
              "Non posso creare la directory \"" + (tmp.path() / "c/Archivio/01").string() + "\": " + LastErrorText(EEXIST));
    // Locking a study whose folder does not exist fails.
    EXPECT_THROW(c.cfg.LockStudio(0, 257), EKorva);
    TLockFile lock = c.cfg.LockStudio(0, 256);
    EXPECT_TRUE(lock.Held());
    EXPECT_EQ(fs::file_size(tmp.path() / "c/Archivio/00/000001/LockStudio"), 4u);
    TKorvaPacsConfig::UnlockStudio(lock);
    EXPECT_FALSE(lock.Held());
}

// A drive or share that no root is set for lies in the archive folder of the
// home folder, one folder per drive or share: the default configuration works
// as it stands.
TEST(ArchiveFolders, UnmappedRootsLieUnderTheHomeFolder) {
    ScopedTempDir tmp("korva_archdefault");
    TMemorySettings store;
    TKorvaPacsConfig cfg(store);  // one volume: C, \Archivio
    cfg.MainPacs().PathDir = (tmp.path() / "home").string();
    const fs::path arch = tmp.path() / "home" / "ARCH";
    const struct {
        const char* text;
        fs::path local;
    } cases[] = {
        {"C:\\Archivio\\00", arch / "C" / "Archivio" / "00"},
        {"c:\\x", arch / "C" / "x"},
        {"\\\\server\\share\\Archivio", arch / "server" / "share" / "Archivio"},
        {"rel\\dir", fs::path("rel/dir")},
    };
    for (const auto& k : cases) EXPECT_EQ(cfg.LocalPath(k.text), k.local) << k.text;
    EXPECT_THROW(cfg.LocalPath("C:\\..\\..\\etc"), EKorva);

    // Until the default volume root is made, the first study names it.
    EXPECT_EQ(ErrorMessage<EKorva>([&] { cfg.UpdateDirStudio(0, 256); }),
              "Non posso creare la directory \"" + (arch / "C/Archivio/00").string() + "\": radice del volume \"" +
                  (arch / "C/Archivio").string() + "\": " + LastErrorText(ENOENT));
    fs::create_directories(arch / "C" / "Archivio");
    EXPECT_EQ(cfg.UpdateDirSerie(0, 256, 1), "C:\\Archivio\\00\\000001\\00000001");
    EXPECT_TRUE(fs::is_directory(arch / "C/Archivio/00/000001/00000001"));
    TLockFile lock = cfg.LockStudio(0, 256);
    EXPECT_TRUE(lock.Held());
    TKorvaPacsConfig::UnlockStudio(lock);
    uint64_t libera = 0, totale = 0;
    EXPECT_NO_THROW(cfg.Dimensione(0, libera, totale));

    // A root that is set still wins; a home folder on a drive with no root has
    // no local folder, and says which path it could not place.
    cfg.PathMap().SetRoot("C", tmp.path() / "c");
    EXPECT_EQ(cfg.LocalPath("C:\\Archivio"), tmp.path() / "c" / "Archivio");
    cfg.MainPacs().PathDir = "D:\\Korva";
    EXPECT_EQ(ErrorMessage<EKorva>([&] { cfg.LocalPath("E:\\x"); }), "Nessuna cartella locale per il percorso \"D:\\Korva\\ARCH\"");
}

TEST(ArchiveFolders, SpaceOfALocalVolume) {
    ScopedTempDir tmp("korva_archspace");
    Config c({{"", tmp.path().string()}, {"", (tmp.path() / "absent").string()}});
    uint64_t libera = 0, totale = 0;
    c.cfg.Dimensione(0, libera, totale);
    EXPECT_GT(totale, 0u);
    EXPECT_LE(libera, totale);
    const std::string msg = ErrorMessage<EKorva>([&] { c.cfg.Dimensione(1, libera, totale); });
    EXPECT_EQ(msg.rfind("Errore in dimensione del volume \"" + (tmp.path() / "absent").string() + "\": ", 0), 0u) << msg;
}

TEST(ArchiveFolders, SchedulaVolumeTable) {
    // Used percentages per volume (negative: disabled; 1000: a total of 0).
    const struct {
        std::vector<int> used;
        int maxSpazio;
        int expected;
    } cases[] = {
        {{30, 60}, 50, 0},
        {{55, 60}, 50, -1},
        {{60, 30}, 80, 1},       // the most empty wins
        {{40, 40}, 80, 0},       // equal: the earlier one
        {{-1, 70}, 80, 1},       // disabled, however empty, is skipped
        {{1000, 90}, 95, 1},     // a total of 0 is never chosen
        {{1000}, 100, -1},
        {{100}, 100, -1},        // nothing free
        {{51}, 50, -1},
        {{50}, 50, 0},           // used < MaxSpazio + 1
    };
    for (const auto& k : cases) {
        Config c;
        c.cfg.SetCountVolumi(k.used.size());
        for (size_t i = 0; i < k.used.size(); ++i) c.cfg.GetVolume(i).Enable = k.used[i] >= 0;
        c.cfg.MainPacs().MaxSpazio = k.maxSpazio;
        const int got = c.cfg.SchedulaVolume([&](int i, uint64_t& libera, uint64_t& totale) {
            const int u = k.used[static_cast<size_t>(i)];
            ASSERT_GE(u, 0) << "a disabled volume was measured";
            totale = u == 1000 ? 0 : 1000;
            libera = u == 1000 ? 0 : static_cast<uint64_t>(1000 - u * 10);
        });
        EXPECT_EQ(got, k.expected) << "case with " << k.used.size() << " volumes, first " << k.used[0];
    }
}

TEST(ArchiveInstances, FileNames) {
    TInstance a;
    a.InstanceUID = "1.2.3";
    a.ClassUID = "1.2.840.10008.5.1.4.1.1.2";
    a.Number = 5, a.Rows = 512, a.Cols = 512, a.Allocate = 16, a.Frames = 1, a.SizeKb = 514;
    EXPECT_EQ(a.CreaFileName(), "I_1.2.3_1.2.840.10008.5.1.4.1.1.2_5_512_512_16_1_514");
    EXPECT_EQ(a.FileName, a.CreaFileName());
    TInstance b;
    b.LoadFromFileName(a.FileName);
    EXPECT_EQ(b.InstanceUID, a.InstanceUID);
    EXPECT_EQ(b.ClassUID, a.ClassUID);
    EXPECT_EQ(std::make_tuple(b.Number, b.Rows, b.Cols, b.Allocate, b.Frames, b.SizeKb), std::make_tuple(5, 512, 512, 16, 1, 514));

    a.SizeKb = -1;
    EXPECT_EQ(a.CreaFileName(), "I_1.2.3_1.2.840.10008.5.1.4.1.1.2_5_512_512_16_1_");
    b.LoadFromFileName(a.FileName);
    EXPECT_EQ(b.SizeKb, 0);
    EXPECT_EQ(b.Frames, 1);

    b.LoadFromFileName("I_9.8_1.2_7");  // fewer parts: the rest 0
    EXPECT_EQ(std::make_tuple(b.InstanceUID, b.ClassUID, b.Number, b.Rows, b.SizeKb), std::make_tuple(std::string("9.8"), std::string("1.2"), 7, 0, 0));
    b.LoadFromFileName("I_");
    EXPECT_EQ(b.InstanceUID, "");
    b.LoadFromFileName("I_1_2_x_-3");
    EXPECT_EQ(std::make_tuple(b.Number, b.Rows), std::make_tuple(0, -3));

    // A UID from received data never shapes a file name.
    for (const std::string& uid : std::vector<std::string>{"", "1.2/../../x", "1.2_3", "1.2.*", std::string(65, '1')}) {
        a.InstanceUID = uid;
        EXPECT_THROW(a.CreaFileName(), EKorva) << uid;
    }
    a.InstanceUID = std::string(64, '1');
    EXPECT_NO_THROW(a.CreaFileName());
    a.ClassUID = "1.2 ";
    EXPECT_THROW(a.CreaFileName(), EKorva);
}

TEST(ArchiveInstances, SeriesFolderListing) {
    ScopedTempDir tmp("korva_archlist");
    const fs::path serie = tmp.path() / "serie";
    fs::create_directories(serie / "I_9.9_dir");  // a folder is not an instance
    for (const char* name : {"I_1.2.30_1.2_3_0_0_0_1_10", "I_1.2.3_1.2_1_0_0_0_1_20", "I_1.2.3_1.2_2_0_0_0_1_30", "LockStudio", "i_1.5_1_1"})
        Touch(serie / name);
    fs::create_symlink(serie / "I_1.2.3_1.2_1_0_0_0_1_20", serie / "I_7.7_1.2_1");

    TListInstance list;
    list.LoadLista(serie);
    ASSERT_EQ(list.Count(), 3);
    // Sorted by name, whatever order the file system lists them in.
    EXPECT_EQ(list.GetInstance(0).FileName, "I_1.2.30_1.2_3_0_0_0_1_10");
    EXPECT_EQ(list.GetInstance(1).FileName, "I_1.2.3_1.2_1_0_0_0_1_20");
    EXPECT_EQ(TListInstance::CountInstances(serie), 3);
    EXPECT_EQ(list.FindInstanceIndex("1.2.3"), 2);  // the later of two
    EXPECT_EQ(list.FindInstance("1.2.3")->Number, 2);
    EXPECT_EQ(list.FindInstanceIndex("1.2"), -1);
    EXPECT_EQ(list.FindInstance("1.2"), nullptr);
    list.OrdinaByInstance();
    EXPECT_EQ(list.GetInstance(0).Number, 1);
    EXPECT_EQ(list.GetInstance(2).InstanceUID, "1.2.30");

    EXPECT_EQ(TInstance::FindInstance(serie, "1.2.3"), "I_1.2.3_1.2_1_0_0_0_1_20");
    EXPECT_EQ(TInstance::FindInstance(serie, "1.2"), "");
    for (const char* hostile : {"*", "1.2.3_1.2_2", "../serie/I_1.2.3", ""}) EXPECT_EQ(TInstance::FindInstance(serie, hostile), "") << hostile;

    list.SetCount(5);
    EXPECT_EQ(list.GetInstance(4).Number, 0);
    list.SetCount(1);
    EXPECT_EQ(list.Count(), 1);
    list.LoadLista(tmp.path() / "absent");
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(TListInstance::CountInstances(tmp.path() / "absent"), 0);
}
