#pragma once
// Spatial filters of 2D matrices: square kernels, a fixed 3 x 3 kernel,
// separable symmetric kernels and a separable Gaussian blur whose cost does
// not grow with the standard deviation; plus the quadrant swap that centres a
// frequency spectrum.
//
// Every output pixel is written. Kernels are correlations (entry 0 weighs the
// top-left neighbour); the square kernels copy the pixels they cannot reach
// from the input, the separable filters extend each line by repeating its
// first and last value. The output may be the input matrix.
#include <array>
#include <cstdint>
#include <vector>

#include "imaging/core/matrixes.h"

namespace korva {

// A square kernel of dim x dim weights, row by row.
using TKernel = std::vector<double>;
// A 3 x 3 kernel, row by row.
using TKernel_3x3 = std::array<double, 9>;
// One line of a separable kernel (full, odd length).
using TKernelFloat = std::vector<float>;

// outMat = M filtered with the kernel, in M's code type (INT8..FLOAT64;
// other code types raise "Tipo non previsto"). The pixels closer than
// (dim - 1)/2 to an edge are copied from M. Integer results round half to even
// and saturate. The kernel must have dim*dim entries ("Dimensione kernel non
// compatibile con dim") and dim must be odd ("dim è pari").
void Convolution(const TMatrice2D& M, TMatrice2D& outMat, const TKernel& kernel, uint8_t dim);
// The same into FLOAT32, the sums not rounded; the edge pixels are M's values.
void ConvolFloat32(const TMatrice2D& M, TMatrice2D& outMat, const TKernel& kernel, uint8_t dim);
// 3 x 3 in M's code type (INT8..FLOAT64); the one-pixel frame is set to 0.
void Convolution(const TMatrice2D& M, TMatrice2D& outMat, const TKernel_3x3& kernel);

// A FLOAT32 matrix filtered along its rows with kernel_row, then along its
// columns with Kernel_col, each taken as symmetric (its centre and right half
// are read). Raises, in this order, "Kernel_col e kernel_row con lunghezze
// diverse", "Kernel a lunghezza pari" and "Tipo matrice non è float32".
void ConvolutionSym(const TMatrice2D& M, TMatrice2D& outMat, const TKernelFloat& Kernel_col,
                    const TKernelFloat& kernel_row);

// A FLOAT32 matrix ("Tipo matrice non è float32") blurred with Gaussians of
// standard deviations sx along rows and sy along columns, in pixels; a
// direction whose deviation is not positive is left alone. The kernel is cut
// where it falls below accuracy times its peak. Deviations above 8.5 filter a
// line downscaled by about sd/4 and upscale it with a cubic spline, so the
// cost per pixel stays flat.
void blurGaussian(const TMatrice2D& M, TMatrice2D& outMat, double sx, double sy, double accuracy);

// A symmetric kernel by its centre and one side: k[0] the centre weight, k[j]
// the weight at distance j, s[j] the weight farther than j on one side.
struct THalfKernel {
    std::vector<float> k, s;
    int32_t Radius() const { return static_cast<int32_t>(k.size()); }
};
// The normalised Gaussian half kernel of standard deviation sd, cut where it
// falls below accuracy times its peak and to at most max(maxRadius, 50)
// entries, its tail bent to reach 0 smoothly.
THalfKernel MakeGaussianKernel(double sd, double accuracy, int32_t maxRadius);

// outMat = M with element (x, y) moved to ((x + SizeX / 2) % SizeX,
// (y + SizeY / 2) % SizeY): the zero frequency of a spectrum to the centre.
void freqTrasla(const TMatrice2D& M, TMatrice2D& outMat);
void freqTrasla(const TMatrice1D& M, TMatrice1D& outMat);

} // namespace korva
