#pragma once
// Re-encoding of DICOM files into JPEG transfer syntaxes and back, over DCMTK.
// The C exports of libxkorvau.so forward here; results are those of xkorvau.h.

#include "transcoder/xkorvau.h"

namespace korva {

// Implementation Version Name (0002,0013) of the files the transcoder writes.
inline constexpr char kTranscoderVersionName[] = "KORTOOL";

// Both calls are serialised process-wide: DCMTK's codec list is global and every
// call registers and removes the codecs it needs. They never throw.
int EncodeJpeg(const char* filein, const char* fileout, int outsyntax, int quality, int isMetafile) noexcept;
int DecodeJpeg(const char* filein, const char* fileout, int outsyntax, int isMetafile) noexcept;
// The host's function for DCMTK's log lines (set_log_jpeg of xkorvau.h).
void SetLogJpeg(korva_log_jpeg_fn fn, void* user) noexcept;

} // namespace korva
