/*
 * Implements the measurement shapes. Each keeps an anchor C and offsets from it in the image's
 * centred pixel coordinates, takes them to the display through Screen and the view frame for
 * drawing and hit tests, and takes them through a frame built from the image alone for its
 * figures. Draw sets the pen and lets the shape draw itself, then DrawTesto writes the lines
 * Calculate left in Linee at the text point C+TexP, with a dotted lead to the point CalcLinkText
 * picks on the shape. MovePoint treats index -1 as the text and hands 1..3 to MoveHandle, then
 * re-places the text while it is still automatic.
 */
#include "display/panels/ObjGrafs.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dicom/util/Utils.h"
#include "display/display.h"
#include "display/panels/PanelImage.h"
#include "imaging/core/roistats.h"

namespace korva {

namespace {

TVector2f Add(const TVector2f& a, const TVector2f& b) { return {a.x + b.x, a.y + b.y}; }
TVector2f Sub(const TVector2f& a, const TVector2f& b) { return {a.x - b.x, a.y - b.y}; }
// Squared distance, used only to compare two candidates, so no square root is needed.
float Dist2(const TVector2f& a, const TVector2f& b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); }

// The image's frame with the patient position left out: distances in
// millimetres with a pixel spacing, in pixels without one.
TRefGlobale ImageRef(const TDatiImage& d) {
    const TRecImagePixel& ip = d.ImagePixel;
    // Zero origin and unit x and y axes, so only the pixel spacing scales the in-plane differences
    // the Calculate methods take.
    return BuildRefGlobale(ip.cols, ip.rows, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, ip.PixelSize);
}

TVector3f Mm(const TVector2f& p, const TRefGlobale& ref) { return PixelToGlobale(p, ref); }

void Line(TDisplay& D, const TVector2i& a, const TVector2i& b) { D.Dc().Line(a.x, a.y, b.x, b.y); }

} // namespace

// ---- TMeasure

bool TMeasure::Near(const TVector2i& P, const TVector2i& Q) {
    // Strictly closer than NearDistance, in display pixels.
    return std::hypot(double(P.x) - Q.x, double(P.y) - Q.y) < NearDistance;
}

bool TMeasure::PointInSegment(const TVector2i& P, const TVector2i& A, const TVector2i& B) {
    // t is P's projection on AB as a fraction of its length; coincident ends (L2 near zero) never
    // hit.
    const double ux = double(B.x) - A.x, uy = double(B.y) - A.y, L2 = ux * ux + uy * uy;
    if (L2 < 1e-6) return false;
    const double t = ((double(P.x) - A.x) * ux + (double(P.y) - A.y) * uy) / L2;
    const double qx = A.x + t * ux, qy = A.y + t * uy;
    // Example: A=(0,0), B=(10,0), P=(5,2) gives t=0.5 and q=(5,0), at distance 2. A point near the
    // line's extension past either end fails the t test.
    return std::hypot(P.x - qx, P.y - qy) < NearDistance && t >= 0 && t <= 1;
}

TVector2f TMeasure::PointOnSegment(const TVector2f& P, const TVector2f& A, const TVector2f& B) {
    // The closest point of the segment, clamped to the ends. Example: A=(0,0), B=(10,0), P=(-3,4)
    // gives t=-0.3, so the answer is A.
    const float L2 = Dist2(A, B);
    if (L2 < 1e-6f) return A;
    const float t = ((P.x - A.x) * (B.x - A.x) + (P.y - A.y) * (B.y - A.y)) / L2;
    if (t <= 0) return A;
    if (t >= 1) return B;
    return {A.x + t * (B.x - A.x), A.y + t * (B.y - A.y)};
}

void TMeasure::Handle(TDisplay& D, const TVector2i& p) const {
    // A handle is a 5-pixel square when selected and a 3-pixel dot otherwise.
    if (IsSelect)
        D.Dc().Rectangle(p.x - 2, p.y - 2, p.x + 3, p.y + 3);
    else
        D.Dc().Ellipse(p.x - 1, p.y - 1, p.x + 2, p.y + 2);
}

