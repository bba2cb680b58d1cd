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

// A folder of the user's (XDG base directories): the variable xdgVariable
// when it holds an absolute path (a relative one is ignored), else the home
// folder ($HOME, else the user's entry in the password database) followed by
// homeSubfolder. Always absolute; raises EKorva when there is no home folder.
// UserFolder("XDG_DATA_HOME", ".local/share"), ("XDG_CONFIG_HOME", ".config").
std::filesystem::path UserFolder(const char* xdgVariable, const char* homeSubfolder);

} // namespace korva

namespace korva {

// Drive letters do not exist here: the first fixed drive is always '\0', which
// tells callers to apply their own default.
char FixedDriveLetter();

} // namespace korva
