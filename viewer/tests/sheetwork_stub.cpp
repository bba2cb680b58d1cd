// A stand-in for libSheetwork.so that records the calls it gets
// (sheetwork_stub_log). Built once whole and once without SW_AddPrinterDicom
// (KORVA_STUB_PARTIAL), as a library a host must refuse.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "print/params/SheetworkApi.h"

namespace {
// Every stub call appends to this one string in call order, so a test reads the whole sequence
// through sheetwork_stub_log.
std::string Log;
// Each entry ends with a semicolon: Init then Show reads back as "Init;Show;".
void Add(const std::string& s) { Log += s + ";"; }
} // namespace

// Exports each entry point by name, so a host can find it even when symbols are hidden by default.
#define STUB_EXPORT __attribute__((visibility("default")))

extern "C" {
// The pointer may be invalidated by the next call that appends to Log.
STUB_EXPORT const char* sheetwork_stub_log() { return Log.c_str(); }
STUB_EXPORT void SW_Init() { Add("Init"); }
STUB_EXPORT void SW_Terminate() { Add("Terminate"); }
STUB_EXPORT void SW_Show() { Add("Show"); }
STUB_EXPORT void SW_Close() { Add("Close"); }
STUB_EXPORT void SW_SetBounds(int32_t l, int32_t t, int32_t w, int32_t h) {
    Add("SetBounds " + std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(w) + "," + std::to_string(h));
}
STUB_EXPORT void SW_OpenFileDicom(const char* path) {
    // Only the path "/bad" throws, and it is not logged.
    if (std::string(path) == "/bad") throw std::runtime_error("File is not exsist");
    Add(std::string("Open ") + path);
}
STUB_EXPORT void SW_SetParams(const korva::TComposerParams* p) { Add("SetParams " + p->ImplementationVersionName.Get()); }
STUB_EXPORT int32_t SW_GetInfo(int32_t) { return 0; }
STUB_EXPORT void SW_AggiornaLang(const char*, const char*) { Add("Lang"); }
STUB_EXPORT void SW_ClearPrintersDicom() { Add("ClearPrinters"); }
#ifndef KORVA_STUB_PARTIAL
// Only the name and port are logged, for example "AddPrinter PACS:104;".
STUB_EXPORT void SW_AddPrinterDicom(const char* nome, const char*, const char*, int32_t port, uint8_t) {
    Add(std::string("AddPrinter ") + nome + ":" + std::to_string(port));
}
#endif
}