void TMeasure::Draw(TDisplay& D, const TRefGlobale& refDisplay) {
    // The null brush leaves shapes as outlines. The text is drawn after the shape, so it lies on
    // top.
    D.Pen() = {IsSelect ? FColorSel : FColor, 1, TPenStyle::psSolid};
    D.ApplyPen();
    D.SetNullBrush();
    DrawShape(D, refDisplay);
    DrawTesto(D, refDisplay);
}

void TMeasure::DrawTesto(TDisplay& D, const TRefGlobale& refDisplay) {
    // A shape with no lines of text gets neither the text nor the dotted lead.
    if (Linee.empty()) return;
    const TVector2i dims = D.Dims();
    const TVector2i anchor = Screen(Add(C, TexP), dims, refDisplay), lead = Screen(CalcLinkText(), dims, refDisplay);
    const uint32_t color = IsSelect ? FColorSel : FColor;
    D.Pen() = {color, 1, TPenStyle::psDot};
    D.ApplyPen();
    Line(D, lead, anchor);
    D.SetFontPoints(9);
    D.ApplyFont();
    D.SetBackTrasparent();
    D.SetColor(color);
    const int32_t lh = LineHeight(D.Font());
    // Text on the right of C is left-aligned 3 pixels right of the anchor, and text on the left is
    // right-aligned 3 pixels to its left.
    const bool right = TexP.x >= 0;
    D.SetTextAlign((right ? TA_LEFT : TA_RIGHT) | TA_TOP);
    // The block is centred on the anchor. Example: 3 lines of height 12 start 18 pixels above it.
    int32_t y = anchor.y - static_cast<int32_t>(Linee.size()) * lh / 2;
    for (const std::string& l : Linee) {
        D.Text(right ? anchor.x + 3 : anchor.x - 3, y, l);
        y += lh;
    }
    // A selected shape marks the text handle with a small circle.
    if (IsSelect) {
        D.Pen() = {color, 1, TPenStyle::psSolid};
        D.ApplyPen();
        D.Dc().Ellipse(anchor.x - 2, anchor.y - 2, anchor.x + 3, anchor.y + 3);
    }
}

void TMeasure::MovePoint(int32_t idxPoint, const TVector2f& P) {
    if (idxPoint == -1) {
        // Index -1 is the text handle. The text point is stored relative to C, and placing it by
        // hand stops the automatic placement.
        TexP = Sub(P, C);
        IsAutoCalcText = false;
    } else if (!MoveHandle(idxPoint, P)) {
        // An index the shape does not know leaves everything unchanged.
        return;
    }
    if (IsAutoCalcText) AutoCalcTexPoint();
}

// ---- Two-point shapes

int32_t TTwoPointGraf::MouseInPoint(const TVector2i& Pt, const TVector2i& Dims, const TRefGlobale& ref) {
    // Unless the base answers -1, the answer is 1 near C, 2 near C+P and 0 otherwise. C is tested
    // first, so it wins when both ends are close.
    if (TObjGraf::MouseInPoint(Pt, Dims, ref) == -1) return -1;
    if (Near(Pt, Screen(C, Dims, ref))) return 1;
    if (Near(Pt, Screen(Add(C, P), Dims, ref))) return 2;
    return 0;
}

bool TTwoPointGraf::MoveHandle(int32_t idxPoint, const TVector2f& Q) {
    // TexP stays relative to C, so the text follows the anchor.
    if (idxPoint == 1) {
        // The anchor corner moves; the opposite corner stays, the text keeps its offset.
        const TVector2f opposite = Add(C, P);
        C = Q;
        P = Sub(opposite, C);
        return true;
    }
    if (idxPoint == 2) {
        P = Sub(Q, C);
        return true;
    }
    return false;
}

// ---- Line

bool TLineGraf::MoveHandle(int32_t idxPoint, const TVector2f& Q) {
    // Only the start needs its own rule here; the far end behaves as in the base.
    if (idxPoint != 1) return TTwoPointGraf::MoveHandle(idxPoint, Q);
    // The start moves; the end and the text stay where they were.
    const TVector2f end = Add(C, P), text = Add(C, TexP);
    C = Q;
    P = Sub(end, C);
    TexP = Sub(text, C);
    return true;
}

