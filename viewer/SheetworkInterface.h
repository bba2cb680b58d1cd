#pragma once
// The viewer's binding to the print library libSheetwork.so: loaded with
// dlopen by absolute path on the first print request, its eleven exports
// resolved by name, started once with the language, the window bounds, the
// parameter record and the DICOM printers, and unloaded at the end.
//
// GUI thread only. The library runs its windows in the viewer's Qt
// application, which must exist before the first request.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "print/params/SheetworkApi.h"
#include "viewer/ComposerRequests.h"
#include "viewer/ViewerMessages.h"

namespace korva {

// A DICOM printer the viewer hands to the composer.
struct TPrintDicom {
    std::string Nome;
    std::string Host;
    std::string AETitle;
    int32_t Port = 0;
    bool IsColor = true;
};
// Nothing fills it yet: the composer starts with an empty printer list.
extern std::vector<TPrintDicom> PrintersDicom;

// The resolved exports; all null while the library is not loaded.
struct TSheetworkEntries {
    SW_Init_fn SW_Init = nullptr;
    SW_Terminate_fn SW_Terminate = nullptr;
    SW_Show_fn SW_Show = nullptr;
    SW_Close_fn SW_Close = nullptr;
    SW_SetBounds_fn SW_SetBounds = nullptr;
    SW_OpenFileDicom_fn SW_OpenFileDicom = nullptr;
    SW_SetParams_fn SW_SetParams = nullptr;
    SW_GetInfo_fn SW_GetInfo = nullptr;
    SW_AggiornaLang_fn SW_AggiornaLang = nullptr;
    SW_ClearPrintersDicom_fn SW_ClearPrintersDicom = nullptr;
    SW_AddPrinterDicom_fn SW_AddPrinterDicom = nullptr;
};
const TSheetworkEntries& SheetworkEntries();

bool SheetworkIsLoaded();
// Loads and binds the library at fileName (an absolute path; empty: the
// default beside the program). False when it was already loaded, or when it
// cannot be loaded or lacks an export: then nothing stays loaded and
// SheetworkLastError() says why ("function non found" for a missing export).
bool SheetworkLoad(const std::filesystem::path& fileName = {});
void SheetworkClearEntries();
void SheetworkUnload();
const std::string& SheetworkLastError();
// libSheetwork.so in the program's folder.
std::filesystem::path SheetworkDefaultPath();

// The first screen of the desktop, for the composer's first bounds.
struct TScreenArea {
    int32_t Left = 0, Top = 0, Width = 1024, Height = 768;
};

// What the library is started with, from the caller's settings.
struct TSheetworkSetup {
    std::string Lang;  // the language name, as LANG gives it
    TComposerParams Params{};
};

// Loads and starts the library on the first call (a later call does
// nothing): setup's language, the right third of the top half of the screen,
// setup's parameter record with the viewer's identity, the printer list. An
// error of the start skips its remaining steps; the library stays loaded.
// Returns the message for the user, empty when all went well.
std::string StartSheetwork(const TSheetworkSetup& setup, const TScreenArea& screen,
                           const std::filesystem::path& fileName = {});
// StartSheetwork, then the composer window.
std::string ShowSheetwork(const TSheetworkSetup& setup, const TScreenArea& screen,
                          const std::filesystem::path& fileName = {});
// StartSheetwork, then the file into the composer (when loaded and the path
// is not empty).
// placed, when given, gets where the file went: none when the composer took no image.
std::string SendToSheetwork(const std::string& path, const TSheetworkSetup& setup, const TScreenArea& screen,
                            const std::filesystem::path& fileName = {}, std::optional<TFilmPlace>* placed = nullptr);
bool SheetworkActive();
// Terminates and unloads the library when loaded.
void StopSheetwork();

} // namespace korva
