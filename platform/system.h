#pragma once
// Small operating-system services: error texts, the program's folder, drives.
#include <filesystem>
#include <string>

namespace korva {

// The system's message text for an error number (strerror_r).
std::string LastErrorText(int err);
// The text for the calling thread's last error (errno).
std::string LastErrorText();

// The folder of the running program, from /proc/self/exe.
std::filesystem::path ProgramDir();

} // namespace korva

namespace korva {

// Drive letters do not exist here: the first fixed drive is always '\0', which
// tells callers to apply their own default.
char FixedDriveLetter();

} // namespace korva
