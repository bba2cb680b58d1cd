#pragma once
// Connects the viewer's print requests (browser command, viewer window's
// print button, an image's Print) to the print library's binding.
#include <filesystem>

class QWidget;

namespace korva {

// Installs the binding's functions as the composer requests. library: the
// library file (empty: libSheetwork.so beside the program). Messages of a
// missing or broken library go to a message box over parent (stderr when the
// run is unattended).
void InstallSheetworkRequests(QWidget* parent, const std::filesystem::path& library = {}, bool unattended = false);

} // namespace korva
