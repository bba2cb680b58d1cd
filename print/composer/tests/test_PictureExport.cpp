#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImageWriter>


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
