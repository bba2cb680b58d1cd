/*
 * Converts points between the top-left pixel, centred pixel and patient coordinates of image
 * planes, and builds the frames and per-pixel steps that resampling and views use. BuildRefGlobale
 * makes a frame from file geometry. PixelToGlobale and GlobaleToPixel move between the centred
 * plane and patient space, and the TopLeft/Centred helpers shift by half the matrix size.
 * MapPointBetweenRefs chains four of these, and BuildPixelMapping samples that chain at three
 * output points to get an affine walk. DeriveViewRef and ZoomRefGlobale make new frames from an
 * existing one.
 */
#include "imaging/core/sistemacoordinate.h"

namespace korva {

namespace {

bool Finite(const TVector3f& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Two axes span a plane when both are finite and non-zero and the sine of the
// angle between them is above 1e-6.
bool AxesSpanPlane(const TVector3f& a, const TVector3f& b) {
    if (!Finite(a) || !Finite(b)) return false;
    const long double aa = DotVector3f(a, a), bb = DotVector3f(b, b);
    if (!(aa > 0) || !(bb > 0)) return false;
    const long double cx = (long double)a.y * b.z - (long double)a.z * b.y;
    const long double cy = (long double)a.z * b.x - (long double)a.x * b.z;
    const long double cz = (long double)a.x * b.y - (long double)a.y * b.x;
    // Compares |a×b|² with 1e-12·|a|²·|b|², which is the same test as sin²θ > 1e-12, so no square
    // root is needed.
    return cx * cx + cy * cy + cz * cz > 1e-12L * aa * bb;
}

} // namespace

TRefGlobale BuildRefGlobale(int32_t cols, int32_t rows, const TVector3f& position, const TVector3f& rowAxis,
                            const TVector3f& colAxis, const TVector2f& spacing) {
    TVector3f ax = rowAxis, ay = colAxis;
    if (!AxesSpanPlane(ax, ay)) {
        ax = {1, 0, 0};
        ay = {0, 1, 0};
    }
    // position is the centre of the first pixel, so the matrix centre lies (cols - 1)/2 column
    // spacings and (rows - 1)/2 row spacings further along the axes: 512 columns at 0.5 mm give fx
    // = 127.75.
    const float fx = ToSingle(((long double)cols - 1) * spacing.x / 2);
    const float fy = ToSingle(((long double)rows - 1) * spacing.y / 2);
    TRefGlobale r;
    r.Origine = AddVector3f(position, CombineVector3f(ax, ay, fx, fy));
    r.AsseX = ax;
    r.AsseY = ay;
    // The axes are used as given and are not normalised here, so AsseZ has the length of their
    // cross product.
    r.AsseZ = CrossVector3f(ax, ay);
    r.PixelSize = {spacing.x, spacing.y, 1};
    return r;
}

TVector3f PixelToGlobale(const TVector2f& p, const TRefGlobale& ref) {
    const float px = ToSingle((long double)p.x * ref.PixelSize.x);
    const float py = ToSingle((long double)p.y * ref.PixelSize.y);
    return AddVector3f(ref.Origine, CombineVector3f(ref.AsseX, ref.AsseY, px, py));
}

TVector2f GlobaleToPixel(const TVector3f& P, const TRefGlobale& ref) {
    const TVector3f d = SubVector3f(P, ref.Origine);
    // Each coordinate is the offset's component along one axis, scaled back from millimetres to
    // pixels.
    return {ToSingle(DotVector3f(d, ref.AsseX) / ref.PixelSize.x), ToSingle(DotVector3f(d, ref.AsseY) / ref.PixelSize.y)};
}

TVector2f TopLeftToCentred(const TVector2f& p, const TVector2i& size) {
    return {ToSingle(p.x - (long double)size.x / 2), ToSingle(p.y - (long double)size.y / 2)};
}

TVector2f CentredToTopLeft(const TVector2f& p, const TVector2i& size) {
    return {ToSingle(p.x + (long double)size.x / 2), ToSingle(p.y + (long double)size.y / 2)};
}

TVector2f PixelIndexToCentred(const TVector2i& i, const TVector2i& size) {
    return {ToSingle((long double)i.x + 0.5L - (long double)size.x / 2),
            ToSingle((long double)i.y + 0.5L - (long double)size.y / 2)};
}

namespace {
// For p >= 0 the index is half + p - 0.5 rounded: with size 4, the centre p = 0 gives 1.5 and goes
// to 2, and p = 0.5 gives 2. For p < 0 it is -ceil(-p - half), which equals floor(p + half): p =
// -0.5 gives 1, and the edge p = -1 also gives 1.
int32_t CentredAxisToIndex(float p, int32_t size) {
    const long double half = (long double)size / 2;
    if (p >= 0) {
        // Rounded to 64 bits, then kept to its low 32 bits.
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(RoundExtended(half + p - 0.5L))));
    }
    const int32_t c = CeilSingle(ToSingle(-(long double)p - half));
    return static_cast<int32_t>(0u - static_cast<uint32_t>(c));  // wraps for -2147483648
}
} // namespace

