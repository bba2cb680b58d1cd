#pragma once
// Transfers between a pixel map and the frame buffer of the OpenGL context
// current on the calling thread (MsgContextGLMissing when none is). A block at
// (X, Y) covers frame-buffer rows Y to Y + Height - 1 (OpenGL's window
// coordinates, counted from the bottom); it stands upright, as the map does on
// a surface: map row 0 is the block's top row, Y + Height - 1, and the map's
// last row is row Y. A pending error is discarded first; an error of the
// transfer raises "Errore <function name>: <number>".
#include <cstdint>

#include "display/mappa.h"

namespace korva {

// A Width x Height block of the frame buffer at (X, Y) into the map's pixels,
// as unsigned bytes in BGRA order (so the words read as A<<24 | R<<16 | G<<8 | B)
// or in RGBA order (red and blue exchanged).
void ReadPixelsFromGL_ARGB(TMappa& mappa, int32_t X = 0, int32_t Y = 0);
void ReadPixelsFromGL_ABGR(TMappa& mappa, int32_t X = 0, int32_t Y = 0);

// Draws the map's pixels, read as BGRA or RGBA unsigned bytes, as the block at
// window position (X, Y), upright: the raster position is (X, Y) taken to the
// normalised device coordinates of the current viewport, so with identity
// model-view and projection matrices the block lands at (X, Y). A position
// outside the viewport, or an empty viewport, draws nothing.
void WritePixelsToGL_BGRA(const TMappa& mappa, int32_t X = 0, int32_t Y = 0);
void WritePixelsToGL_RGBA(const TMappa& mappa, int32_t X = 0, int32_t Y = 0);

} // namespace korva