void TLineGraf::Calculate(TDatiImage& dati) {
    Linee.clear();
    const TRefGlobale ref = ImageRef(dati);
    const TVector3f a = Mm(C, ref), b = Mm(Add(C, P), ref);
    // Length in the plane of ImageRef. Example: P=(30,40) with no pixel spacing gives "50.0px".
    const double len = std::sqrt(double(b.x - a.x) * (b.x - a.x) + double(b.y - a.y) * (b.y - a.y));
    Linee.push_back(FloatToStrDec(len, 1) + (dati.ImagePixel.IsPixelSize ? "mm" : "px"));
}

bool TLineGraf::MouseInObject(const TVector2i& Pt, const TVector2i& Dims, const TRefGlobale& ref) {
    return PointInSegment(Pt, Screen(C, Dims, ref), Screen(Add(C, P), Dims, ref));
}

// The automatic text point is the line's midpoint.
void TLineGraf::AutoCalcTexPoint() { TexP = {P.x / 2, P.y / 2}; }

TVector2f TLineGraf::CalcLinkText() { return PointOnSegment(Add(C, TexP), C, Add(C, P)); }

void TLineGraf::DrawShape(TDisplay& D, const TRefGlobale& ref) {
    const TVector2i a = Screen(C, D.Dims(), ref), b = Screen(Add(C, P), D.Dims(), ref);
    Line(D, a, b);
    Handle(D, a);
    Handle(D, b);
}

// ---- Regions

void TRegionGraf::Calculate(TDatiImage& dati) {
    Linee.clear();
    const auto* panel = dynamic_cast<const TPanelImage*>(dati.PanelImagePtr);
    if (!panel) return;  // the statistics read the frame the panel shows
    const TRecImagePixel& ip = dati.ImagePixel;
    // Grey statistics are computed only for monochrome images; other images get the area alone.
    const bool mono1 = ip.photometricInterpretation == "MONOCHROME1";
    if (mono1 || ip.photometricInterpretation == "MONOCHROME2") {
        const TVector2i size{ip.cols, ip.rows};
        // Centred points become top-left pixel indices, and R is ordered, so C+P may lie in any
        // direction from C.
        const TVector2i a = PointToPixel(CentredToTopLeft(C, size)), b = PointToPixel(CentredToTopLeft(Add(C, P), size));
        const TRect R{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
        double mean = 0, sd = 0, mn = 0, mx = 0;
        // The extreme value of the range: the maximum for MONOCHROME1, the minimum for
        // MONOCHROME2.
        const double out = mono1 ? MaxPixelValue(ip) : MinPixelValue(ip);
        const int64_t n = IsEllipse() ? GetRoiEclisse(panel->FrameMatrix(), R, mean, sd, mn, mx, out)
                                      : GetRoiRectangle(panel->FrameMatrix(), R, mean, sd, mn, mx, out);
        // A region that counted no pixel has no figures to show.
        if (n > 0) {
            const double s = ip.RescaleSlope, i = ip.RescaleIntercept;
            // The rescale can reverse the order. Example: mn=100, mx=200, slope -1 and intercept 0
            // give min=-200 and max=-100.
            const double lo = std::min(mn * s + i, mx * s + i), hi = std::max(mn * s + i, mx * s + i);
            Linee.push_back("M=" + FloatToStrDec(mean * s + i, 0));
            Linee.push_back("min=" + FloatToStrDec(lo, 0) + " max=" + FloatToStrDec(hi, 0));
            // The intercept does not move the spread, so only the slope's magnitude scales the SD.
            Linee.push_back("SD=" + FloatToStrDec(sd * std::abs(s), 0));
        }
    }
    const TRefGlobale ref = ImageRef(dati);
    const TVector3f a = Mm(C, ref), b = Mm(Add(C, P), ref);
    double area = std::abs(double(b.x) - a.x) * std::abs(double(b.y) - a.y);
    // An ellipse covers π/4 of its box. Example: a 20×10 mm box gives 157.1 mm².
    if (IsEllipse()) area = area * std::numbers::pi / 4;
    if (ip.IsPixelSize)
        Linee.push_back("A=" + FloatToStrDec(area / 100, 1) + "cmq");
    else
        Linee.push_back("A=" + FloatToStrDec(area, 1) + "pxq");
}

// The text sits at mid height, on the box's right edge, or at C's x when the box extends to the
// left.
void TRegionGraf::AutoCalcTexPoint() { TexP = {std::max(P.x, 0.0f), P.y / 2}; }

bool TCircleGraf::MouseInObject(const TVector2i& Pt, const TVector2i& Dims, const TRefGlobale& ref) {
    const TVector2i a = Screen(C, Dims, ref), b = Screen(Add(C, P), Dims, ref);
    const double mx = (a.x + b.x) / 2.0, my = (a.y + b.y) / 2.0;
    const double rx = std::abs(a.x - b.x) / 2.0, ry = std::abs(a.y - b.y) / 2.0;
    // f is the distance from the centre to each focus, on the longer axis. Example: rx=5, ry=3
    // gives f=4, and a circle gives f=0.
    const double f = std::sqrt(std::abs(rx * rx - ry * ry));
    const bool wide = rx >= ry;
    const double f1x = wide ? mx - f : mx, f1y = wide ? my : my - f, f2x = wide ? mx + f : mx, f2y = wide ? my : my + f;
    const double major = wide ? rx : ry;
    // On the outline, the distances to the two foci add up to twice the major semi-axis. Only
    // points near the outline hit, not points inside it.
    return std::abs(std::hypot(Pt.x - f1x, Pt.y - f1y) + std::hypot(Pt.x - f2x, Pt.y - f2y) - 2 * major) < NearDistance;
}

TVector2f TCircleGraf::CalcLinkText() {
    const TVector2f m{P.x / 2, P.y / 2};
    const float a = std::abs(P.x) / 2, b = std::abs(P.y) / 2;
    // A box of no width or height: its centre.
    if (a <= 0 || b <= 0) return Add(C, m);
    // k measures the text's offset from the centre in units of the semi-axes; dividing by k brings
    // it onto the ellipse along the same ray.
    const float k = std::sqrt(((TexP.x - m.x) / a) * ((TexP.x - m.x) / a) + ((TexP.y - m.y) / b) * ((TexP.y - m.y) / b));
    if (k < 1e-4f) return Add(C, m);
    // Example: a=b=10 and a text offset of (20,0) from the centre give k=2, so the lead ends at
    // (10,0) from the centre.
    return Add(C, Add(m, {(TexP.x - m.x) / k, (TexP.y - m.y) / k}));
}

void TCircleGraf::DrawShape(TDisplay& D, const TRefGlobale& ref) {
    const TVector2i a = Screen(C, D.Dims(), ref), b = Screen(Add(C, P), D.Dims(), ref);
    D.Dc().Ellipse(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y));
    if (!IsSelect) return;
    const TPen solid = D.Pen();
    D.Pen().Style = TPenStyle::psDot;
    D.ApplyPen();
    D.Dc().Rectangle(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y));
    D.Pen() = solid;
    D.ApplyPen();
    Handle(D, a);
    Handle(D, b);
}

