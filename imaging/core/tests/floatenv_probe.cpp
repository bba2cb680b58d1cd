// A program that links the numeric core and calls none of its functions. Its
// own start-up code (this object comes first in the link, so it runs first)
// switches to rounding upwards, which the numeric core's start-up check must
// refuse: the program then stops before main.
#include <xmmintrin.h>

namespace {
[[maybe_unused]] const bool kRoundUp = [] {
    _MM_SET_ROUNDING_MODE(_MM_ROUND_UP);
    return true;
}();
} // namespace

int main() { return 0; }
