/*
 * Unit tests for TChannelTrasform that set a channel's image description and view properties and
 * check the results against worked numbers. Most tests fill ImageInfo through SetImage, change
 * properties, call CalcTrasform to fill a TRecDatiTrasf for a device size, then map points with
 * the Coord_ methods. The mapping tests run once for TIPO_MATRIX and once for
 * TIPO_DEVICE_TRANSFORM and expect the same positions from both. The stage tests link a FakeCore
 * and read back its stato field, which the channel lowers as its properties change.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "print/core/ChannelTrasform.h"
#include "print/core/GraphicObjs.h"
#include "print/core/tests/fake_core.h"
#include "testsupport/korva_test.h"

using namespace korva;

namespace {

// Registered during static initialisation so that a QGuiApplication exists for the whole run; the
// returned pointer itself is not used.
[[maybe_unused]] const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new test::QtEnvironment<QGuiApplication>);

using test::FakeCore;

// Describes a single-frame grey image: bitsAllocated is 16 above 8 bits stored and 8 otherwise,
// and highBit is bits - 1, so 12 bits gives 16 allocated, 12 stored and high bit 11.
void SetImage(TChannelTrasform& ch, int cols, int rows, float sx, float sy, bool isPixelSize, int bits = 16) {
    ch.ImageInfo.cols = static_cast<uint16_t>(cols);
    ch.ImageInfo.rows = static_cast<uint16_t>(rows);
    ch.ImageInfo.PixelSize = {sx, sy};
    ch.ImageInfo.IsPixelSize = isPixelSize;
    ch.ImageInfo.bitsAllocated = static_cast<uint16_t>(bits > 8 ? 16 : 8);
    ch.ImageInfo.bitsStored = static_cast<uint16_t>(bits);
    ch.ImageInfo.highBit = static_cast<uint16_t>(bits - 1);
    ch.ImageInfo.photometricInterpretation = "MONOCHROME2";
    ch.ImageInfo.frames = 1;
}

} // namespace

// Each row pairs a modify code, including raw codes 4, 13 and 3 next to the named ones, with the
// stage expected for each transform kind.
TEST(ChannelTrasform, StageTable) {
    const struct {
        int32_t what, matrix, device;
    } cases[] = {
        {MODIFY_NONE, 4, 4},   {MODIFY_RESET, 1, 1},    {4, 1, 2},        {MODIFY_ROTATE, 1, 2},
        {MODIFY_FLIP, 1, 2},   {MODIFY_ZOOM, 1, 2},     {MODIFY_PAN, 1, 2}, {MODIFY_FASTMODE, 1, 2},
        {MODIFY_CROP, 3, 3},   {MODIFY_GRAPHICS, 3, 3}, {13, 3, 3},       {MODIFY_WINDOW, 2, 1},
        {MODIFY_INVERT, 2, 1}, {MODIFY_FRAME, 0, 0},    {MODIFY_REFERENCE, 0, 0}, {3, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TChannelTrasform::DiagramModifyStato(c.what, TIPO_MATRIX), c.matrix) << c.what;
        EXPECT_EQ(TChannelTrasform::DiagramModifyStato(c.what, TIPO_DEVICE_TRANSFORM), c.device) << c.what;
    }
    // Lowering is a minimum; without a core nothing is lowered and the stage reads 0.
    TChannelTrasform ch;
    // A fresh channel with no core reads stage 0.
    EXPECT_EQ(ch.Stato(), 0);
    ch.SetWL(10);
    FakeCore core;
    ch.SetCoreLink(&core);
    // Linking alone leaves the core's stage where it was.
    EXPECT_EQ(core.stato, 0);
    // Starting from 4 lets each later change lower it: a crop gives 3 from the matrix column, then
    // a window change gives 2, and an overlay change does not raise it back.
    core.stato = 4;
    ch.SetIsTaglio(true);
    EXPECT_EQ(core.stato, 3);
    ch.SetWL(5);
    EXPECT_EQ(core.stato, 2);
    ch.SetOverlayVisible(true);
    EXPECT_EQ(core.stato, 2);
    // After the switch the device column applies, so an invert lowers the stage to 1.
    core.tipo = TIPO_DEVICE_TRANSFORM;
    ch.SetIsInvert(true);
    EXPECT_EQ(core.stato, 1);
    {
        // A channel linked to the core and destroyed at the end of this scope; the test expects
        // the core to record that in its destroyed field.
        TChannelTrasform gone;
        gone.SetCoreLink(&core);
        TChannelTrasform* p = &gone;
        (void)p;
    }
    EXPECT_NE(core.destroyed, nullptr);
    // Clears the link before core, declared after ch and so destroyed first, goes away.
    ch.SetCoreLink(nullptr);
}

TEST(ChannelTrasform, PropertyRules) {
    TChannelTrasform ch;
    SetImage(ch, 512, 512, 1, 1, false, 16);
    ch.SetWW(100);
    ch.SetWW(0);
    ch.SetWW(-5);
    ch.SetWW(NAN);
    // Only a positive finite width is kept; 0, -5 and NaN all leave 100.
    EXPECT_EQ(ch.WW(), 100);
    // The step grows with bitsStored: at 16 bits one step adds 8 to the width and -1 takes the
    // level from 0 to -8.
    ch.DeltaWinLen(1, -1);  // 16 bits stored: steps of 8
    EXPECT_EQ(ch.WW(), 108);
    EXPECT_EQ(ch.WL(), -8);
    ch.ImageInfo.bitsStored = 12;
    // At 12 bits a step is 4, so 108 becomes 112.
    ch.DeltaWinLen(1, 0);
    EXPECT_EQ(ch.WW(), 112);
    ch.ImageInfo.bitsStored = 8;
    ch.DeltaWinLen(-200, 0);  // would leave the window empty: ignored
    EXPECT_EQ(ch.WW(), 112);

    // A pan that is not a number is not stored.
    ch.SetPan({0.25f, -0.5f});
    // A pan with a NaN or infinite component is rejected as a whole.
    ch.SetPan({NAN, 0});
    ch.SetPan({0, INFINITY});
    EXPECT_EQ(ch.Pan().x, 0.25f);
    EXPECT_EQ(ch.Pan().y, -0.5f);
    ch.SetPan({0, 0});

    // The zoom is clamped to 0.1..10: 20 becomes 10, 0.01 becomes 0.1 and 2.5 stays.
    for (const auto& [z, want] : std::vector<std::pair<float, float>>{{20, 10}, {0.01f, 0.1f}, {2.5f, 2.5f}}) {
        ch.SetZoom(z);
        EXPECT_EQ(ch.Zoom(), want);
    }
    ch.SetSystemCoord(2);
    ch.SetZoom(5);
    ch.DeltaZoom(2);
    // In system 2 neither SetZoom nor DeltaZoom changes the zoom, so it stays at 2.5.
    EXPECT_EQ(ch.Zoom(), 2.5f);
    ch.SetSystemCoord(7);
    // 7 is outside the accepted systems and leaves 2.
    EXPECT_EQ(ch.SystemCoord(), 2);
    ch.SetSystemCoord(1);
    ch.DeltaZoom(2);
    // Back in system 1, DeltaZoom(2) doubles 2.5 to 5.
    EXPECT_EQ(ch.Zoom(), 5);

    // Turns wrap into 0..3: -1 gives 3, -4 gives 0, 5 gives 1 and 7 gives 3.
    for (const auto& [r, want] : std::vector<std::pair<int, int>>{{-1, 3}, {-2, 2}, {-3, 1}, {-4, 0}, {5, 1}, {7, 3}}) {
        ch.SetRotate(r);
        EXPECT_EQ(ch.Rotate(), want) << r;
    }
    ch.SetRotate(0);
    ch.RotateLeft();
    EXPECT_EQ(ch.Rotate(), 3);
    ch.FlipH();
    // With the horizontal flip set, a right turn counts down, from 3 to 2.
    ch.RotateRight();  // flipped: turns the other way
    EXPECT_EQ(ch.Rotate(), 2);
    // A vertical flip toggles the horizontal flip and adds two quarter turns, so the flag clears
    // and 2 wraps to 0.
    ch.FlipV();
    EXPECT_FALSE(ch.IsFlipH());
    EXPECT_EQ(ch.Rotate(), 0);

    // A right edge left of the left edge makes the crop invalid, and it resets to the empty {0, 0,
    // -1, -1}.
    ch.SetRectTaglio({10, 10, 0, 50});
    EXPECT_EQ(ch.RectTaglio(), (TRectIncl{0, 0, -1, -1}));
    const struct {
        int dx, dy;
        TRectIncl want;
    } moves[] = {{-20, 0, {0, 10, 40, 50}}, {5, 0, {15, 10, 55, 50}}, {500, 0, {471, 10, 511, 50}},
                 {0, -30, {10, 0, 50, 40}}};
    // Moves keep the 41 x 41 size and are clamped inside the 512-pixel image: +500 would put the
    // right edge at 550, so it stops at 511 with the left at 471, and -20 stops the left at 0.
    for (const auto& m : moves) {
        ch.SetRectTaglio({10, 10, 50, 50});
        ch.MoveTaglio(m.dx, m.dy);
        EXPECT_EQ(ch.RectTaglio(), m.want) << m.dx << "," << m.dy;
    }

    ch.SetWeightRef(0);
    ch.SetWeightRef(101);
    // 101 is clamped to 100.
    EXPECT_EQ(ch.WeightRef(), 100);
    ch.SetWeightRef(40);
    EXPECT_EQ(ch.WeightRef(), 40);

    // Corner-text parameters of a single-frame image.
    EXPECT_EQ(ch.OverlayParam(0), "112");
    EXPECT_EQ(ch.OverlayParam(1), "-8");
    EXPECT_EQ(ch.OverlayParam(2), "1");
    EXPECT_EQ(ch.OverlayParam(3), "1");
    EXPECT_EQ(ch.OverlayParam(4), "");
    // Each #(n) in the model line is replaced by OverlayParam(n), which gives "1/1 W112".
    ch.OverlayLabel().AddModelLine("0:#(2)/#(3) W#(0)");
    ch.OverlayLabel().Compile(nullptr);
    EXPECT_EQ(ch.OverlayLabel().LineParam(0, 0), "1/1 W112");

    // Reset sets the zoom back to 1 and the grid cell to 40, and empties the crop.
    ch.Reset();
    EXPECT_EQ(ch.Zoom(), 1);
    EXPECT_EQ(ch.GrigliammCell(), 40);
    EXPECT_EQ(ch.RectTaglio(), (TRectIncl{0, 0, -1, -1}));
}

TEST(ChannelTrasform, SendComand) {
    FakeCore core;
    TChannelTrasform ch;
    SetImage(ch, 64, 64, 1, 1, false);
    ch.SetCoreLink(&core);
    // With the fourth argument true, an unselected channel ignores the command and no display
    // update is counted.
    ch.SendComand(CMD_SELECT, 1, 0, true, nullptr);  // not selected: skipped entirely
    EXPECT_FALSE(ch.Selected());
    EXPECT_EQ(core.updates, 0);
    ch.SetSelected(true);
    ch.SendComand(CMD_SELECT, 1, 0, true, nullptr);
    EXPECT_TRUE(ch.Selected());
    EXPECT_EQ(core.updates, 1);
    core.stato = 4;
    // Code 7 changes no stage, yet the update is still counted.
    ch.SendComand(7, 0, 0, false, nullptr);  // not a command: nothing changes, still refreshed
    EXPECT_EQ(core.stato, 4);
    EXPECT_EQ(core.updates, 2);
    ch.SendComand(CMD_WINDOW, 400, 40, false, nullptr);
    EXPECT_EQ(ch.WW(), 400);
    EXPECT_EQ(ch.WL(), 40);
    // Passing the channel itself as the last argument leaves it out of the command.
    ch.SendComand(CMD_ROTATE_RIGHT, 0, 0, false, &ch);  // excluded
    EXPECT_EQ(ch.Rotate(), 0);
    ch.SendComand(CMD_ROTATE_LEFT, 0, 0, false, nullptr);
    EXPECT_EQ(ch.Rotate(), 3);
    ch.SendComand(CMD_INVERT, 0, 0, false, nullptr);
    EXPECT_TRUE(ch.IsInvert());
    // A reset clears the turn and the selection as well.
    ch.SendComand(CMD_RESET, 0, 0, false, nullptr);
    EXPECT_EQ(ch.Rotate(), 0);
    EXPECT_FALSE(ch.Selected());
    ch.SetCoreLink(nullptr);
}

TEST(ChannelTrasform, CalcTrasformScales) {
    const struct {
        const char* name;
        int sistema;
        float zoom, sx, sy, pixelSizeDC;
        float gx, gy;
    } cases[] = {
        {"fit, wide pixels", 0, 1, 0.6f, 0.3f, 0, 2, 1},
        {"fit, zoomed", 0, 1.5f, 0.6f, 0.3f, 0, 3, 1.5f},
        {"fit, tall pixels", 0, 1, 0.3f, 0.6f, 0, 1, 2},
        {"image pixels, wide", 1, 2, 0.6f, 0.3f, 0, 4, 2},
        {"image pixels, tall", 1, 2, 0.3f, 0.6f, 0, 2, 4},
        {"true size", 2, 1, 0.6f, 0.3f, 0.25f, 2.4f, 1.2f},
        {"true size, no device size", 2, 1, 0.6f, 0.3f, 0, 0.6f, 0.3f},
        {"true size 3", 3, 2, 0.6f, 0.3f, 0.3f, 4, 2},
        {"spacing 0 is no scale", 1, 1, 0, 0.3f, 0, 1, 1},
        {"spacing not finite", 2, 1, INFINITY, 0.3f, 0.5f, 2, 2},
    };
    for (const auto& c : cases) {
        TChannelTrasform ch;
        SetImage(ch, 200, 100, c.sx, c.sy, true);
        // The zoom is set under another system first, because system 2 does not accept zoom
        // changes.
        ch.SetSystemCoord(c.sistema == 2 ? 0 : c.sistema);
        ch.SetZoom(c.zoom);
        ch.SetSystemCoord(c.sistema);
        TRecDatiTrasf t;
        ch.CalcTrasform({400, 300}, c.pixelSizeDC, t);
        EXPECT_FLOAT_EQ(t.Gx, c.gx) << c.name;
        EXPECT_FLOAT_EQ(t.Gy, c.gy) << c.name;
        EXPECT_EQ(t.SizeDC, (TPoint{400, 300})) << c.name;
        for (uint8_t tipo : {TIPO_MATRIX, TIPO_DEVICE_TRANSFORM}) {
            // The image's centre shows at the device area's centre.
            t.tipo = tipo;
            ch.CalcTrasform({400, 300}, c.pixelSizeDC, t);
            // The image centre (100, 50) must land on the device centre (200, 150).
            const TPoint centre = ch.Coord_MD_to_DC(TVector2f{100, 50}, t);
            EXPECT_NEAR(centre.X, 200, 1) << c.name;
            EXPECT_NEAR(centre.Y, 150, 1) << c.name;
        }
    }
    // An image without pixels does not divide by zero.
    TChannelTrasform empty;
    TRecDatiTrasf t;
    // A channel with no image info still gives finite scales.
    empty.CalcTrasform({400, 300}, 0, t);
    EXPECT_TRUE(std::isfinite(t.Gx) && std::isfinite(t.Gy));
}

TEST(ChannelTrasform, OrientationOnTheDevice) {
    // Where the image's top-left corner shows, per turn and flip (fit, 2 x 1 px per image pixel).
    const struct {
        int rotate;
        bool flip;
        TPoint corner;
    } cases[] = {
        {0, false, {0, 100}},  {1, false, {250, -50}}, {2, false, {400, 200}}, {3, false, {150, 350}},
        {0, true, {400, 100}}, {1, true, {150, -50}},  {2, true, {0, 200}},    {3, true, {250, 350}},
    };
    for (const auto& c : cases) {
        for (uint8_t tipo : {TIPO_MATRIX, TIPO_DEVICE_TRANSFORM}) {
            TChannelTrasform ch;
            SetImage(ch, 200, 100, 0.6f, 0.3f, true);
            ch.SetRotate(c.rotate);
            ch.SetIsFlipH(c.flip);
            TRecDatiTrasf t;
            t.tipo = tipo;
            ch.CalcTrasform({400, 300}, 0, t);
            const TPoint p = ch.Coord_MD_to_DC(TVector2f{0, 0}, t);
            EXPECT_NEAR(p.X, c.corner.X, 1) << c.rotate << c.flip << int(tipo);
            EXPECT_NEAR(p.Y, c.corner.Y, 1) << c.rotate << c.flip << int(tipo);
        }
    }
}

TEST(ChannelTrasform, DeviceAndImageMappingsInvertEachOther) {
    // A fixed seed keeps the 300 random setups the same on every run.
    std::mt19937 rng(20);
    std::uniform_real_distribution<float> unit(0, 1);
    for (int trial = 0; trial < 300; ++trial) {
        TChannelTrasform ch;
        const int cols = 16 + static_cast<int>(unit(rng) * 600), rows = 16 + static_cast<int>(unit(rng) * 600);
        SetImage(ch, cols, rows, 0.2f + unit(rng), 0.2f + unit(rng), true);
        ch.SetSystemCoord(static_cast<int>(unit(rng) * 4) % 4);
        ch.SetZoom(0.5f + unit(rng) * 4);
        // Turns from -4 to 3 also exercise the wrapping.
        ch.SetRotate(static_cast<int>(unit(rng) * 8) - 4);
        ch.SetIsFlipH(unit(rng) < 0.5f);
        ch.SetPan({unit(rng) - 0.5f, unit(rng) - 0.5f});
        TRecDatiTrasf t;
        t.tipo = trial % 2 ? TIPO_DEVICE_TRANSFORM : TIPO_MATRIX;
        const TPoint size{100 + static_cast<int>(unit(rng) * 900), 100 + static_cast<int>(unit(rng) * 900)};
        ch.CalcTrasform(size, 0.1f + unit(rng), t);
        // Half a device pixel in image units is 0.5 / scale; the smaller scale gives the larger,
        // looser bound.
        const float halfDevice = 0.5f / std::min(t.Gx, t.Gy);
        for (int k = 0; k < 50; ++k) {
            const TVector2f p{unit(rng) * cols, unit(rng) * rows};
            const TPoint d = ch.Coord_MD_to_DC(p, t);
            const TVector2f back = ch.Coord_DC_to_MDFloat(d, t);
            // Image to device and back lands within half a device pixel.
            ASSERT_LE(std::abs(back.x - p.x), halfDevice * 1.001f + 1e-3f) << trial;
            ASSERT_LE(std::abs(back.y - p.y), halfDevice * 1.001f + 1e-3f) << trial;
            // A device pixel's centre maps back into the same device pixel.
            const TPoint again = ch.Coord_MD_to_DC(back, t);
            // A limit of 0 requires an exact match.
            ASSERT_LE(std::abs(again.X - d.X), 0) << trial;
            ASSERT_LE(std::abs(again.Y - d.Y), 0) << trial;
        }
        // Zoomed in, an image pixel survives the round trip through its centre.
        if (std::min(t.Gx, t.Gy) >= 1) {
            const TPoint px{cols / 3, rows / 2};
            EXPECT_EQ(ch.Coord_DC_to_MD(ch.Coord_MD_to_DC(px, t), t), px) << trial;
        }
    }
}

TEST(ChannelTrasform, PlaneAndPatientCoordinates) {
    TChannelTrasform ch;
    SetImage(ch, 100, 50, 0.5f, 0.25f, true);
    ch.ImageInfo.Origine = {10, 20, 30};
    ch.ImageInfo.AsseX = {0, 1, 0};
    ch.ImageInfo.AsseY = {0, 0, -1};
    // A float position is multiplied by the spacing, (10, 8) to (5, 2). An integer pixel uses its
    // centre, (10.5, 8.5) to (5.25, 2.125).
    EXPECT_EQ(ch.Coord_MD_to_Plane(TVector2f{10, 8}), (TVector2f{5, 2}));
    EXPECT_EQ(ch.Coord_MD_to_Plane(TPoint{10, 8}), (TVector2f{5.25f, 2.125f}));
    EXPECT_EQ(ch.Coord_Plane_to_MDFloat({5, 2}), (TVector2f{10, 8}));
    EXPECT_EQ(ch.Coord_Plane_to_MD({5.25f, 2.125f}), (TPoint{10, 8}));
    EXPECT_EQ(ch.Coord_MD_to_Global3D(TPoint{0, 0}), (TVector3f{10, 20, 30}));  // the first pixel's centre
    // Origin plus column times spacing along AsseX plus row times spacing along AsseY: (2, 4)
    // gives 20 + 2 x 0.5 = 21 and 30 - 4 x 0.25 = 29.
    EXPECT_EQ(ch.Coord_MD_to_Global3D(TPoint{2, 4}), (TVector3f{10, 21, 29}));
    TRecDatiTrasf t;
    ch.SetSystemCoord(1);
    ch.CalcTrasform({400, 400}, 0, t);  // 2 x 1 device pixels per image pixel
    // 10 plane units are 20 columns at 2 device pixels each, or 40 rows at 1 each, so both axes
    // give 40.
    EXPECT_EQ(ch.Len_Plane_to_pixelsDC(10, t), 40);
    const TRect r = ch.Rect_MD_to_DC({10, 10, 19, 14}, t);
    // Columns 10..19 are 10 pixels, giving 20 device pixels; rows 10..14 are 5, giving 5.
    EXPECT_EQ(r.Width(), 20);
    EXPECT_EQ(r.Height(), 5);
    // Rect1_MD_to_DC gives a rectangle one device pixel wider here, 21.
    EXPECT_EQ(ch.Rect1_MD_to_DC({10, 10, 19, 14}, t).Width(), 21);
}

TEST(ChannelTrasform, CropEdges) {
    TChannelTrasform ch;
    SetImage(ch, 100, 100, 1, 1, false);
    ch.SetSystemCoord(1);
    ch.SetRectTaglio({20, 30, 59, 69});
    TRecDatiTrasf t;
    ch.CalcTrasform({100, 100}, 0, t);  // 1:1, image at (0, 0)
    int32_t md = 0, dc = 0;
    // Near the top edge at y 30, FindLine returns true and reports edge 1 in both device and image
    // numbering.
    EXPECT_TRUE(ch.FindLine({40, 31}, md, dc, t));
    EXPECT_EQ(dc, 1);
    EXPECT_EQ(md, 1);
    // This point is out of reach, so the call returns false, but it still sets dc to 3.
    EXPECT_FALSE(ch.FindLine({5, 71}, md, dc, t));
    EXPECT_EQ(dc, 3);
    ch.FindLine({61, 50}, md, dc, t);
    EXPECT_EQ(dc, 2);
    ch.FindLine({40, 50}, md, dc, t);
    // Inside the crop and away from every edge, both numbers are -1.
    EXPECT_EQ(dc, -1);
    EXPECT_EQ(md, -1);
    // Turned once clockwise: the device's top edge is the image's left edge.
    ch.SetRotate(1);
    ch.CalcTrasform({100, 100}, 0, t);
    const TRect crop = ch.Rect_MD_to_DC(ch.RectTaglio(), t);
    ch.FindLine({(crop.Left + crop.Right) / 2, crop.Top}, md, dc, t);
    EXPECT_EQ(dc, 1);
    EXPECT_EQ(md, 0);
}

TEST(ChannelTrasform, LutFromSpline) {
    TSpline identity;
    identity.AddPoint(0, 0);
    identity.AddPoint(1, 1);
    TChannelTrasform ch;
    SetImage(ch, 4, 4, 1, 1, false, 8);
    ch.SetLUTFromSpline(identity);
    // An identity spline at 8 bits gives 256 entries, each equal to its index.
    ASSERT_EQ(ch.LUT().size(), 256u);
    EXPECT_EQ(ch.MinLUT(), 0);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(ch.LUT()[static_cast<size_t>(i)], i);
    EXPECT_EQ(ch.TypeLUT(), TTypeLUT::lut_Linear);  // the table does not switch the kind

    ch.ImageInfo.pixelRepresentation = 1;
    ch.ImageInfo.bitsStored = 12;
    ch.SetLUTFromSpline(identity);
    // A signed 12-bit image starts its table at -2048 and has 4096 entries.
    EXPECT_EQ(ch.MinLUT(), -2048);
    EXPECT_EQ(ch.LUT().size(), 4096u);

    ch.ImageInfo.pixelRepresentation = 0;
    ch.ImageInfo.bitsStored = 0;  // one value: min = max
    ch.SetLUTFromSpline(identity);
    ASSERT_EQ(ch.LUT().size(), 1u);
    EXPECT_EQ(ch.LUT()[0], 0);
    ch.ImageInfo.bitsStored = 32;  // far wider than a table may be
    ch.SetLUTFromSpline(identity);
    // The table is capped at MaxLUTEntries however wide bitsStored is.
    EXPECT_EQ(ch.LUT().size(), static_cast<size_t>(TChannelTrasform::MaxLUTEntries));

    TSpline over;  // values beyond 0..1 are clamped
    over.AddPoint(0, -1);
    over.AddPoint(1, 2);
    ch.ImageInfo.bitsStored = 8;
    ch.SetLUTFromSpline(over);
    // Spline values below 0 or above 1 are clamped, so the ends are 0 and 255.
    EXPECT_EQ(ch.LUT().front(), 0);
    EXPECT_EQ(ch.LUT().back(), 255);
}
