#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImageWriter>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>


#include "platform/error.h"
#include "print/composer/ComposerModel.h"
#include "print/composer/PictureExport.h"
#include "print/composer/tests/composer_sample.h"

using namespace korva;
using namespace korva::test;

namespace {

[[maybe_unused]] const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment<QGuiApplication>);

QImage Page(int i) {
    QImage img(40 + i, 30, QImage::Format_RGB32);
    img.fill(qRgb(10 * i, 20, 30));
    return img;
}

std::string Caption(int i) { return "Film " + std::to_string(i + 1); }

} // namespace

TEST(PictureExport, FormatFollowsExtension) {
    ScopedTempDir dir("korva_export");
    struct TCase {
        const char* file;
        const char* magic;
    };
    const TCase cases[] = {
        {"Page.JPEG", "\xFF\xD8\xFF"},
        {"p.jpg", "\xFF\xD8\xFF"},
        {"p.png", "\x89PNG"},
        {"p.tiff", "II*"},
        {"p.Tif", "II*"},
        {"p.gif", "GIF8"},
        {"p.bmp", "BM"},
        // Any other extension writes a bitmap under the name as given.
        {"p.jfif", "BM"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        if (std::string(PictureFormatForExtension(fs::path(c.file).extension().string())) == "gif" &&
            !QImageWriter::supportedImageFormats().contains("gif"))
            continue;
        ExportPictures(dir.path() / c.file, 1, Page, Caption);
        const std::string magic = c.magic;
        EXPECT_EQ(FileHead(dir.path() / c.file, magic.size()), magic);
        QImage back(QString::fromStdString((dir.path() / c.file).string()));
        EXPECT_EQ(back.size(), QSize(40, 30));
    }
}

TEST(PictureExport, PagesAreNumberedWhenMoreThanOne) {
    ScopedTempDir dir("korva_export_n");
    ExportPictures(dir.path() / "x.bmp", 3, Page, Caption);
    for (int i = 1; i <= 3; ++i) {
        const fs::path p = dir.path() / ("x" + std::to_string(i) + ".bmp");
        ASSERT_TRUE(fs::exists(p)) << p;
        EXPECT_EQ(QImage(QString::fromStdString(p.string())).width(), 40 + i - 1);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "x.bmp"));
    // A folder that cannot be written stops at the first page: the film and
    // its file are named, and so are the films after it.
    const TExportReport report = ExportPictures(dir.path() / "none" / "y.png", 3, Page, Caption);
    EXPECT_TRUE(report.Saved.empty());
    ASSERT_EQ(report.Texts.size(), 3u);
    EXPECT_EQ(report.Texts[0].rfind("Film 1 not saved: Cannot write " + (dir.path() / "none" / "y1.png").string(), 0),
              0u)
        << report.Texts[0];
    EXPECT_EQ(report.Texts[1], "Saving stopped; not saved: Film 2, Film 3");
    EXPECT_EQ(report.Texts[2], "No film was saved");
}

