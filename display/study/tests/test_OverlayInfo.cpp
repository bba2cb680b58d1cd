#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dicom/Dataset.h"
#include "display/study/OverlayInfo.h"

using namespace korva;

namespace {

// A data set built in memory.
struct Dataset : TDataset {
    Dataset& S(uint32_t tag, std::string_view v, TVRCode vr) {
        UpdateValueAsMultipleString(tag, v, vr);
        return *this;
    }
    // A sequence of n items, each filled by fill(item, j).
    template <class F>
    Dataset& Seq(uint32_t tag, int n, F fill) {
        TElement* sq = UpdateElement(tag, VR_SQ);
        sq->SetCount(n);
        for (int j = 0; j < n; ++j) fill(*sq->GetDatasetIdx(j), j);
        return *this;
    }
};

void FillSample(Dataset& ds) {
    ds.S(0x00100010, "Doe^John", VR_PN)
        .S(0x00280030, "0.703125\\0.703125", VR_DS)
        .S(0x00281050, "40.5", VR_DS)
        .S(0x00080020, "20240131", VR_DA)
        .S(0x00080021, "", VR_DA)
        .S(0x00080022, "18500101", VR_DA)
        .S(0x00080030, "000000", VR_TM)
        .S(0x00080031, "1234", VR_TM)
        .S(0x0008002A, "20240131123456", VR_DT)
        .S(0x00200037, "1\\0\\0\\0\\1\\0", VR_DS);
    ds.UpdateValueAsFloat(0x00189087, 2.5, VR_FD);
    // Three per-frame items, each with a Plane Position Sequence of one item.
    ds.Seq(0x52009230, 3, [](TDataset& item, int j) {
        TElement* pos = item.UpdateElement(0x00209113, VR_SQ);
        pos->SetCount(1);
        const std::string z = std::to_string(10 * j);
        pos->GetDatasetIdx(0)->UpdateValueAsMultipleString(0x00200032, "-1.5\\2\\" + z, VR_DS);
    });
}

// The compiled lines of one model line put in corner 0.
std::vector<std::string> CompileOne(const std::string& model, const TDataset& ds) {
    TOverlayLabel ov;
    ov.AddModelLine(0, model);
    ov.Compile(ds);
    return ov.Lines(0);
}

} // namespace

// The models set again from the same lines stay; other lines, or a model
// changed in between, give the models of the lines now set.
TEST(OverlayLabel, ModelSetAgainFromItsLines) {
    Dataset ds;
    FillSample(ds);
    const std::vector<std::string> ct{"1:$(0010,0010)", "3:$(0008,0020)"}, mr{"0:MR $(0010,0010)"};
    TOverlayLabel ov;
    for (const auto* lines : {&ct, &ct, &mr, &ct}) {
        ov.SetModelLines(*lines);
        ov.Compile(ds);
        TOverlayLabel fresh;
        fresh.AddModelLines(*lines);
        fresh.Compile(ds);
        for (int q = 0; q < TOverlayLabel::CornerCount; ++q) {
            EXPECT_EQ(ov.ModelLines(q), fresh.ModelLines(q)) << q;
            EXPECT_EQ(ov.Lines(q), fresh.Lines(q)) << q;
        }
    }
    ov.AddModelLine(2, "extra");
    ov.SetModelLines(ct);
    EXPECT_TRUE(ov.ModelLines(2).empty());
    ov.Clear();
    ov.SetModelLines(ct);
    EXPECT_EQ(ov.ModelLines(1), std::vector<std::string>{"$(0010,0010)"});
}

// One model compiled against several data sets gives each its own values,
// the same as a model made afresh for it; a per-value placeholder shows its
// text only where its element is absent.
TEST(OverlayLabel, OneModelServesEveryDataSet) {
    Dataset a, b;
    FillSample(a);
    b.S(0x00100010, "Roe^Jane", VR_PN).S(0x00099099, "1\\2", VR_DS).S(0x00280030, "1.25\\1.25", VR_DS);
    const std::vector<std::string> lines{"1:$(0010,0010) $(0028,0030,1).1", "3:$(0009,9099,#).1",
                                         "2:$(5200,9230,#>0020,9113>0020,0032,3)"};
    TOverlayLabel ov;
    ov.SetModelLines(lines);
    for (const TDataset* ds : {&a, &b, &a}) {
        ov.SetModelLines(lines);
        ov.Compile(*ds);
        TOverlayLabel fresh;
        fresh.AddModelLines(lines);
        fresh.Compile(*ds);
        for (int q = 0; q < TOverlayLabel::CornerCount; ++q) EXPECT_EQ(ov.Lines(q), fresh.Lines(q)) << q;
        EXPECT_EQ(ov.FrameTag(), fresh.FrameTag());
    }
    ov.Compile(b);
    EXPECT_EQ(ov.Lines(1), std::vector<std::string>{"Roe^Jane 1,3"});
    EXPECT_EQ(ov.Lines(3), std::vector<std::string>{"#[1]"});
    EXPECT_EQ(ov.FrameTag()[1], (TOverlayLabel::TFrameValues{"1,0", "2,0"}));
    ov.Compile(a);
    EXPECT_EQ(ov.Lines(3), std::vector<std::string>{"$(0009,9099,#).1"});
    EXPECT_EQ(ov.Lines(2), std::vector<std::string>{"#[0]"});
    // Another image set from the same lines has the same model; a line added
    // to one is not seen by the other.
    TOverlayLabel other;
    other.SetModelLines(lines);
    ov.AddModelLine(0, "only here");
    EXPECT_TRUE(other.ModelLines(0).empty());
    EXPECT_EQ(ov.ModelLines(0), std::vector<std::string>{"only here"});
    other.SetModelLines(lines);
    EXPECT_EQ(other.ModelLines(1), std::vector<std::string>{"$(0010,0010) $(0028,0030,1).1"});
}

