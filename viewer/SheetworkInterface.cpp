/*
 * Binds the print library by dlopen and drives its composer through the resolved exports. Handle,
 * Entries and LastError are module state: SheetworkLoad fills them and SheetworkUnload clears
 * them. StartSheetwork loads the library and runs its start sequence. ShowSheetwork and
 * SendToSheetwork start it first, then make further export calls. StopSheetwork terminates the
 * library, then unloads it. Each export call goes through Call, which turns a thrown exception
 * into the returned message, and chained calls stop at the first failure.
 */
#include "viewer/SheetworkInterface.h"

#include <dlfcn.h>

#include <exception>

#include "platform/system.h"
#include "viewer/Config.h"

namespace korva {

std::vector<TPrintDicom> PrintersDicom;

namespace {

// A non-null Handle is the only sign that the library is loaded.
void* Handle = nullptr;
TSheetworkEntries Entries;
std::string LastError;

template <class F>
void Bind(F& slot, const char* name) {
    void* p = dlsym(Handle, name);
    if (!p) throw std::runtime_error(msg::FunctionNotFound);
    // dlsym yields void*, so the cast to the function-pointer type is needed to store the export.
    slot = reinterpret_cast<F>(p);
}

// Runs one export; its error becomes the message.
template <class F>
bool Call(std::string& message, F&& f) {
    // Returns false with message set, so a chain joined by && stops at the first failing export.
    try {
        f();
        return true;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = msg::PrintLibraryUnknownError;
    }
    return false;
}

} // namespace

const TSheetworkEntries& SheetworkEntries() { return Entries; }

bool SheetworkIsLoaded() { return Handle != nullptr; }

std::filesystem::path SheetworkDefaultPath() { return ProgramDir() / SheetworkLibraryName; }

const std::string& SheetworkLastError() { return LastError; }

void SheetworkClearEntries() { Entries = {}; }

bool SheetworkLoad(const std::filesystem::path& fileName) {
    // When already loaded, this returns false and LastError keeps its earlier value.
    if (Handle) return false;
    LastError.clear();
    const std::filesystem::path path = fileName.empty() ? SheetworkDefaultPath() : fileName;
    // Only an absolute path: never a search that may include the current folder.
    if (!path.is_absolute()) {
        LastError = msg::PrintLibraryNotAbsolute + path.string();
        return false;
    }
    // Never unmapped, even after dlclose: the library has thread-local storage
    // that every thread's record keeps pointing at, and it registers types and
    // objects with Qt that live as long as the application.
    Handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!Handle) {
        const char* err = dlerror();
        LastError = err ? err : (msg::PrintLibraryCannotLoad + path.string());
        return false;
    }
    // Each missing export throws from Bind, which stops binding at that name.
    try {
        Bind(Entries.SW_Init, "SW_Init");
        Bind(Entries.SW_Terminate, "SW_Terminate");
        Bind(Entries.SW_Show, "SW_Show");
        Bind(Entries.SW_Close, "SW_Close");
        Bind(Entries.SW_SetBounds, "SW_SetBounds");
        Bind(Entries.SW_OpenFileDicom, "SW_OpenFileDicom");
        Bind(Entries.SW_SetParams, "SW_SetParams");
        Bind(Entries.SW_GetInfo, "SW_GetInfo");
        Bind(Entries.SW_AggiornaLang, "SW_AggiornaLang");
        Bind(Entries.SW_ClearPrintersDicom, "SW_ClearPrintersDicom");
        Bind(Entries.SW_AddPrinterDicom, "SW_AddPrinterDicom");
    } catch (const std::exception& e) {
        LastError = e.what();
        // Unloading clears the entries bound so far, so no partial table remains.
        SheetworkUnload();
        return false;
    }
    return true;
}

void SheetworkUnload() {
    if (!Handle) return;
    dlclose(Handle);
    Handle = nullptr;
    SheetworkClearEntries();
}

std::string StartSheetwork(const TSheetworkSetup& setup, const TScreenArea& screen,
                           const std::filesystem::path& fileName) {
    // A start that failed midway leaves the library loaded, so later calls return empty here
    // without rerunning the steps.
    if (SheetworkIsLoaded()) return {};
    if (!SheetworkLoad(fileName)) return LastError;
    std::string message;
    const TSheetworkEntries& e = Entries;
    const std::string& lang = setup.Lang;
    // A copy, so the viewer's identity can be written into it while setup stays const.
    TComposerParams params = setup.Params;
    const std::string langDir = (ProgramDir() / "Lang").string();
    // Example: a 1920x1080 screen at (0,0) gives third 640, so the bounds are x 1280, y 0, width
    // 640, height 540: the right third of the top half.
    const int32_t third = screen.Width / 3;
    Call(message, [&] { e.SW_Init(); }) &&
        Call(message, [&] { e.SW_AggiornaLang(lang.c_str(), langDir.c_str()); }) &&
        Call(message, [&] { e.SW_SetBounds(screen.Left + screen.Width - third, screen.Top, third, screen.Height / 2); }) &&
        Call(message, [&] {
            WriteImplementationIdentity(params);
            e.SW_SetParams(&params);
        }) &&
        Call(message, [&] { e.SW_ClearPrintersDicom(); }) && Call(message, [&] {
            // Printers with an empty name are skipped; colour is passed as 1 or 0.
            for (const TPrintDicom& p : PrintersDicom)
                if (!p.Nome.empty())
                    e.SW_AddPrinterDicom(p.Nome.c_str(), p.Host.c_str(), p.AETitle.c_str(), p.Port,
                                         p.IsColor ? 1 : 0);
        });
    return message;
}

std::string ShowSheetwork(const TSheetworkSetup& setup, const TScreenArea& screen,
                          const std::filesystem::path& fileName) {
    std::string message = StartSheetwork(setup, screen, fileName);
    // Show runs on every call once a start returned no message, including calls after the library
    // is already loaded.
    if (SheetworkIsLoaded() && message.empty()) Call(message, [] { Entries.SW_Show(); });
    return message;
}

std::string SendToSheetwork(const std::string& path, const TSheetworkSetup& setup, const TScreenArea& screen,
                            const std::filesystem::path& fileName, std::optional<TFilmPlace>* placed) {
    // Cleared first, so every early return leaves no placement.
    if (placed) placed->reset();
    std::string message = StartSheetwork(setup, screen, fileName);
    if (!SheetworkActive() || path.empty() || !message.empty()) return message;
    const TSheetworkEntries& e = Entries;
    // The composer says a file it refuses in its own window: only a count
    // that grew tells that the image went in.
    int32_t before = 0;
    // The film position is asked only when placed is given. Example: 3 images before and 4 after
    // means the file was taken, so film and film-image numbers are stored; an unchanged count
    // leaves placed empty.
    if (Call(message, [&] { before = e.SW_GetInfo(SWINFO_IMAGES); }) &&
        Call(message, [&] { e.SW_OpenFileDicom(path.c_str()); }) && placed)
        Call(message, [&] {
            if (e.SW_GetInfo(SWINFO_IMAGES) > before)
                *placed = TFilmPlace{e.SW_GetInfo(SWINFO_FILM), e.SW_GetInfo(SWINFO_FILMIMAGES)};
        });
    return message;
}

bool SheetworkActive() { return SheetworkIsLoaded(); }

void StopSheetwork() {
    if (!SheetworkIsLoaded()) return;
    std::string ignored;
    // An error from SW_Terminate is dropped, and the library is unloaded regardless.
    Call(ignored, [] { Entries.SW_Terminate(); });
    SheetworkUnload();
}

} // namespace korva