// A film that cannot be drawn is left out and the others are written; the
// texts name it and why, and the films saved. Its picture of an earlier save
// under the same name goes, so that the folder shows no other run's film as
// this one's. Progress counts the films and a cancel stops before the next.
TEST(PictureExport, ARefusedFilmIsNamedAndTheOthersAreSaved) {
    ScopedTempDir dir("korva_export_refused");
    const auto path = [&](int i) { return dir.path() / ("x" + std::to_string(i) + ".png"); };
    ExportPictures(dir.path() / "x.png", 3, Page, Caption);  // the earlier save
    const auto refuseSecond = [](int i) {
        if (i == 1) throw EKorva("cannot draw");
        return Page(i + 5);
    };
    std::vector<std::string> steps;
    const TExportReport report =
        ExportPictures(dir.path() / "x.png", 3, refuseSecond, Caption, [&](const std::string& t, int step, int n, bool c) {
            steps.push_back(t + " " + std::to_string(step) + "/" + std::to_string(n) + (c ? " cancel" : ""));
            return true;
        });
    EXPECT_EQ(steps, (std::vector<std::string>{"Saving film 1 of 3 0/3 cancel", "Saving film 2 of 3 1/3 cancel",
                                               "Saving film 3 of 3 2/3 cancel"}));
    EXPECT_EQ(report.Saved, (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(report.Texts, (std::vector<std::string>{
                                "Film 2 not saved: cannot draw; removed the earlier picture " + path(2).string(),
                                "Films saved: Film 1, Film 3"}));
    EXPECT_EQ(QImage(QString::fromStdString(path(1).string())).width(), 45);
    EXPECT_FALSE(fs::exists(path(2)));
    EXPECT_EQ(QImage(QString::fromStdString(path(3).string())).width(), 47);

    // Cancelled before the second film: the first stays, the others are named.
    const TExportReport cancelled = ExportPictures(dir.path() / "y.png", 3, Page, Caption,
                                                   [](const std::string&, int step, int, bool) { return step < 1; });
    EXPECT_TRUE(cancelled.Cancelled);
    EXPECT_EQ(cancelled.Saved, (std::vector<int32_t>{0}));
    EXPECT_EQ(cancelled.Texts, (std::vector<std::string>{"Saving cancelled; not saved: Film 2, Film 3",
                                                         "Films saved: Film 1"}));
    EXPECT_FALSE(fs::exists(dir.path() / "y2.png"));
}

// Every picture declares the output raster's 8 pixels per millimetre (203.2 dpi).
TEST(PictureExport, PicturesDeclareEightPixelsPerMillimetre) {
    ScopedTempDir dir("korva_export_dpi");
    for (const char* name : {"p.png", "p.bmp", "p.tif", "p.jpg"}) {
        SCOPED_TRACE(name);
        ExportPictures(dir.path() / name, 1, Page, Caption);
        const QImage back(QString::fromStdString((dir.path() / name).string()));
        // JPEG keeps whole dots per inch: 203.
        const int tolerance = std::string(name) == "p.jpg" ? 10 : 1;
        EXPECT_NEAR(back.dotsPerMeterX(), 8000, tolerance);
        EXPECT_NEAR(back.dotsPerMeterY(), 8000, tolerance);
    }
}

TEST(PictureExport, ATypedNameWithoutExtensionTakesTheChosenFormats) {
    const struct {
        const char* typed;
        const char* filter;
        const char* want;
    } cases[] = {
        {"/d/films", "Portable Network Graphics (*.png)", "/d/films.png"},
        {"/d/films", "TIFF Images (*.tiff)", "/d/films.tiff"},
        {"/d/films", "Bitmaps (*.bmp)", "/d/films.bmp"},
        // Several formats: the dialog's default, a bitmap.
        {"/d/films", "All (*.gif *.png *.jpg *.jpeg *.bmp *.tif *.tiff)", "/d/films.bmp"},
        {"/d/films", "", "/d/films.bmp"},
        // A typed extension holds, whatever the entry.
        {"/d/films.jpg", "Portable Network Graphics (*.png)", "/d/films.jpg"},
    };
    for (const auto& c : cases) EXPECT_EQ(PictureNameWithExtension(c.typed, c.filter), fs::path(c.want)) << c.filter;
}

// The save dialog's entries, made from the table of formats: this text is what
// the dialog shows, and its sixth entry (bitmaps) is where it starts.
TEST(PictureExport, TheDialogFilterListsEveryFormat) {
    EXPECT_STREQ(PictureDialogFilter,
                 "All (*.gif;*.png;*.jpg;*.jpeg;*.bmp;*.tif;*.tiff)|*.gif;*.png;*.jpg;*.jpeg;*.bmp;*.tif;*.tiff|"
                 "GIF Image (*.gif)|*.gif|Portable Network Graphics (*.png)|*.png|JPEG Image File (*.jpg)|*.jpg|"
                 "JPEG Image File (*.jpeg)|*.jpeg|Bitmaps (*.bmp)|*.bmp|TIFF Images (*.tif)|*.tif|"
                 "TIFF Images (*.tiff)|*.tiff");
    EXPECT_EQ(PictureDialogDefaultFilter, 5);
}

// A composer's pages are exported as its page render gives them, which is
// what system printing gets from the bitmap render.
TEST(PictureExport, AComposerExportsEveryPageAsItRenders) {
    ScopedTempDir dir("korva_export_model");
    TComposerModel model;
    model.CurrentFilm().SetSize(12, 30, 20, UNIT_MM, "small", "A4", false);
    ASSERT_NE(model.AddFilm(), nullptr);
    model.Film(1).SetSize(13, 40, 24, UNIT_MM, "other", "A4", true);
    ExportPictures(dir.path() / "films.png", model);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        QImage expected;
        model.RenderFilm(i, expected);
        const QImage back(QString::fromStdString((dir.path() / ("films" + std::to_string(i + 1) + ".png")).string()));
        ASSERT_FALSE(back.isNull());
        EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), expected.convertToFormat(QImage::Format_RGB32));
        EXPECT_NEAR(back.dotsPerMeterX(), 8000, 1);
    }
}

