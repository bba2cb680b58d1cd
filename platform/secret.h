#pragma once
// Secrets in memory (passwords): overwritten before their storage goes back.
#include <string>

namespace korva {

// Overwrites a secret's bytes, then empties it and releases its storage.
void WipeString(std::string& s);

} // namespace korva
