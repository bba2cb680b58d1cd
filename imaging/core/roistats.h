#pragma once
// Mean, standard deviation, minimum and maximum of the stored pixel values
// inside a rectangle, an ellipse or a circle, in pixel-index coordinates of the
// matrix (pixel (x, y) is the point (x, y)). Pixels of the region that fall
// outside the matrix count with outVal. Only the code types INT8..FLOAT64 are
// measured.
//
// minVal starts at +1.7E308 and maxVal at -1.7E308; sd is the population
// standard deviation from the two sums, its variance clamped at 0 so that
// rounding never makes it NaN. Each returns the number of pixels counted: 0
// means the region holds no pixel (media and sd are then NaN and the callers
// leave the figures out).
#include <cstdint>

#include "imaging/core/matrixes.h"
#include "platform/geometry.h"

namespace korva {

// R inclusive: columns Left..Right, rows Top..Bottom. A rectangle entirely
// outside gives media = minVal = maxVal = outVal and sd 0.
int64_t GetRoiRectangle(const TMatrice2D& M, const TRect& R, double& media, double& sd, double& minVal,
                        double& maxVal, double outVal);
// The ellipse inscribed in R (border included).
int64_t GetRoiEclisse(const TMatrice2D& M, const TRect& R, double& media, double& sd, double& minVal,
                      double& maxVal, double outVal);
// The same ellipse, only its pixels inside M counted: the work is bounded by
// M's size however far R reaches (0 when none is inside).
int64_t GetRoiEclisseInside(const TMatrice2D& M, const TRect& R, double& media, double& sd, double& minVal,
                            double& maxVal);
// The circle of centre C and radius R (squared distance strictly below R^2).
int64_t GetRoiCircle(const TMatrice2D& M, const TPoint& C, float R, double& media, double& sd, double& minVal,
                     double& maxVal, double outVal);

} // namespace korva