TVector2i CentredToPixelIndex(const TVector2f& p, const TVector2i& size) {
    return {CentredAxisToIndex(p.x, size.x), CentredAxisToIndex(p.y, size.y)};
}

TVector2f MapPointBetweenRefs(const TVector2f& p, const TRefGlobale& refA, const TRefGlobale& refB,
                              const TVector2i& sizeA, const TVector2i& sizeB) {
    return CentredToTopLeft(GlobaleToPixel(PixelToGlobale(TopLeftToCentred(p, sizeA), refA), refB), sizeB);
}

TPixelMapping BuildPixelMapping(const TRefGlobale& refIn, const TVector2i& sizeIn, const TRefGlobale& refOut,
                                const TVector2i& sizeOut, float shift) {
    // Maps from the output frame into the input frame, so the steps lead from output pixels to
    // source positions.
    const auto M = [&](float x, float y) { return MapPointBetweenRefs({x, y}, refOut, refIn, sizeOut, sizeIn); };
    const TVector2f O = M(0, 0);
    TPixelMapping m;
    m.dx = SubVector2f(M(1, 0), O);
    m.dy = SubVector2f(M(0, 1), O);
    // The 0.5 offset makes start the source point of the centre of output pixel (0, 0), not of its
    // corner.
    m.start = SubVector2f(M(0.5f, 0.5f), {shift, shift});
    return m;
}

TVector2f ViewPointToImage(const TVector2f& v, bool flip, float zoomX, float zoomY, float angle, float panX,
                           float panY) {
    // The pan is removed first, then the mirror, then a rotation by -angle, and the zoom is
    // divided out last. At angle = π/2, the view point (1, 0) becomes (0, -1) before the zoom.
    TVector2f q{ToSingle((long double)v.x - panX), ToSingle((long double)v.y - panY)};
    if (flip) q.x = -q.x;
    const long double c = std::cos((long double)angle), s = std::sin((long double)angle);
    TVector2f r{ToSingle(c * q.x + s * q.y), ToSingle(-s * q.x + c * q.y)};
    r.x = ToSingle((long double)r.x / zoomX);
    r.y = ToSingle((long double)r.y / zoomY);
    return r;
}

TRefGlobale DeriveViewRef(const TRefGlobale& ref, bool flip, float zoomX, float zoomY, float angle, float panX,
                          float panY) {
    const auto at = [&](float x, float y) {
        return PixelToGlobale(ViewPointToImage({x, y}, flip, zoomX, zoomY, angle, panX, panY), ref);
    };
    TRefGlobale r;
    // Origine is the patient point shown at the view centre. The unit steps along view x and y
    // give axis vectors whose lengths become the pixel size: zoom 2 on 0.5 mm pixels gives 0.25
    // mm.
    r.Origine = at(0, 0);
    TVector3f ax = SubVector3f(at(1, 0), r.Origine);
    TVector3f ay = SubVector3f(at(0, 1), r.Origine);
    r.PixelSize = {ToSingle(LengthVector3f(ax)), ToSingle(LengthVector3f(ay)), ref.PixelSize.z};
    NormalizeVector3f(ax);
    NormalizeVector3f(ay);
    r.AsseX = ax;
    r.AsseY = ay;
    // AsseZ is copied from ref and not recomputed from the new axes.
    r.AsseZ = ref.AsseZ;
    return r;
}

TRefGlobale ZoomRefGlobale(const TRefGlobale& ref, float zx, float zy, float zz) {
    TRefGlobale r = ref;
    // A zoom of 2 halves each pixel size, so 0.5 mm becomes 0.25 mm.
    r.PixelSize = {ToSingle((long double)ref.PixelSize.x / zx), ToSingle((long double)ref.PixelSize.y / zy),
                   ToSingle((long double)ref.PixelSize.z / zz)};
    return r;
}

} // namespace korva
