#pragma once
// Image planes in patient space, and the three coordinate systems of a matrix:
// top-left pixel coordinates, centred pixel coordinates (the matrix centre is
// (0, 0)) and patient coordinates in millimetres.
#include "imaging/core/geometria.h"

namespace korva {

// The frame of an image plane: Origine is the patient point of the matrix
// centre; AsseX follows a row (increasing column), AsseY a column (increasing
// row); PixelSize is the pixel size along the three axes in millimetres.
struct TRefGlobale {
    TVector3f Origine;
    TVector3f AsseX;
    TVector3f AsseY;
    TVector3f AsseZ;
    TVector3f PixelSize;
    bool operator==(const TRefGlobale&) const = default;
};

// A matrix in its own centred pixel units.
inline constexpr TRefGlobale RefGlobaleIdentity{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};

// Four 2D corners of a source area in top-left pixel coordinates.
using TQudrilatero = float[4][2];

// position: patient point of the centre of the first pixel; rowAxis, colAxis:
// direction cosines of a row and of a column; spacing.x: distance between
// columns, spacing.y: distance between rows. Axes that cannot span a plane
// (zero, parallel or not finite) are replaced by (1,0,0) and (0,1,0), so that a
// bad orientation in a file never turns into NaN frames downstream.
TRefGlobale BuildRefGlobale(int32_t cols, int32_t rows, const TVector3f& position, const TVector3f& rowAxis,
                            const TVector3f& colAxis, const TVector2f& spacing);

TVector3f PixelToGlobale(const TVector2f& p, const TRefGlobale& ref);
// Orthogonal projection onto the plane; inverts PixelToGlobale for orthonormal axes.
TVector2f GlobaleToPixel(const TVector3f& P, const TRefGlobale& ref);

TVector2f TopLeftToCentred(const TVector2f& p, const TVector2i& size);
TVector2f CentredToTopLeft(const TVector2f& p, const TVector2i& size);
// Centre of pixel i in centred coordinates.
TVector2f PixelIndexToCentred(const TVector2i& i, const TVector2i& size);
// The pixel that holds a centred point. Not clamped to the matrix. A point
// exactly on a pixel edge at or right of/below the centre goes to the even
// one of its two pixels (round half to even).
TVector2i CentredToPixelIndex(const TVector2f& p, const TVector2i& size);

// A top-left point of matrix A (placed by refA) to top-left coordinates of matrix B.
TVector2f MapPointBetweenRefs(const TVector2f& p, const TRefGlobale& refA, const TRefGlobale& refB,
                              const TVector2i& sizeA, const TVector2i& sizeB);

// The output-to-source mapping of a resampling, taken as affine: three mapped
// points give the steps along an output row (dx) and down an output column
// (dy); start is the source point of the centre of output pixel (0, 0) less
// shift. Every resampling loop walks the output with these three, so that the
// same frames give the same pixels wherever they are drawn.
struct TPixelMapping {
    TVector2f start;
    TVector2f dx;
    TVector2f dy;
};
TPixelMapping BuildPixelMapping(const TRefGlobale& refIn, const TVector2i& sizeIn, const TRefGlobale& refOut,
                                const TVector2i& sizeOut, float shift);

// A bilinear source position along an axis of n pixels, in pixel-centre
// units (pixel i's centre at i): inside when it lies on the pixels' extent,
// -0.5 <= p < n - 0.5, so that an image drawn at its own spacing covers n
// spacings and not n - 1 (true size on film); there p is held between the
// first and last centres, so the outer halves of the edge pixels repeat them.
inline bool HoldOnPixelExtent(float& p, int32_t n) {
    if (!(p >= -0.5f && p < static_cast<float>(n) - 0.5f)) return false;
    if (p < 0) p = 0;
    if (p > static_cast<float>(n - 1)) p = static_cast<float>(n - 1);
    return true;
}

// A view point (centred on the view) to the centred image point it shows,
// for a view panned by (panX, panY), mirrored when flip, rotated by angle
// (radians) and zoomed by (zoomX, zoomY).
TVector2f ViewPointToImage(const TVector2f& v, bool flip, float zoomX, float zoomY, float angle, float panX,
                           float panY);
// The frame of such a view.
TRefGlobale DeriveViewRef(const TRefGlobale& ref, bool flip, float zoomX, float zoomY, float angle, float panX,
                          float panY);
// A copy of ref with PixelSize divided by (zx, zy, zz).
TRefGlobale ZoomRefGlobale(const TRefGlobale& ref, float zx, float zy, float zz);

} // namespace korva
