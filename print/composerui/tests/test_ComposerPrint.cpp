// The composer model prints to a DICOM printer with no window: the model is
// the print run's page source, the run's "GUI thread" is the test's own loop,
// and the peer is the DCMTK-based test print SCP on 127.0.0.1.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>

#include <set>

#include "print/composer/ComposerModel.h"
#include "print/core/tests/print_fixture.h"
#include "print/dicomprint/tests/print_test_support.h"

using namespace korva;
using namespace korva::test;

[[maybe_unused]] const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new QtEnvironment<QGuiApplication>);

TEST(ComposerPrintThreaded, TheModelPrintsItsPagesWithoutAWindow) {
    TestPrintScp scp("korva_composer_print");
    if (!scp.proc) GTEST_SKIP() << "the test print SCP was not built";
    ASSERT_TRUE(scp.ready);
    ScopedTempDir dir("korva_composer_print_images");
    TPrintImage im;
    im.cols = 16;
    im.rows = 12;
    im.window = "4000\\2000";
    for (int i = 0; i < im.cols * im.rows; ++i) im.values.push_back(i * 20);
    const fs::path image = MakePrintImage(dir.path(), "ramp", im);
    if (image.empty()) GTEST_SKIP() << "dump2dcm not available";

    TComposerModel model;
    ASSERT_TRUE(model.OpenFileDicom(image));
    model.Film(0).SetSize(12, 30, 20, UNIT_MM, "small", "A4", false);  // 160 x 240 pixels, landscape
    model.SetMediumType("PAPER");
    model.SetFilmDestination("MAGAZINE");
    // What system printing and picture export get for the page.
    QImage expected;
    model.RenderFilm(0, expected);
    std::string grey;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x) grey.push_back(char(qBlue(expected.pixel(x, y))));

    GuiLoop gui;
    RecordingView view;
    TPrintComposer run(model, view, gui.Poster(), scp.Printer(false), TPrintRunSettings{});
    run.Start();
    ASSERT_TRUE(gui.RunUntil([&] { return view.Ended(); }));
    run.Close();
    EXPECT_EQ(view.Last(), msg::PrintCompleted);

    TFileDicom session, film, box;
    ASSERT_TRUE(LoadSaved(scp.dir.path(), "session_", session));
    EXPECT_EQ(session.Dataset().GetValueAsStringsDef(0x20000030, "", 0), "PAPER");
    EXPECT_EQ(session.Dataset().GetValueAsStringsDef(0x20000040, "", 0), "MAGAZINE");
    ASSERT_TRUE(LoadSaved(scp.dir.path(), "filmbox_", film));
    EXPECT_EQ(film.Dataset().GetValueAsStringsDef(0x20100050, "", 0), "A4");
    EXPECT_EQ(film.Dataset().GetValueAsStringsDef(0x20100040, "", 0), "LANDSCAPE");
    ASSERT_TRUE(LoadSaved(scp.dir.path(), "imagebox_", box));
    TElement* seq = box.Dataset().findElement(0x20200110);
    ASSERT_NE(seq, nullptr);
    TDataset& item = *seq->GetDatasetIdx(0);
    EXPECT_EQ(item.GetValueAsIntegersDef(0x00280011, 0, 0), expected.width());
    EXPECT_EQ(item.GetValueAsIntegersDef(0x00280010, 0, 0), expected.height());
    EXPECT_EQ(PixelBytes(item), grey);
    EXPECT_GT(std::set<char>(grey.begin(), grey.end()).size(), 10u);  // the ramp, not an empty page
}