// Three films whose second can no longer be drawn (its file replaced after
// placing): films 1 and 3 are written, film 2 is named with why.
TEST(PictureExport, AComposerFilmThatCannotBeDrawnIsLeftOut) {
    ScopedTempDir dir("korva_export_model_refused");
    TComposerModel model;
    if (!FilmsWithOneRefused(model, SampleImages(KORVA_MAKESAMPLE_BIN, dir.path() / "sample", 3), dir.path(), 1))
        GTEST_SKIP() << "no sample medium";
    const TExportReport report = ExportPictures(dir.path() / "films.png", model);
    EXPECT_EQ(report.Saved, (std::vector<int32_t>{0, 2}));
    ASSERT_EQ(report.Texts.size(), 2u);
    EXPECT_EQ(report.Texts[0].rfind("Film 2 not saved: ", 0), 0u) << report.Texts[0];
    EXPECT_NE(report.Texts[0].find("placed.dcm"), std::string::npos) << report.Texts[0];
    EXPECT_EQ(report.Texts[1], "Films saved: Film 1, Film 3");
    EXPECT_TRUE(fs::exists(dir.path() / "films1.png"));
    EXPECT_FALSE(fs::exists(dir.path() / "films2.png"));
    EXPECT_TRUE(fs::exists(dir.path() / "films3.png"));
}

namespace {

// Pages of one size and grey, told apart by their pixels.
std::function<QImage(int)> Pages(int size, int grey) {
    return [size, grey](int i) {
        QImage img(size, size, QImage::Format_RGB32);
        img.fill(qRgb(grey, 10 * i, 30));
        return img;
    };
}

QImage Read(const fs::path& p) { return QImage(QString::fromStdString(p.string())).convertToFormat(QImage::Format_RGB32); }

// Files larger than the limit cannot be written in this process while it
// lives: a disk that fills up part way through a picture, as the writer sees it.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit l = old_;
        l.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

} // namespace

// A picture that does not fit on the disk is not left cut under its name: the
// earlier picture of that film stays whole, the reason is the system's, and
// the films after it keep their earlier pictures, named.
TEST(PictureExport, AFullDiskLeavesNoCutPictureAndTheEarlierOneWhole) {
    ScopedTempDir dir("korva_export_full");
    const auto path = [&](int i) { return dir.path() / ("f" + std::to_string(i) + ".bmp"); };
    ExportPictures(dir.path() / "f.bmp", 3, Pages(200, 50), Caption);  // 160 KB each
    const QImage earlier2 = Read(path(2));
    ASSERT_FALSE(earlier2.isNull());
    // Film 1 fits under the limit, film 2 (1.4 MB) does not.
    const auto pages = [](int i) { return Pages(i == 0 ? 100 : 700, 200)(i); };
    TExportReport report;
    {
        FileSizeLimit limit(400 * 1024);
        report = ExportPictures(dir.path() / "f.bmp", 3, pages, Caption);
    }
    EXPECT_EQ(report.Saved, (std::vector<int32_t>{0}));
    ASSERT_EQ(report.Texts.size(), 4u);
    EXPECT_EQ(report.Texts[0].rfind("Film 2 not saved: Cannot write " + path(2).string() + ": ", 0), 0u)
        << report.Texts[0];
    EXPECT_NE(report.Texts[0].find(std::strerror(EFBIG)), std::string::npos) << report.Texts[0];
    EXPECT_NE(report.Texts[0].find("; the picture of an earlier save stays: " + path(2).string()), std::string::npos)
        << report.Texts[0];
    EXPECT_EQ(report.Texts[1], "Saving stopped; not saved: Film 3");
    EXPECT_EQ(report.Texts[2], "Pictures of an earlier save kept under this name in " + dir.path().string() + ": " +
                                   path(3).filename().string());
    EXPECT_EQ(report.Texts[3], "Films saved: Film 1");
    EXPECT_EQ(Read(path(1)).width(), 100);
    EXPECT_EQ(Read(path(2)), earlier2);  // whole, as it was
    // No temporary file is left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
}