TEST(OverlayLabel, ConfigLinesGoToTheirCorner) {
    TOverlayLabel ov;
    ov.AddModelLines(std::vector<std::string>{"1:$(0010,0010)", "4:x", "x:y", "-1:z", "no colon", "0:", "0:a:b",
                                              "3:c"});
    EXPECT_EQ(ov.ModelLines(0), (std::vector<std::string>{"", "a:b"}));
    EXPECT_EQ(ov.ModelLines(1), (std::vector<std::string>{"$(0010,0010)"}));
    EXPECT_TRUE(ov.ModelLines(2).empty());
    EXPECT_EQ(ov.ModelLines(3), (std::vector<std::string>{"c"}));
    Dataset ds;
    ov.Compile(ds);
    EXPECT_EQ(ov.GetCountLines(0), 1);  // the empty model line compiles to nothing
    EXPECT_EQ(ov.Lines(0)[0], "a:b");
    EXPECT_EQ(ov.GetCountLines(1), 0);  // only an absent attribute
}

TEST(OverlayLabel, PlaceholderGrammar) {
    struct Case {
        const char* model;
        const char* compiled;  // nullptr: the line is dropped
    };
    const Case cases[] = {
        {"$(0010,0010)", "Doe^John"},
        {"Name: $(0010,0010).", "Name: $(0010,0010)."},  // "." without digits: not a placeholder
        {"$(0028,0030,2).2", "0,70"},
        {"$(0028,0030)", "0.703125"},
        {"$(0028,0030,1).4", "0,7031"},
        {"$(0028,0030,*)", "0.703125\\0.703125"},
        {"$(0028,0030,0)", "0.703125\\0.703125"},
        {"$(0028,0030,3)", nullptr},
        {"$(0028,1050).1", "40,5"},
        {"$(0018,9087).2", "2,50"},
        {"$(0018,9087)", "2.5"},
        {"$(0020,0037,5)", "1"},
        {"W$(0028,1050).0x", "W41x"},
        // Dates and times in the fixed patterns; midnight and dates before
        // 1899-12-30 show, an empty date shows nothing.
        {"$(0008,0020)", "31/01/2024"},
        {"$(0008,0022)", "01/01/1850"},
        {"$(0008,0030)", "00:00:00"},
        {"$(0008,0031)", "12:34:00"},
        {"$(0008,002A)", "31/01/2024 12:34:56"},
        {"a$(0008,0021)b", "ab"},
        {"$(0008,0021)", nullptr},
        {"$(0099,0099) $(0098,0098)\t", nullptr},
        // What does not parse stays as written, and the scan goes on after the "$".
        {"$(0010,0010", "$(0010,0010"},
        {"$ x", "$ x"},
        {"$(10,10)", "$(10,10)"},
        {"$(0010,00100)", "$(0010,00100)"},
        {"$(0028,0030,123456)", "$(0028,0030,123456)"},
        {"$(0028,0030).123456", "$(0028,0030).123456"},
        {"$(0010,0010 $(0010,0010)", "$(0010,0010 Doe^John"},
        {"$$(0010,0010)", "$Doe^John"},
        {"$(0010,001g)", "$(0010,001g)"},
        {"$(0010,0010,x)", "$(0010,0010,x)"},
        {"a\tb\x01", "ab"},
        // Steps into sequence items.
        {"$(5200,9230,2>0020,9113>0020,0032,3)", "10"},
        {"$(5200,9230,4>0020,9113>0020,0032,3)", nullptr},
        {"$(5200,9230,*>0020,9113>0020,0032,3)", nullptr},
        {"$(0010,0010>0020,0032)", nullptr},
    };
    Dataset ds;
    FillSample(ds);
    for (const Case& c : cases) {
        const auto lines = CompileOne(c.model, ds);
        if (c.compiled == nullptr) {
            EXPECT_TRUE(lines.empty()) << c.model << " -> " << (lines.empty() ? "" : lines[0]);
        } else {
            ASSERT_EQ(lines.size(), 1u) << c.model;
            EXPECT_EQ(lines[0], c.compiled) << c.model;
        }
    }
}

