#pragma once
// The C interface of libSheetwork.so, the print library's film composer: the
// types of its eleven exports and their names, for the library that defines
// them and the hosts that load it by name.
//
// Strings are zero-terminated 8-bit strings in the system code page (UTF-8
// here), copied by the library. The window must exist (SW_Init) before any
// other export is called, and every call comes from the host's GUI thread,
// which runs the Qt application. Errors inside an export leave it as a C++
// exception derived from std::exception, for the host to show.
#include <cstdint>

#include "print/params/ComposerParams.h"

extern "C" {
using SW_Init_fn = void (*)();
using SW_Terminate_fn = void (*)();
using SW_Show_fn = void (*)();
using SW_Close_fn = void (*)();
using SW_SetBounds_fn = void (*)(int32_t Left, int32_t Top, int32_t Width, int32_t Height);
using SW_OpenFileDicom_fn = void (*)(const char* pathName);
using SW_SetParams_fn = void (*)(const korva::TComposerParams* params);
using SW_GetInfo_fn = int32_t (*)(int32_t code);
using SW_AggiornaLang_fn = void (*)(const char* language, const char* langDir);
using SW_ClearPrintersDicom_fn = void (*)();
using SW_AddPrinterDicom_fn = void (*)(const char* Nome, const char* host, const char* AETitle, int32_t port,
                                       uint8_t IsColor);
}

namespace korva {

// The exports in the order a host resolves them.
inline constexpr const char* SheetworkExportNames[] = {
    "SW_Init",         "SW_Terminate", "SW_Show",   "SW_Close",         "SW_SetBounds",          "SW_OpenFileDicom",
    "SW_SetParams",    "SW_GetInfo",   "SW_AggiornaLang", "SW_ClearPrintersDicom", "SW_AddPrinterDicom",
};

// The library's file name.
inline constexpr char SheetworkLibraryName[] = "libSheetwork.so";

// SW_GetInfo codes.
enum : int32_t {
    SWINFO_COUNTX = 1,
    SWINFO_COUNTY = 2,
    SWINFO_TYPEVIEW = 3,
    SWINFO_VIEWZOOM = 4,
    SWINFO_ISVERTICAL = 5,
    SWINFO_IDFILMSIZE = 6,
    SWINFO_OVERLAY = 7,
    SWINFO_LEFT = 8,
    SWINFO_TOP = 9,
    SWINFO_WIDTH = 10,
    SWINFO_HEIGHT = 11,
    // The current film, counted from 1: the one the last file opened went to.
    SWINFO_FILM = 12,
    // The images on the current film, and on all films.
    SWINFO_FILMIMAGES = 13,
    SWINFO_IMAGES = 14,
};

} // namespace korva