// After a cancel, or a shorter export over a longer one, no earlier picture of
// the name stands unnamed: those of films not reached stay and are named; those
// that no film of this export writes (film 4 of 4, the single picture) go, named.
TEST(PictureExport, NoEarlierPictureOfTheNameStandsUnnamed) {
    const struct {
        const char* what;
        int cancelAt;  // the progress step that cancels; -1 none
        std::vector<std::string> texts;
        std::vector<std::string> left;
    } cases[] = {
        {"3 over 4", -1,
         {"Pictures of an earlier save removed from @: films.png, films4.png", "Films saved: Film 1, Film 2, Film 3"},
         {"films1.png", "films2.png", "films3.png"}},
        {"cancelled at film 2", 1,
         {"Saving cancelled; not saved: Film 2, Film 3",
          "Pictures of an earlier save kept under this name in @: films2.png, films3.png",
          "Pictures of an earlier save removed from @: films.png, films4.png", "Films saved: Film 1"},
         {"films1.png", "films2.png", "films3.png"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedTempDir dir("korva_export_earlier");
        const fs::path chosen = dir.path() / "films.png";
        ExportPictures(chosen, 4, Pages(20, 2), Caption);
        ASSERT_TRUE(Pages(20, 1)(0).save(QString::fromStdString(chosen.string())));  // an earlier single picture
        // Not pictures of this name: kept and never named.
        for (const char* other : {"films01.png", "filmsX.png", "films2.PNG"})
            std::ofstream(dir.path() / other) << "x";
        fs::create_directory(dir.path() / "films5.png");
        EXPECT_EQ(EarlierPicturesQuestion(chosen, 3),
                  "Pictures of an earlier save stand under this name in " + dir.path().string() +
                      ".\nReplaced: films1.png … films3.png\nRemoved: films.png, films4.png\nSave the pictures?");
        const TExportReport report = ExportPictures(chosen, 3, Pages(30, 3), Caption,
                                                    [&](const std::string&, int step, int, bool) {
                                                        return c.cancelAt < 0 || step < c.cancelAt;
                                                    });
        std::vector<std::string> want;
        for (std::string t : c.texts) {
            for (size_t at; (at = t.find('@')) != std::string::npos;) t.replace(at, 1, dir.path().string());
            want.push_back(t);
        }
        EXPECT_EQ(report.Texts, want);
        std::vector<fs::path> written;
        for (int32_t i : report.Saved) written.push_back(PicturePagePath(chosen, i + 1, 3));
        for (const std::string& name : c.left) EXPECT_TRUE(fs::exists(dir.path() / name)) << name;
        EXPECT_FALSE(fs::exists(chosen));
        EXPECT_FALSE(fs::exists(dir.path() / "films4.png"));
        for (const char* other : {"films01.png", "filmsX.png", "films2.PNG", "films5.png"})
            EXPECT_TRUE(fs::exists(dir.path() / other)) << other;
        // The pictures of this name beside the ones written are all named.
        ScopedTempDir none("korva_export_earlier_none");
        std::vector<fs::path> mine = EarlierPictures(chosen);
        std::vector<fs::path> unnamed;
        for (const fs::path& p : mine) {
            if (std::find(written.begin(), written.end(), p) != written.end()) continue;
            bool named = false;
            for (const std::string& t : report.Texts)
                named = named || t.find(p.filename().string()) != std::string::npos;
            if (!named) unnamed.push_back(p);
        }
        EXPECT_TRUE(unnamed.empty()) << unnamed.front();
        EXPECT_EQ(EarlierPicturesQuestion(none.path() / "films.png", 3), "");
    }
}

// Only what a save of the name wrote is taken for its earlier pictures: the
// single picture and the films numbered from 1 up to the first number
// missing. The user's own files of like names (ct2024.png, ct7.png past a
// run ct1-ct4.png) are neither named nor touched.
TEST(PictureExport, TheUsersOwnFilesOfLikeNamesStay) {
    ScopedTempDir dir("korva_export_own");
    const fs::path chosen = dir.path() / "ct.png";
    ExportPictures(chosen, 4, Pages(20, 2), Caption);
    const std::vector<std::string> own = {"ct2024.png", "ct7.png"};
    for (const std::string& name : own) std::ofstream(dir.path() / name) << "the user's own " << name;
    std::vector<fs::path> run;
    for (int i = 1; i <= 4; ++i) run.push_back(dir.path() / ("ct" + std::to_string(i) + ".png"));
    EXPECT_EQ(EarlierPictures(chosen), run);
    EXPECT_EQ(EarlierPicturesQuestion(chosen, 1), "Pictures of an earlier save stand under this name in " +
                                                      dir.path().string() +
                                                      ".\nRemoved: ct1.png … ct4.png\nSave the pictures?");
    const TExportReport report = ExportPictures(chosen, 1, Pages(30, 3), Caption);
    EXPECT_EQ(report.Saved, std::vector<int32_t>{0});
    // The folder once, the files by name, a run as its first and last.
    EXPECT_EQ(report.Texts, (std::vector<std::string>{"Pictures of an earlier save removed from " +
                                                          dir.path().string() + ": ct1.png … ct4.png",
                                                      "Films saved: Film 1"}));
    for (const std::string& t : report.Texts)
        for (const std::string& name : own) EXPECT_EQ(t.find(name), std::string::npos) << t;
    for (const std::string& name : own) EXPECT_EQ(FileHead(dir.path() / name, 100), "the user's own " + name);
    for (const fs::path& f : run) EXPECT_FALSE(fs::exists(f)) << f;
    EXPECT_TRUE(fs::exists(chosen));
}
