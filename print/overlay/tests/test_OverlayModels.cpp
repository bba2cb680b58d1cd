#include <gtest/gtest.h>

#include <QGuiApplication>

#include <fstream>
#include <string>
#include <vector>

#include "dicom/Dataset.h"
#include "platform/error.h"
#include "print/overlay/OverlayModels.h"
#include "testsupport/korva_test.h"

using namespace korva;

namespace {

[[maybe_unused]] const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new test::QtEnvironment<QGuiApplication>);

struct Dataset : TDataset {
    Dataset() {
        UpdateValueAsMultipleString(0x00100010, "Rossi^Mario", VR_PN);
        UpdateValueAsMultipleString(0x00280030, "0.703125\\0.703125", VR_DS);
        UpdateValueAsMultipleString(0x00080020, "20240131", VR_DA);
        UpdateValueAsMultipleString(0x00081030, "TORACE\tADDOME", VR_LO);
        UpdateValueAsMultipleString(0x00080060, "CT", VR_CS);
    }
};

std::string Compile(std::string_view line) {
    const Dataset ds;
    return TPrintOverlayLabel::CompileLinea(&ds, line);
}

} // namespace

TEST(PrintOverlayLabel, PlaceholderGrammar) {
    const struct {
        const char* model;
        const char* compiled;
    } cases[] = {
        {"$(0010,0010)", "Rossi^Mario"},
        {"Pat: $(0010,0010)!", "Pat: Rossi^Mario!"},
        {"$(0010,0010", "$(0010,0010"},            // too short: as typed
        {"$( 0010,0010)", "$( 0010,0010)"},        // blank inside: as typed
        {"$(10,10)", "$(10,10)"},                  // not the fixed width
        {"$(0028,0030,2).2", "0,70"},
        {"$(0028,0030,*)", "0.703125\\0.703125"},
        {"$(0028,0030,0)", ""},                    // digit 0 names no value
        {"$(0028,0030,3)", ""},
        {"$(0028,0030).x mm", "0.703125 mm"},      // "." and a non-digit are consumed
        {"$(0028,0030).", "0.703125."},            // a lone "." at the end stays
        {"$(0000,0010)x", "x"},                    // group 0: empty, consumed whole
        {"$(00G0,0010)x", "x"},                    // not hexadecimal: the number is 0
        {"$(0028,0030,2", "$(0028,0030,2"},
        {"$(0028,0030;2)", "$(0028,0030;2)"},
        {"$(0008,0020)", "31/01/2024"},
        {"$(0008,1030)", "TORACE ADDOME"},         // a tab in a value shows a blank
        {"a\tb$(9999,9999)", "ab"},                // control characters of the model are dropped
        {"$$(0010,0010)", "$Rossi^Mario"},
        {"#(1) $", "#(1) $"},
    };
    for (const auto& c : cases) EXPECT_EQ(Compile(c.model), c.compiled) << c.model;
    EXPECT_EQ(TPrintOverlayLabel::CompileLinea(nullptr, "A $(0010,0010) B"), "A  B");
}