bool TSquareGraf::MouseInObject(const TVector2i& Pt, const TVector2i& Dims, const TRefGlobale& ref) {
    const TVector2i a = Screen(C, Dims, ref), b = Screen(Add(C, P), Dims, ref);
    // The two other corners; the test follows the four edges only.
    const TVector2i tr{b.x, a.y}, bl{a.x, b.y};
    return PointInSegment(Pt, tr, b) || PointInSegment(Pt, b, bl) || PointInSegment(Pt, bl, a) ||
           PointInSegment(Pt, a, tr);
}

TVector2f TSquareGraf::CalcLinkText() {
    const TVector2f t = Add(C, TexP), a = C, b = Add(C, P), tr{b.x, a.y}, bl{a.x, b.y};
    // Top, right, bottom, left: the first of equal distances kept.
    const TVector2f edges[4][2] = {{a, tr}, {tr, b}, {b, bl}, {bl, a}};
    TVector2f best = PointOnSegment(t, edges[0][0], edges[0][1]);
    for (int i = 1; i < 4; ++i) {
        const TVector2f q = PointOnSegment(t, edges[i][0], edges[i][1]);
        if (Dist2(q, t) < Dist2(best, t)) best = q;
    }
    return best;
}

void TSquareGraf::DrawShape(TDisplay& D, const TRefGlobale& ref) {
    const TVector2i a = Screen(C, D.Dims(), ref), b = Screen(Add(C, P), D.Dims(), ref);
    D.Dc().Rectangle(a.x, a.y, b.x + 1, b.y + 1);
    // Handles appear only while the shape is selected.
    if (!IsSelect) return;
    Handle(D, a);
    Handle(D, b);
}

