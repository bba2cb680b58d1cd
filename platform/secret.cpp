#include "platform/secret.h"

namespace korva {

void WipeString(std::string& s) {
    // volatile: the stores must happen although the bytes are never read again.
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
    s.shrink_to_fit();
}

} // namespace korva