TEST(PrintOverlayLabel, CompileCornersAndMarkers) {
    TPrintOverlayLabel ov;
    ov.AddModelLine("1:$(0010,0010)");
    ov.AddModelLine("1:$(0011,0010) $(0013,0010)");  // only absent attributes: dropped
    ov.AddModelLine("1:  ");
    ov.AddModelLine("0:a:b");
    ov.AddModelLine("0:W #(0) L #(1)");
    ov.AddModelLine("3:#(x)|#x|#(2)/#(3)|#(12");
    ov.AddModelLine("4:x");
    ov.AddModelLine("x:y");
    ov.AddModelLine("no colon");
    ov.AddModelLines(nullptr);
    const Dataset ds;
    ov.Compile(&ds);
    EXPECT_EQ(ov.GetCountLines(0), 2);
    EXPECT_EQ(ov.GetCountLines(1), 1);
    EXPECT_EQ(ov.GetCountLines(2), 0);
    EXPECT_EQ(ov.GetCountLines(3), 1);
    EXPECT_EQ(ov.GetCountLines(4), 0);
    EXPECT_EQ(ov.ModelLines(1).size(), 3u);
    EXPECT_EQ(ov.LineParam(0, 0), "a:b");
    EXPECT_EQ(ov.LineParam(0, 1), "W  L ");  // no handler: empty parameters
    std::vector<int> asked;
    ov.OnGetParam = [&](int n) {
        asked.push_back(n);
        const char* p[] = {"400", "40", "1", "1"};
        return n >= 0 && n < 4 ? std::string(p[n]) : std::string();
    };
    EXPECT_EQ(ov.LineParam(0, 1), "W 400 L 40");
    EXPECT_EQ(ov.LineParam(3, 0), "|#x|1/1|#(12");
    EXPECT_EQ(asked, (std::vector<int>{0, 1, -1, 2, 3}));
    EXPECT_EQ(ov.LineParam(1, 5), "");

    TPrintOverlayLabel copy;
    copy.CopyFrom(ov);
    EXPECT_EQ(copy.GetCountLines(0), 2);
    EXPECT_EQ(copy.LineParam(1, 0), "Rossi^Mario");
    ov.Clear();
    EXPECT_EQ(ov.GetCountLines(0), 0);
    EXPECT_TRUE(ov.ModelLines(0).empty());
}

TEST(PrintOverlayLabel, DrawsCornersFromTheirEdges) {
    TPrintOverlayLabel ov;
    for (const char* l : {"0:tr1", "0:tr2", "1:tl1", "2:bl1", "2:bl2", "3:br1"}) ov.AddModelLine(l);
    ov.Compile(nullptr);
    const TFont font{"Arial", -20};
    const int h = TextExtent(font, "Wg").Y;
    ASSERT_GT(h, 0);
    TRecordingCanvas rec;
    ov.Draw(rec, {300, 200}, font, 0x0000FF);
    std::vector<std::string> text;
    for (const auto& op : rec.Ops)
        if (op.rfind("ExtTextOut", 0) == 0) text.push_back(op);
    // A quarter line from the sides (at least 2 pixels), each line clipped between them.
    const int m = std::max(2, h / 4);
    const auto at = [&](int x, int y, const char* s) {
        return "ExtTextOut(" + std::to_string(x) + "," + std::to_string(y) + ",4," + std::to_string(m) + "," +
               std::to_string(y) + "," + std::to_string(300 - m) + "," + std::to_string(y + h) + "," + s + ")";
    };
    EXPECT_EQ(text, (std::vector<std::string>{at(300 - m, 2, "tr1"), at(300 - m, 2 + h, "tr2"), at(m, 2, "tl1"),
                                              at(m, 200 - h - 2, "bl1"), at(m, 200 - 2 * h - 2, "bl2"),
                                              at(300 - m, 200 - h - 2, "br1")}));
}

