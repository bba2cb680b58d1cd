/*
 * Provides the measurement and annotation objects drawn over an image: a base TGrafObj with a
 * position, a selection state and a text anchor; shapes (line, rectangle, ellipse) that span FPos
 * to FPos + FP; an angle with its vertex at FPos and arms to FPos + FA and FPos + FB; and a text
 * label. Every point after FPos is stored as an offset from FPos in image-matrix coordinates. DC
 * converts a point to device pixels through a TRecDatiTrasf, and the owner's Coord_MD_to_Plane
 * converts it to plane units for measuring. Each setter ends in AfterShapeChange, which places the
 * text anchor when automatic placement is on and then rebuilds the text lines in FLinee. Draw
 * paints the shape and its handles, then DrawTesto adds the lines joined by a dotted link to
 * CalcLinkText. Hit testing goes through PointOnObj and FindIndexPoint, and MovePoint drags the
 * handle that FindIndexPoint returned; without an owner, drawing, measuring and hit testing all do
 * nothing.
 */
#include "print/core/GraphicObjs.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "imaging/core/roistats.h"
#include "platform/convert.h"

namespace korva {

namespace {

// Colours used only when there is no owner: kRed when selected, kYellow otherwise.
constexpr uint32_t kRed = 0x0000FF, kYellow = 0x00FFFF;
// The decimal separator of every figure shown.
constexpr char kComma = ',';

// Formats a measure with a comma separator, so 12.5 with one decimal reads "12,5".
std::string Fixed(long double x, int decimals) { return FloatToStrFixed(static_cast<double>(x), decimals, kComma); }

TVector2f Add(const TVector2f& a, const TVector2f& b) { return AddVector2f(a, b); }
TVector2f Sub(const TVector2f& a, const TVector2f& b) { return SubVector2f(a, b); }
TVector2f Half(const TVector2f& v) { return ScaleVector2f(v, 0.5f); }

// Distance in device pixels; widening to long double keeps the integer differences from
// overflowing.
long double Dist(const TPoint& a, const TPoint& b) {
    return std::hypot((long double)a.X - b.X, (long double)a.Y - b.Y);
}

// A clear brush, so the rectangles and ellipses drawn next show only their outline.
void SelectLinePen(TCanvas& canvas, uint32_t color, TPenStyle style = TPenStyle::psSolid) {
    canvas.SelectPen({color, 1, style});
    canvas.SelectBrush({0xFFFFFF, TBrushStyle::bsClear});
}

} // namespace

// ---- TGrafObj

void TGrafObj::SetPos(const TVector2f& p) {
    FPos = p;
    AfterShapeChange();
}

// A hand-set anchor turns automatic placement off, so later shape changes no longer move the text.
void TGrafObj::SetTexP(const TVector2f& p) {
    FTexP = p;
    FIsAutoCalcText = false;
    CalcolaMisure();
}

// Fast mode makes TGOArea skip its pixel statistics; the lines are rebuilt at once.
void TGrafObj::SetFastCalcola(bool v) {
    FFastCalcola = v;
    CalcolaMisure();
}

// The anchor is placed before measuring, because CalcolaMisure may depend on where the text sits.
void TGrafObj::AfterShapeChange() {
    if (FIsAutoCalcText) AutoCalcTexPoint();
    CalcolaMisure();
}

// Resets only the base fields; FLinee keeps its text until the next CalcolaMisure.
void TGrafObj::Clear() {
    FPos = {0, 0};
    FState = TStateObj::soNormal;
    FIsAutoCalcText = true;
    FFastCalcola = false;
}

// Base defaults: the object is never hit, has no handles and ignores moves.
bool TGrafObj::PointOnObj(const TPoint&, const TRecDatiTrasf&) const { return false; }
int32_t TGrafObj::FindIndexPoint(const TPoint&, const TRecDatiTrasf&) const { return -1; }
void TGrafObj::MovePoint(int32_t, const TVector2f&) {}

// Decides whether measures read in mm or in px.
bool TGrafObj::HasPixelSize() const { return FOwner && FOwner->ImageInfo.IsPixelSize; }

// Projects P onto AB with parameter t and rejects feet beyond either end and degenerate segments.
// Example: A(0,0), B(10,0), P(5,2) gives t = 0.5, foot (5,0), distance 2, a hit if NearDistance
// exceeds 2.
bool TGrafObj::PointInSegment(const TPoint& P, const TPoint& A, const TPoint& B) {
    const long double abx = (long double)B.X - A.X, aby = (long double)B.Y - A.Y;
    const long double len2 = abx * abx + aby * aby;
    if (len2 < 1e-6L) return false;
    const long double t = (((long double)P.X - A.X) * abx + ((long double)P.Y - A.Y) * aby) / len2;
    if (t < 0 || t > 1) return false;
    return std::hypot(A.X + t * abx - P.X, A.Y + t * aby - P.Y) < NearDistance;
}

// The nearest point of segment AB to P, clamped to the ends; a zero-length segment returns A.
TVector2f TGrafObj::PointOnSegment(const TVector2f& P, const TVector2f& A, const TVector2f& B) {
    const long double abx = (long double)B.x - A.x, aby = (long double)B.y - A.y;
    const long double len2 = abx * abx + aby * aby;
    if (len2 <= 0) return A;
    const long double t = (((long double)P.x - A.x) * abx + ((long double)P.y - A.y) * aby) / len2;
    if (t <= 0) return A;
    if (t >= 1) return B;
    return {ToSingle(A.x + t * abx), ToSingle(A.y + t * aby)};
}

// theta is in radians.
TVector2f TGrafObj::PolarToVector(float Length, float theta) {
    return {ToSingle(Length * std::cos((long double)theta)), ToSingle(Length * std::sin((long double)theta))};
}

float TGrafObj::DistancePoints(const TVector2f& P, const TVector2f& Q) { return ToSingle(LengthVector2f(Sub(Q, P))); }

// t = 0 gives P and t = 1 gives Q; values outside 0..1 extrapolate along the line.
TVector2f TGrafObj::PointBeetwen(const TVector2f& P, const TVector2f& Q, float t) {
    return {ToSingle(P.x + (long double)t * ((long double)Q.x - P.x)),
            ToSingle(P.y + (long double)t * ((long double)Q.y - P.y))};
}

// The point at distance s from P in the direction of Q.
TVector2f TGrafObj::PointBeetwenDist(const TVector2f& P, const TVector2f& Q, float s) {
    TVector2f u = Sub(Q, P);
    NormalizeVector2f(u);
    return Add(P, ScaleVector2f(u, s));
}

// Intersects the infinite lines P1P2 and Q1Q2 with a cross product; parallel lines return false
// and leave T untouched. Example: P1(0,0), P2(1,0), Q1(0.5,-1), Q2(0.5,1) give det = 2, t = 0.5, T
// = (0.5,0).
bool TGrafObj::IntersectRette(const TVector2f& P1, const TVector2f& P2, const TVector2f& Q1, const TVector2f& Q2,
                              TVector2f& T) {
    const long double d1x = (long double)P2.x - P1.x, d1y = (long double)P2.y - P1.y;
    const long double d2x = (long double)Q2.x - Q1.x, d2y = (long double)Q2.y - Q1.y;
    const long double det = d1x * d2y - d1y * d2x;
    if (std::fabs(det) <= 1e-20L) return false;
    const long double t = (((long double)Q1.x - P1.x) * d2y - ((long double)Q1.y - P1.y) * d2x) / det;
    T = {ToSingle(P1.x + t * d1x), ToSingle(P1.y + t * d1y)};
    return true;
}

// Direction of PQ in radians, from -pi to pi.
float TGrafObj::AngoloRetta(const TVector2f& P, const TVector2f& Q) {
    return ToSingle(std::atan2((long double)Q.y - P.y, (long double)Q.x - P.x));
}

// R lies 100 units from P along the perpendicular to Q1Q2, so the intersection is the foot of that
// perpendicular; when Q1 equals Q2 the intersection fails and P is returned.
TVector2f TGrafObj::IntersectPerp(const TVector2f& P, const TVector2f& Q1, const TVector2f& Q2) {
    const TVector2f R = Add(P, PolarToVector(100, ToSingle(AngoloRetta(Q1, Q2) + std::numbers::pi_v<long double> / 2)));
    TVector2f T = P;
    IntersectRette(P, R, Q1, Q2, T);
    return T;
}

// GetColor follows the stored state, while DrawColor follows DrawnSelected for the given
// transform.
uint32_t TGrafObj::GetColor() const { return Color(FState == TStateObj::soSelected); }

uint32_t TGrafObj::DrawColor(const TRecDatiTrasf& trasf) const { return Color(DrawnSelected(trasf)); }

uint32_t TGrafObj::Color(bool selected) const {
    if (selected) return FOwner ? FOwner->ColorMisureSelez : kRed;
    return FOwner ? FOwner->FontMisure().Color : kYellow;
}

// Small handles centred on P, from -2 to +3 pixels on each axis.
void TGrafObj::DrawHandleRound(TCanvas& canvas, const TPoint& P) { canvas.Ellipse(P.X - 2, P.Y - 2, P.X + 3, P.Y + 3); }
void TGrafObj::DrawHandleSquare(TCanvas& canvas, const TPoint& P) {
    canvas.Rectangle(P.X - 2, P.Y - 2, P.X + 3, P.Y + 3);
}

bool TGrafObj::NearPoint(const TPoint& P, const TVector2f& Q, const TRecDatiTrasf& trasf) const {
    return FOwner && Dist(P, DC(Q, trasf)) < NearDistance;
}

// Draws the text lines centred vertically on the anchor, with a dotted link from the anchor to the
// shape. Nothing is drawn when there are no lines or no owner.
void TGrafObj::DrawTesto(TCanvas& canvas, const TRecDatiTrasf& trasf) const {
    if (FLinee.empty() || !FOwner) return;
    const uint32_t color = DrawColor(trasf);
    const TPoint A = DC(Add(FPos, FTexP), trasf);
    const TPoint L = DC(CalcLinkText(), trasf);
    SelectLinePen(canvas, color, TPenStyle::psDot);
    canvas.Line(L.X, L.Y, A.X, A.Y);
    const TFont& font = FOwner->FontMisure().Font;
    // The line height is taken from the extent of "Wg", which has both a tall letter and one that
    // descends below the line.
    const int32_t h = TextExtent(font, "Wg").Y;
    canvas.SelectFont(font);
    canvas.SetTextColor(color);
    canvas.SetBkMode(false);
    // The text starts 3 pixels to the side of the anchor that FTexP points to.
    const int32_t x = FTexP.x >= 0 ? A.X + 3 : A.X - 3;
    // Right-aligned when the anchor lies left of the link point, so the text grows away from the
    // shape.
    canvas.SetTextAlign((A.X < L.X ? TA_RIGHT : TA_LEFT) | TA_TOP);
    // Example: 3 lines of h = 14 start 21 pixels above the anchor.
    int32_t y = A.Y - static_cast<int32_t>(FLinee.size()) * h / 2;
    for (const std::string& line : FLinee) {
        canvas.TextOut(x, y, line);
        y += h;
    }
    if (DrawnSelected(trasf)) {
        SelectLinePen(canvas, color);
        DrawHandleRound(canvas, A);
    }
}

// ---- TGOLabel

void TGOLabel::Clear() { TGrafObj::Clear(); }

// Converts Height into device pixels by its unit. Matrix units are measured as the device length
// of a vertical image segment, so zoom and rotation count; mm in the matrix are first divided by
// PixelScale().y; device mm are multiplied by pixels_for_mm. Without an owner, Height is returned
// as it is.
int32_t TGOLabel::DeviceHeight(const TRecDatiTrasf& trasf) const {
    if (!FOwner) return Height;
    switch (UnitHeight) {
    case TUnitLength::ul_pixelMatrice:
        return RoundDouble(static_cast<double>(Dist(DC({0, 0}, trasf), DC({0, float(Height)}, trasf))));
    case TUnitLength::ul_pixelDevice: return Height;
    case TUnitLength::ul_mmMatrice: {
        const float h = ToSingle((long double)Height / FOwner->PixelScale().y);
        return RoundDouble(static_cast<double>(Dist(DC({0, 0}, trasf), DC({0, h}, trasf))));
    }
    case TUnitLength::ul_mmDevice: return RoundSingle(ToSingle((long double)Height * trasf.pixels_for_mm));
    }
    return Height;
}

void TGOLabel::Draw(TCanvas& canvas, const TRecDatiTrasf& trasf) {
    if (!FOwner) return;
    TFont font = Font.Font;
    // Negative height, at least 1 pixel, matching the -13 heights used in the settings.
    font.Height = -std::max(1, DeviceHeight(trasf));
    const TPoint ext = TextExtent(font, Caption);
    const TPoint c = DC(FPos, trasf);
    // Rt centres the text on FPos and is kept for PointOnObj, so hit testing uses the rectangle
    // from the last Draw.
    Rt = {c.X - ext.X / 2, c.Y - ext.Y / 2, c.X - ext.X / 2 + ext.X, c.Y - ext.Y / 2 + ext.Y};
    canvas.SelectFont(font);
    canvas.SelectBrush(Brush);
    canvas.SetTextColor(Font.Color);
    canvas.SetBkColor(Brush.Color);
    // The background is painted only for a solid brush.
    canvas.SetBkMode(Brush.Style == TBrushStyle::bsSolid);
    canvas.SetTextAlign(TA_LEFT | TA_TOP);
    canvas.TextOut(Rt.Left, Rt.Top, Caption);
    if (DrawnSelected(trasf)) {
        SelectLinePen(canvas, DrawColor(trasf), TPenStyle::psDot);
        canvas.Rectangle(Rt.Left, Rt.Top, Rt.Right, Rt.Bottom);
        SelectLinePen(canvas, DrawColor(trasf));
        for (const TPoint& p : {TPoint{Rt.Left, Rt.Top}, TPoint{Rt.Right, Rt.Top}, TPoint{Rt.Right, Rt.Bottom},
                                TPoint{Rt.Left, Rt.Bottom}})
            DrawHandleSquare(canvas, p);
    }
}

bool TGOLabel::PointOnObj(const TPoint& P, const TRecDatiTrasf&) const {
    return P.X >= Rt.Left && P.X < Rt.Right && P.Y >= Rt.Top && P.Y < Rt.Bottom;
}

// ---- Shapes from Pos to Pos + P

void TGOShape::SetP(const TVector2f& p) {
    FP = p;
    AfterShapeChange();
}

void TGOShape::Clear() {
    TGrafObj::Clear();
    FP = {0, 0};
}

// Handle indices: 0 start, 1 end, 2 text anchor. The first match wins, so overlapping handles
// resolve to the lower index.
int32_t TGOShape::FindIndexPoint(const TPoint& Pt, const TRecDatiTrasf& trasf) const {
    const TVector2f handles[] = {FPos, Add(FPos, FP), Add(FPos, FTexP)};
    for (int32_t i = 0; i < 3; ++i)
        if (NearPoint(Pt, handles[i], trasf)) return i;
    return -1;
}

void TGOShape::MovePoint(int32_t idxPoint, const TVector2f& Pt) {
    switch (idxPoint) {
    case 0: {
        // The other end and the text stay where they are in the image.
        const TVector2f end = Add(FPos, FP), tex = Add(FPos, FTexP);
        FP = Sub(end, Pt);
        FTexP = Sub(tex, Pt);
        FPos = Pt;
        break;
    }
    // Moving the end changes only FP; the text offset stays relative to FPos.
    case 1: FP = Sub(Pt, FPos); break;
    case 2:
        FTexP = Sub(Pt, FPos);
        // Dragging the text switches off automatic placement.
        FIsAutoCalcText = false;
        break;
    // An unknown index returns without recalculating.
    default: return;
    }
    AfterShapeChange();
}

// ---- TGOLine

float TGOLine::LengthMM() const {
    if (!FOwner) return LengthPixels();
    // The length in plane units between the two ends.
    return DistancePoints(FOwner->Coord_MD_to_Plane(FPos), FOwner->Coord_MD_to_Plane(Add(FPos, FP)));
}

void TGOLine::CalcolaMisure() {
    FLinee.clear();
    if (!FOwner) return;
    // Example: 12.34 reads "12,3mm" with a pixel size and "12,3px" without one.
    FLinee.push_back(Fixed(LengthMM(), 1) + (HasPixelSize() ? "mm" : "px"));
}

void TGOLine::AutoCalcTexPoint() {
    TGrafObj::AutoCalcTexPoint();
    // The text sits at the midpoint of the line.
    FTexP = Half(FP);
}

TVector2f TGOLine::CalcLinkText() const { return PointOnSegment(Add(FPos, FTexP), FPos, Add(FPos, FP)); }

void TGOLine::Draw(TCanvas& canvas, const TRecDatiTrasf& trasf) {
    if (!FOwner) return;
    TPoint a, b;
    DeviceCorners(trasf, a, b);
    SelectLinePen(canvas, DrawColor(trasf));
    canvas.Line(a.X, a.Y, b.X, b.Y);
    // Square handles when selected, round ones otherwise.
    const auto handle = DrawnSelected(trasf) ? DrawHandleSquare : DrawHandleRound;
    handle(canvas, a);
    handle(canvas, b);
    DrawTesto(canvas, trasf);
}

bool TGOLine::PointOnObj(const TPoint& Pt, const TRecDatiTrasf& trasf) const {
    return FOwner && PointInSegment(Pt, DC(FPos, trasf), DC(Add(FPos, FP), trasf));
}

// ---- Rectangle and ellipse

void TGOArea::AutoCalcTexPoint() {
    TGrafObj::AutoCalcTexPoint();
    // The text sits on the box's right edge, relative to FPos, at half its height.
    FTexP = {std::max(FP.x, 0.0f), FP.y / 2};
}

void TGOArea::CalcolaMisure() {
    FLinee.clear();
    if (!FOwner) return;
    const TRecImagePixel& info = FOwner->ImageInfo;
    const std::string& pi = info.photometricInterpretation;
    const TVector2f c2 = Add(FPos, FP);
    const bool finite = std::isfinite(FPos.x) && std::isfinite(FPos.y) && std::isfinite(c2.x) && std::isfinite(c2.y);
    // Statistics are computed only for monochrome images with a core, finite corners and fast mode
    // off; the area line is added in every case.
    if (finite && !FFastCalcola && FOwner->Core() && (pi == "MONOCHROME1" || pi == "MONOCHROME2")) {
        // Refreshes the core's matrices before MD() is read.
        FOwner->Core()->RefreshMatrici();
        // Subtracting 0.5 before rounding turns a coordinate into a pixel index: 10.7 becomes
        // round(10.2) = 10.
        const int32_t x0 = RoundSingle(FPos.x - 0.5f), y0 = RoundSingle(FPos.y - 0.5f);
        const int32_t x1 = RoundSingle(c2.x - 0.5f), y1 = RoundSingle(c2.y - 0.5f);
        const TRect R{std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
        // For the rectangle, pixels outside the image take the value that the interpretation shows
        // as black: the maximum for MONOCHROME1 and the minimum for MONOCHROME2.
        const double outVal = pi == "MONOCHROME1" ? MaxPixelValue(info) : MinPixelValue(info);
        double media = 0, sd = 0, mn = 0, mx = 0;
        const TMatrice2D& M = FOwner->Core()->MD();
        // The ellipse visits pixels one by one: only those inside the image,
        // so that a box far larger than the image costs no more than the image.
        const int64_t n = IsEllipse() ? GetRoiEclisseInside(M, R, media, sd, mn, mx)
                                      : GetRoiRectangle(M, R, media, sd, mn, mx, outVal);
        // A region that counts no pixel has no figures to show.
        if (n > 0) {
            // Stored values are rescaled as value * slope + intercept; SD takes only the slope
            // because the intercept shifts values without spreading them. Example: mean 1000,
            // slope 1, intercept -1024 reads "M=-24".
            const long double slope = info.RescaleSlope, inter = info.RescaleIntercept;
            FLinee.push_back("M=" + Fixed(media * slope + inter, 0));
            FLinee.push_back("min=" + Fixed(mn * slope + inter, 0) + " max=" + Fixed(mx * slope + inter, 0));
            FLinee.push_back("SD=" + Fixed(sd * slope, 0));
        }
    }
    // The area comes from the plane size of the box. mm² are divided by 100 to give cm², and
    // pixels by 1000 to give Kpx. Example: 20 x 30 mm gives "A=6,0cmq"; an ellipse takes pi/4 of
    // that.
    const TVector2f d = Sub(FOwner->Coord_MD_to_Plane(Add(FPos, FP)), FOwner->Coord_MD_to_Plane(FPos));
    long double area = std::fabs((long double)d.x) * std::fabs((long double)d.y);
    if (IsEllipse()) area = area * std::numbers::pi_v<long double> / 4;
    FLinee.push_back(HasPixelSize() ? "A=" + Fixed(area / 100, 1) + "cmq" : "A=" + Fixed(area / 1000, 1) + "Kpxq");
}

// The link goes to the nearest point on the four sides of the box.
TVector2f TGORectangle::CalcLinkText() const {
    const TVector2f t = Add(FPos, FTexP), c1 = FPos, c2 = Add(FPos, FP);
    const TVector2f sides[4][2] = {
        {{c1.x, c1.y}, {c2.x, c1.y}}, {{c2.x, c1.y}, {c2.x, c2.y}},
        {{c2.x, c2.y}, {c1.x, c2.y}}, {{c1.x, c2.y}, {c1.x, c1.y}},
    };
    TVector2f best = PointOnSegment(t, sides[0][0], sides[0][1]);
    float bestD = DistancePoints(t, best);
    for (int i = 1; i < 4; ++i) {
        const TVector2f q = PointOnSegment(t, sides[i][0], sides[i][1]);
        const float d = DistancePoints(t, q);
        // A strict comparison, so on a tie the earlier side is kept.
        if (d < bestD) best = q, bestD = d;
    }
    return best;
}

void TGORectangle::Draw(TCanvas& canvas, const TRecDatiTrasf& trasf) {
    if (!FOwner) return;
    TPoint a, b;
    DeviceCorners(trasf, a, b);
    SelectLinePen(canvas, DrawColor(trasf));
    // The +1 includes the far corner's pixel in the outline.
    canvas.Rectangle(a.X, a.Y, b.X + 1, b.Y + 1);
    if (DrawnSelected(trasf)) {
        DrawHandleSquare(canvas, a);
        DrawHandleSquare(canvas, b);
    }
    DrawTesto(canvas, trasf);
}

bool TGORectangle::PointOnObj(const TPoint& Pt, const TRecDatiTrasf& trasf) const {
    if (!FOwner) return false;
    TPoint a, b;
    DeviceCorners(trasf, a, b);
    // Only the outline is hit, not the inside of the box.
    return PointInSegment(Pt, a, {b.X, a.Y}) || PointInSegment(Pt, {b.X, a.Y}, b) ||
           PointInSegment(Pt, b, {a.X, b.Y}) || PointInSegment(Pt, {a.X, b.Y}, a);
}

// Scaling the offset by the semi-axes gives r, the text point's elliptic radius; dividing by r
// brings it onto the ellipse along the ray from the centre. Example: a = 10, b = 5, offset (20,0)
// gives r = 2 and the point (c.x + 10, c.y).
TVector2f TGOEllisse::CalcLinkText() const {
    const long double a = std::fabs((long double)FP.x) / 2, b = std::fabs((long double)FP.y) / 2;
    if (a < 1 || b < 1) return FPos;
    const TVector2f c = Add(FPos, Half(FP));
    const long double dx = (long double)FPos.x + FTexP.x - c.x, dy = (long double)FPos.y + FTexP.y - c.y;
    const long double r = std::sqrt((dx / a) * (dx / a) + (dy / b) * (dy / b));
    // A text point at the centre has no direction, so FPos is used.
    if (r < 1e-4L) return FPos;
    return {ToSingle(c.x + dx / r), ToSingle(c.y + dy / r)};
}

void TGOEllisse::Draw(TCanvas& canvas, const TRecDatiTrasf& trasf) {
    if (!FOwner) return;
    TPoint a, b;
    DeviceCorners(trasf, a, b);
    SelectLinePen(canvas, DrawColor(trasf));
    canvas.Ellipse(a.X, a.Y, b.X, b.Y);
    if (DrawnSelected(trasf)) {
        SelectLinePen(canvas, DrawColor(trasf), TPenStyle::psDot);
        canvas.Rectangle(a.X, a.Y, b.X, b.Y);
        SelectLinePen(canvas, DrawColor(trasf));
        DrawHandleSquare(canvas, a);
        DrawHandleSquare(canvas, b);
    }
    DrawTesto(canvas, trasf);
}

bool TGOEllisse::PointOnObj(const TPoint& Pt, const TRecDatiTrasf& trasf) const {
    if (!FOwner) return false;
    TPoint a, b;
    DeviceCorners(trasf, a, b);
    const long double cx = ((long double)a.X + b.X) / 2, cy = ((long double)a.Y + b.Y) / 2;
    const long double ra = std::fabs((long double)b.X - a.X) / 2, rb = std::fabs((long double)b.Y - a.Y) / 2;
    // Focal distance along the longer axis.
    const long double f = std::sqrt(std::fabs(ra * ra - rb * rb));
    const bool wide = ra >= rb;
    const long double f1x = wide ? cx - f : cx, f1y = wide ? cy : cy - f;
    const long double f2x = wide ? cx + f : cx, f2y = wide ? cy : cy + f;
    const long double d1 = std::hypot(Pt.X - f1x, Pt.Y - f1y), d2 = std::hypot(Pt.X - f2x, Pt.Y - f2y);
    // A point lies on an ellipse when its distances to the foci add up to the major axis. For a
    // circle both foci sit at the centre, so the hit band is NearDistance/2 wide on each side of
    // the radius.
    return std::fabs(d1 + d2 - 2 * std::max(ra, rb)) < NearDistance;
}

// ---- TGOAngolo

void TGOAngolo::SetA(const TVector2f& a) {
    FA = a;
    AfterShapeChange();
}

void TGOAngolo::SetB(const TVector2f& b) {
    FB = b;
    AfterShapeChange();
}

void TGOAngolo::Clear() {
    TGrafObj::Clear();
    FA = FB = {0, 0};
}

void TGOAngolo::CalcolaMisure() {
    FLinee.clear();
    if (!FOwner) return;
    const TVector2f v = FOwner->Coord_MD_to_Plane(FPos);
    const TVector2f a = Sub(FOwner->Coord_MD_to_Plane(Add(FPos, FA)), v);
    const TVector2f b = Sub(FOwner->Coord_MD_to_Plane(Add(FPos, FB)), v);
    // The absolute difference of the two arm directions, in plane units, lies within 0..2pi.
    const long double diff = std::fabs(std::atan2((long double)b.y, (long double)b.x) -
                                       std::atan2((long double)a.y, (long double)a.x));
    const int32_t deg = static_cast<int32_t>(RoundExtended(diff * 180 / std::numbers::pi_v<long double>));
    // Shows the angle and its complement to 360. Example: arms at 170° and -170° give diff 340 and
    // read "20°/340°".
    const int32_t lo = std::min(deg, 360 - deg), hi = std::max(deg, 360 - deg);
    FLinee.push_back(std::to_string(lo) + "°/" + std::to_string(hi) + "°");
}

void TGOAngolo::AutoCalcTexPoint() {
    TGrafObj::AutoCalcTexPoint();
    // The text sits halfway along the arm whose end lies further right.
    FTexP = Half(FA.x >= FB.x ? FA : FB);
}

TVector2f TGOAngolo::CalcLinkText() const {
    const TVector2f t = Add(FPos, FTexP);
    const TVector2f pa = PointOnSegment(t, FPos, Add(FPos, FA)), pb = PointOnSegment(t, FPos, Add(FPos, FB));
    // The link goes to the nearer arm; on a tie, arm A.
    return DistancePoints(t, pb) < DistancePoints(t, pa) ? pb : pa;
}

void TGOAngolo::Draw(TCanvas& canvas, const TRecDatiTrasf& trasf) {
    if (!FOwner) return;
    const TPoint v = DC(FPos, trasf), a = DC(Add(FPos, FA), trasf), b = DC(Add(FPos, FB), trasf);
    const bool selected = DrawnSelected(trasf);
    const auto handle = selected ? DrawHandleSquare : DrawHandleRound;
    SelectLinePen(canvas, DrawColor(trasf));
    canvas.Line(v.X, v.Y, a.X, a.Y);
    // A circle 15 pixels across marks the vertex.
    canvas.Ellipse(v.X - 7, v.Y - 7, v.X + 8, v.Y + 8);
    handle(canvas, v);
    handle(canvas, a);
    canvas.Line(v.X, v.Y, b.X, b.Y);
    // The unselected end B gets a small dot, unlike the round handle on A.
    if (selected)
        DrawHandleSquare(canvas, b);
    else
        canvas.Ellipse(b.X - 1, b.Y - 1, b.X + 2, b.Y + 2);
    DrawTesto(canvas, trasf);
}

bool TGOAngolo::PointOnObj(const TPoint& Pt, const TRecDatiTrasf& trasf) const {
    if (!FOwner) return false;
    const TPoint v = DC(FPos, trasf);
    return PointInSegment(Pt, v, DC(Add(FPos, FA), trasf)) || PointInSegment(Pt, v, DC(Add(FPos, FB), trasf));
}

// Handle indices: 0 vertex, 1 end A, 2 end B, 3 text anchor; the first match wins.
int32_t TGOAngolo::FindIndexPoint(const TPoint& Pt, const TRecDatiTrasf& trasf) const {
    const TVector2f handles[] = {FPos, Add(FPos, FA), Add(FPos, FB), Add(FPos, FTexP)};
    for (int32_t i = 0; i < 4; ++i)
        if (NearPoint(Pt, handles[i], trasf)) return i;
    return -1;
}

void TGOAngolo::MovePoint(int32_t idxPoint, const TVector2f& Pt) {
    switch (idxPoint) {
    case 0: {
        // Moving the vertex keeps both arm ends and the text fixed in the image.
        const TVector2f a = Add(FPos, FA), b = Add(FPos, FB), tex = Add(FPos, FTexP);
        FA = Sub(a, Pt);
        FB = Sub(b, Pt);
        FTexP = Sub(tex, Pt);
        FPos = Pt;
        break;
    }
    case 1: FA = Sub(Pt, FPos); break;
    case 2: FB = Sub(Pt, FPos); break;
    case 3:
        FTexP = Sub(Pt, FPos);
        FIsAutoCalcText = false;
        break;
    default: return;
    }
    AfterShapeChange();
}

} // namespace korva