TEST(OverlayLabel, PerFrameMarkersTakeTheFrameDrawn) {
    Dataset ds;
    FillSample(ds);
    TOverlayLabel ov;
    ov.AddModelLine(0, "Z: $(5200,9230,#>0020,9113>0020,0032,3).1 mm");
    ov.AddModelLine(2, "$(0028,0030,#).1");
    ov.AddModelLine(3, "$(0099,0099,#)");  // a per-value placeholder needs its element
    ov.AddModelLine(3, "$(0099,0099,#>0020,0032)");
    ov.Compile(ds);
    ASSERT_EQ(ov.GetCountLines(0), 1);
    EXPECT_EQ(ov.Lines(0)[0], "Z: #[0] mm");
    EXPECT_EQ(ov.Lines(2)[0], "#[1]");
    EXPECT_EQ(ov.Lines(3), (std::vector<std::string>{"$(0099,0099,#)", "#[3]"}));
    ASSERT_EQ(ov.FrameTag().size(), 4u);
    EXPECT_EQ(ov.FrameTag()[0], (std::vector<std::string>{"0,0", "10,0", "20,0"}));
    EXPECT_TRUE(ov.FrameTag()[3].empty());

    const std::vector<std::string> params{"400", "40", "3", "15"};
    struct Case {
        int quad, frame;
        const char* drawn;
    };
    const Case cases[] = {{0, 0, "Z: 0,0 mm"}, {0, 2, "Z: 20,0 mm"}, {0, 5, "Z:  mm"}, {0, -1, "Z:  mm"},
                          {2, 1, "0,7"},       {2, 2, ""},           {3, 0, "$(0099,0099,#)"}};
    for (const Case& c : cases)
        EXPECT_EQ(ov.LineParam(c.quad, c.quad == 3 ? 0 : 0, params, c.frame), c.drawn) << c.quad << "/" << c.frame;
}

TEST(OverlayLabel, ParameterMarkers) {
    struct Case {
        const char* compiled;
        const char* drawn;
    };
    const Case cases[] = {
        {"W:#(0) L:#(1)", "W:400 L:40"},
        {"#(2)/#(3)", "3/15"},
        {"#x", "#x"},
        {"#(12", "#(12"},
        {"#()", "#()"},
        {"#(0001)", "#(0001)"},
        {"#(9)", ""},
        {"##(0)", "#400"},
        {"#[0", "#[0"},
        {"#[7]", ""},
        {"a\x02#(1)", "a40"},
    };
    const std::vector<std::string> params{"400", "40", "3", "15"};
    for (const Case& c : cases) {
        TOverlayLabel ov;
        ov.AddModelLine(1, c.compiled);
        ov.Compile(Dataset{});
        ASSERT_EQ(ov.GetCountLines(1), 1) << c.compiled;
        EXPECT_EQ(ov.LineParam(1, 0, params, 0), c.drawn) << c.compiled;
    }
}

TEST(OverlayLabel, CopyIsIndependentAndClearKeepsFrameValues) {
    Dataset ds;
    FillSample(ds);
    TOverlayLabel a;
    a.AddModelLine(1, "$(0010,0010) $(0028,0030,#)");
    a.Compile(ds);
    TOverlayLabel b;
    b.AddModelLine(0, "stale");
    b.CopyFrom(a);
    a.Compile(Dataset{});
    a.Clear();
    EXPECT_EQ(a.GetCountLines(1), 0);
    EXPECT_TRUE(a.FrameTag().size() == 1 && a.FrameTag()[0].empty());
    EXPECT_TRUE(b.ModelLines(0).empty());
    EXPECT_EQ(b.LineParam(1, 0, {}, 1), "Doe^John 0.703125");
    // Labels that share a model change it each for itself only.
    TOverlayLabel c(b);
    c.AddModelLine(1, "more");
    b.AddModelLine(2, "other");
    EXPECT_EQ(b.ModelLines(1).size(), 1u);
    EXPECT_EQ(c.ModelLines(1).size(), 2u);
    EXPECT_TRUE(c.ModelLines(2).empty());
}

// Per-frame paths nest at most MaxNesting deep: a line nested tens of
// thousands deep is refused whole, without exhausting the stack, and its
// corner says which line it was; the other lines compile as ever.
TEST(OverlayLabel, DeepNestingRefusesTheLine) {
    const auto nested = [](int depth) {
        std::string line = "Deep $(";
        for (int i = 0; i < depth; ++i) line += "5200,9230,#>";
        return line + "0010,0010)";
    };
    Dataset ds;
    FillSample(ds);
    TOverlayLabel ov;
    ov.AddModelLine("0:" + nested(50000));
    ov.AddModelLine("0:$(0010,0010)");
    ov.AddModelLine("1:" + nested(TOverlayLabel::MaxNesting));
    ov.Compile(ds);
    EXPECT_EQ(ov.Lines(0), (std::vector<std::string>{
                               "Riga di modello overlay rifiutata (annidamento oltre 64): Deep "
                               "$(5200,9230,#>5200,9230,#>5200,9230...",
                               "Doe^John"}));
    // At the limit the line stands: one per-frame value set per level reached.
    EXPECT_EQ(ov.Lines(1), std::vector<std::string>{"Deep #[0]"});
}
