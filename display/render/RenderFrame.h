#pragma once
// One frame of a DICOM image drawn into a pixel map of a requested size: the
// frame is fitted whole with its pixel aspect kept (row spacing over column
// spacing) and centred, windowed to grey (or taken as colour), inverted for
// MONOCHROME1, and its overlay planes are drawn white on top. The padding
// around the picture shows black.
//
// Stored values are used as they are stored (masked to their high bit, never
// shifted), so a window given in stored or rescaled units applies unchanged;
// colour images are drawn from bytes (ReadFrameForDrawing).
#include <cstdint>

#include "imaging/dicom/DicomRecords.h"
#include "display/mappa.h"
#include "display/render/DisplayRenderMessages.h"
#include "imaging/core/matrixes.h"
#include "platform/stream.h"

namespace korva {

bool IsMonochrome1(const TRecImagePixel& ip);
bool IsMonochrome2(const TRecImagePixel& ip);
bool IsRGBImage(const TRecImagePixel& ip);
// RGB, YBR_FULL, YBR_FULL_422 and PALETTE COLOR: drawn as RGB bytes.
bool IsColourImage(const TRecImagePixel& ip);
// MONOCHROME1, MONOCHROME2 or a colour image: the interpretations that are drawn.
bool IsDrawnPhotometric(const TRecImagePixel& ip);

// "Photometric Interpretation non disegnabile" for the others.
void CheckDrawnPhotometric(const TRecImagePixel& ip);

// Frame `frame` as it is drawn: monochrome values as stored; a colour image
// as a UINT8 matrix of three bytes a pixel (R, G, B): RGB samples brought to
// 8 bits once (their top 8 stored bits), YBR_FULL and YBR_FULL_422 converted
// to RGB as the standard defines them, PALETTE COLOR through its three
// tables (16-bit entries give their high byte). Raises what reading raises.
void ReadFrameForDrawing(TStream& stream, TMatrice2D& M, const TRecImagePixel& ip, int32_t frame);

// The overlay planes of ip burnt into a UINT8 mask of the image's size (255
// marks a pixel whatever the photometric interpretation).
void OverlayMask(TStream& stream, const TRecImagePixel& ip, TMatrice2D& mask);

// The window that spans the stored values of M (only where mask is set, when
// a mask is given), in rescaled units: level the middle of the smallest and
// largest value, width their distance, at least 1. False, and nothing set,
// when M holds no value to span. Previews, printed thumbnails and panels
// without a stored window take their window from here.
bool WindowOfPixels(const TMatrice2D& M, const TMatrice2D* mask, float slope, float intercept, double& width,
                    double& level);

// Every pixel of map where inside (UINT8 of the map's size, 0 outside the
// image) is 0 = colour: the surround, whatever the window made of it.
void FillOutsideImage(TMappa& map, const TMatrice2D& inside, uint32_t colour);

// Frame `frame` drawn into map (resized to W x H). A window that leaves the
// picture nearly black (under 1% of its pixels at grey 16 or more), or a
// stored width below 1 (no window), is replaced by one spanning the
// picture's own values, the padding not counted. Raises what reading
// raises, and CheckDrawnPhotometric's message.
void RenderFrameToMappa(TStream& stream, const TRecImagePixel& ip, int32_t W, int32_t H, int32_t frame, TMappa& map);

// The colour of a picture that could not be drawn (blue).
inline constexpr uint32_t RenderErrorColor = 0x000000FF;

// A picture of no pixels cannot be written as a BMP that readers load.
inline constexpr const char* MsgPreviewSize = msg::PreviewSize;
// MsgPreviewSize unless both sides are at least 1.
void CheckPreviewSize(int32_t W, int32_t H);

// The frame drawn at W x H and written into outStream (emptied first) as a
// BMP file. False, with a picture of RenderErrorColor, when it could not be
// drawn; only allocating the picture (MsgPreviewSize for a side below 1) and
// writing the BMP raise.
bool RenderFrameToBitmap(TStream& stream, const TRecImagePixel& rec, int32_t AWidth, int32_t AHeight,
                         TStream& outStream, int32_t frame);

} // namespace korva