// ---- Angle

void TAngleGraf::Calculate(TDatiImage& dati) {
    Linee.clear();
    const TRefGlobale ref = ImageRef(dati);
    const TVector3f v = Mm(C, ref), a = Mm(Add(C, A), ref), b = Mm(Add(C, B), ref);
    // Angles are taken from the y axis, which is fine because only their difference is used.
    const double ta = std::atan2(double(a.x) - v.x, double(a.y) - v.y), tb = std::atan2(double(b.x) - v.x, double(b.y) - v.y);
    const int32_t d = static_cast<int32_t>(std::lround(std::abs(tb - ta) * 180 / std::numbers::pi));
    // m is folded into 0..180. Example: arms at 170° and -170° give d=340, so the text is
    // "20°/340°".
    const int32_t m = d <= 180 ? d : 360 - d;
    Linee.push_back(std::to_string(m) + "°/" + std::to_string(360 - m) + "°");
}

int32_t TAngleGraf::MouseInPoint(const TVector2i& Pt, const TVector2i& Dims, const TRefGlobale& ref) {
    if (TObjGraf::MouseInPoint(Pt, Dims, ref) == -1) return -1;
    // The vertex is tested before either arm end.
    if (Near(Pt, Screen(C, Dims, ref))) return 1;
    if (Near(Pt, Screen(Add(C, A), Dims, ref))) return 2;
    if (Near(Pt, Screen(Add(C, B), Dims, ref))) return 3;
    return 0;
}

bool TAngleGraf::MouseInObject(const TVector2i& Pt, const TVector2i& Dims, const TRefGlobale& ref) {
    const TVector2i v = Screen(C, Dims, ref);
    return PointInSegment(Pt, v, Screen(Add(C, A), Dims, ref)) || PointInSegment(Pt, v, Screen(Add(C, B), Dims, ref));
}

bool TAngleGraf::MoveHandle(int32_t idxPoint, const TVector2f& Q) {
    switch (idxPoint) {
    case 1: {
        // The vertex moves; both arm ends stay.
        const TVector2f ea = Add(C, A), eb = Add(C, B);
        C = Q;
        A = Sub(ea, C);
        B = Sub(eb, C);
        return true;
    }
    case 2: A = Sub(Q, C); return true;
    case 3: B = Sub(Q, C); return true;
    default: return false;
    }
}

void TAngleGraf::AutoCalcTexPoint() {
    // The text goes halfway along the arm whose end lies further right, with A taken on a tie.
    const TVector2f& arm = A.x >= B.x ? A : B;
    TexP = {arm.x / 2, arm.y / 2};
}

TVector2f TAngleGraf::CalcLinkText() {
    const TVector2f t = Add(C, TexP);
    const TVector2f qa = PointOnSegment(t, C, Add(C, A)), qb = PointOnSegment(t, C, Add(C, B));
    // The lead ends on the nearer arm, with A taken on a tie.
    return Dist2(qb, t) < Dist2(qa, t) ? qb : qa;
}

void TAngleGraf::DrawShape(TDisplay& D, const TRefGlobale& ref) {
    const TVector2i v = Screen(C, D.Dims(), ref), a = Screen(Add(C, A), D.Dims(), ref), b = Screen(Add(C, B), D.Dims(), ref);
    Line(D, v, a);
    Line(D, v, b);
    // An unselected angle marks its vertex with a 15-pixel circle.
    if (!IsSelect) D.Dc().Ellipse(v.x - 7, v.y - 7, v.x + 8, v.y + 8);
    Handle(D, v);
    Handle(D, a);
    Handle(D, b);
}

std::unique_ptr<TObjGraf> NewObjGraf(int32_t kind, uint32_t color, uint32_t colorSel) {
    // Kinds 1 to 4 are the line, ellipse, rectangle and angle.
    switch (kind) {
    case 1: return std::make_unique<TLineGraf>(color, colorSel);
    case 2: return std::make_unique<TCircleGraf>(color, colorSel);
    case 3: return std::make_unique<TSquareGraf>(color, colorSel);
    case 4: return std::make_unique<TAngleGraf>(color, colorSel);
    default: return nullptr;
    }
}

} // namespace korva