// Lines that meet at one height share the width: the font shrinks, down to
// 2 mm (16 pixels at 8 per millimetre), and then the longer line of a row is
// cut with "…". A lone line has the width to itself; lines that fit are left alone.
TEST(PrintOverlayLabel, CornerTextsFitTheWidth) {
    const TFont font{"Arial", -40};
    const std::string longName(40, 'N');
    const struct {
        const char* name;
        std::vector<std::string> model;
        int32_t width;
        int32_t height;  // character height drawn
        std::vector<std::string> texts;  // "~" ends a text cut with "…"
    } cases[] = {
        {"fits", {"1:ABC", "0:CT"}, 400, 40, {"CT", "ABC"}},
        {"shrinks", {"1:KORVA0001", "0:10/01/2024"}, 420, -1, {"10/01/2024", "KORVA0001"}},
        {"cut longer", {"1:" + longName, "0:CT"}, 420, 16, {"CT", "~"}},
        {"cut both halves", {"1:" + longName, "0:" + longName}, 420, 16, {"~", "~"}},
        {"lone line", {"1:" + longName, "3:CT"}, 420, 16, {"~", "CT"}},
        {"rows apart", {"1:" + longName, "0:CT", "0:X"}, 2000, 40, {"CT", "X", longName}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPrintOverlayLabel ov;
        for (const std::string& l : c.model) ov.AddModelLine(std::string_view(l));
        ov.Compile(nullptr);
        const TPoint size{c.width, 600};
        const TPrintOverlayLabel::TLayout lay = ov.Layout(size, font, 8);
        const int32_t px = -lay.Font.Height;
        if (c.height > 0)
            EXPECT_EQ(px, c.height);
        else
            EXPECT_TRUE(px < 40 && px > 20) << px;
        ASSERT_EQ(lay.Lines.size(), c.texts.size());
        std::vector<TRect> boxes;
        for (size_t i = 0; i < lay.Lines.size(); ++i) {
            const auto& l = lay.Lines[i];
            if (c.texts[i] == "~") {
                ASSERT_FALSE(l.Text.empty());
                EXPECT_EQ(l.Text.substr(l.Text.size() - 3), "…");
            } else {
                EXPECT_EQ(l.Text, c.texts[i]);
            }
            const int32_t w = TextExtent(lay.Font, l.Text).X;
            const int32_t left = l.AlignRight ? l.X - w : l.X;
            EXPECT_GE(left, 2);
            EXPECT_LE(left + w, c.width - 2);
            boxes.push_back({left, l.Y, left + w, l.Y + lay.LineHeight});
        }
        for (size_t a = 0; a < boxes.size(); ++a)
            for (size_t b = a + 1; b < boxes.size(); ++b) {
                const TRect &p = boxes[a], &q = boxes[b];
                EXPECT_FALSE(p.Left < q.Right && q.Left < p.Right && p.Top < q.Bottom && q.Top < p.Bottom)
                    << a << " / " << b;
            }
    }
    // No room even for "…": nothing is drawn rather than text over text.
    TPrintOverlayLabel ov;
    ov.AddModelLine("1:" + longName);
    ov.AddModelLine("0:" + longName);
    ov.Compile(nullptr);
    for (const auto& l : ov.Layout({12, 600}, font).Lines) EXPECT_EQ(l.Text, "") << l.Quad;
}

// The cell of an 8 x 8 grid on an A4 film at 8 pixels per millimetre, with
// the corner texts of the model shipped with the library at their 7 mm: the
// font shrinks to what holds every value whole, for it stays above 2 mm.
TEST(PrintOverlayLabel, SmallCellsOfTheFinestGridKeepTheirValuesWhole) {
    TPrintOverlayLabel ov;
    for (const char* l : {"1:KORVA^PAZIENTE", "1:KORVA0001", "0:CT", "0:10/01/2024", "2:Se: 2 Im: 118",
                          "3:W: 800 L: 40"})
        ov.AddModelLine(l);
    ov.Compile(nullptr);
    const TPrintOverlayLabel::TLayout lay = ov.Layout({210 - 2, 297 - 2}, TFont{"Arial", -56}, 8);
    ASSERT_EQ(lay.Lines.size(), 6u);
    for (const auto& l : lay.Lines) EXPECT_EQ(l.Text.find("…"), std::string::npos) << l.Text;
    EXPECT_GE(-lay.Font.Height, 16);
}

// In a small cell (the default 4 x 4 grid) the corner texts shrink so that
// a side's top and bottom lines take at most two thirds of its height.
TEST(PrintOverlayLabel, CornerTextsFitTheCell) {
    TPrintOverlayLabel ov;
    for (const char* l : {"1:a", "1:b", "1:c", "1:d", "2:e", "2:f", "2:g", "2:h", "0:r"}) ov.AddModelLine(l);
    ov.Compile(nullptr);
    const TFont font{"Arial", -40};
    const struct {
        int32_t height;
        bool shrinks;
    } cases[] = {{2000, false}, {300, true}, {120, true}, {10, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        const TFont f = ov.FittedFont(font, c.height);
        EXPECT_EQ(f.Height != font.Height, c.shrinks);
        EXPECT_LT(f.Height, 0);
        // The left side's 8 lines within two thirds of the cell (one pixel at least per line).
        if (c.height >= 24) {
            EXPECT_LE(TextExtent(f, "Wg").Y * 8, c.height * 2 / 3 + 8);
        }
        // Laid out: the last bottom line stays below the last top line.
        std::vector<int> ys;
        for (const auto& l : ov.Layout({200, c.height}, font).Lines)
            if (!l.AlignRight) ys.push_back(l.Y);
        ASSERT_EQ(ys.size(), 8u);
        if (c.height >= 24) {
            EXPECT_LT(ys[3], ys[7]);  // "d" above "h"
        }
    }
    // No lines: nothing to fit.
    EXPECT_EQ(TPrintOverlayLabel().FittedFont(font, 10).Height, -40);
}

TEST(ModelliOverlay, FileSectionsAndLookup) {
    TModelliOverlay m;
    m.LoadConfig("1:$(0010,0010)   \r\n0:def\n\n[CT]\n1:ct one\n[ MR ]\n1:mr\n[CT\n1:ct two\n[]\n1:unnamed\n");
    ASSERT_EQ(m.Count(), 5);
    EXPECT_EQ(m.IdxModelloDefault(), 0);
    EXPECT_EQ(m.Modello(0), (std::vector<std::string>{"1:$(0010,0010)", "0:def", ""}));
    EXPECT_EQ(m.Modality(2), "MR");
    EXPECT_EQ(m.FindIdxModello("CT"), 3);  // the later [CT] wins
    EXPECT_EQ(m.FindIdxModello("ct"), 0);  // case matters: the default
    EXPECT_EQ(m.FindIdxModello("US"), 0);
    EXPECT_EQ(m.FindIdxModello(""), 4);    // a later [] section holds the empty name
    ASSERT_NE(m.FindModello("MR"), nullptr);
    EXPECT_EQ(*m.FindModello("MR"), (std::vector<std::string>{"1:mr"}));

    m.LoadConfig(std::vector<std::string>{"[CT]", "1:ct"});
    EXPECT_EQ(m.IdxModelloDefault(), -1);
    EXPECT_EQ(m.FindModello("MR"), nullptr);  // no default: no corner texts
    EXPECT_EQ(m.FindIdxModello(""), -1);

    m.SetCount(3);
    EXPECT_EQ(m.Count(), 3);
    EXPECT_TRUE(m.Modello(2).empty());
    m.SetIdxModelloDefault(7);  // out of range: no default
    EXPECT_EQ(m.FindIdxModello("XA"), -1);
    m.Clear();
    EXPECT_EQ(m.Count(), 0);

    const test::ScopedTempDir dir("korva_overlaymodels");
    const auto file = dir.Write("OverlayComposer.config", "\xEF\xBB\xBF" "0:top\n[MR]\n2:$(0010,0010)\n");
    m.LoadConfigFromFile(file);
    EXPECT_EQ(m.Count(), 2);
    EXPECT_EQ(m.Modello(0), (std::vector<std::string>{"0:top"}));
    EXPECT_THROW(m.LoadConfigFromFile(dir.path() / "missing.config"), EFOpenError);
    // Files beyond any set of models are refused before they are read, and
    // the models held stay.
    const auto big = dir.Write("big.config", std::string(TModelliOverlay::MaxConfigBytes + 1, 'x'));
    EXPECT_EQ(test::ErrorMessage([&] { m.LoadConfigFromFile(big); }), TModelliOverlay::MsgConfigTooLarge);
    std::string lines;
    for (size_t i = 0; i <= TModelliOverlay::MaxConfigLines; ++i) lines += "1:\n";
    EXPECT_EQ(test::ErrorMessage([&] { m.LoadConfig(lines); }), TModelliOverlay::MsgConfigTooLarge);
    EXPECT_EQ(m.Count(), 2);

    // A model picked by modality compiles against the image.
    TPrintOverlayLabel ov;
    ov.AddModelLines(m.FindModello("MR"));
    const Dataset ds;
    ov.Compile(&ds);
    EXPECT_EQ(ov.LineParam(2, 0), "Rossi^Mario");
}
