// The C entry points of libxkorvau.so; the version script keeps every other
// symbol of ours out of the dynamic table.
#include "transcoder/xkorvau.h"

#include "transcoder/jpegtranscoder.h"

#define KORVA_EXPORT __attribute__((visibility("default")))

extern "C" KORVA_EXPORT int encode_jpeg(const char* filein, const char* fileout, int outsyntax, int quality,
                                        int IsMetafile)
{
    return korva::EncodeJpeg(filein, fileout, outsyntax, quality, IsMetafile);
}

extern "C" KORVA_EXPORT int decode_jpeg(const char* filein, const char* fileout, int outsyntax, int IsMetafile)
{
    return korva::DecodeJpeg(filein, fileout, outsyntax, IsMetafile);
}

extern "C" KORVA_EXPORT void set_log_jpeg(korva_log_jpeg_fn fn, void* user)
{
    korva::SetLogJpeg(fn, user);
}
