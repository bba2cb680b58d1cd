#include "imaging/core/geometria.h"

#include <cstdio>
#include <cstdlib>

#include "imaging/core/ImagingCoreMessages.h"
#include "platform/error.h"

namespace korva {

namespace {

uint16_t X87ControlWord() {
    uint16_t cw = 0;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

} // namespace

// Runs before main in every program that links the numeric core: the library
// makes every program that links it reference this object (see its build
// file), so that a program using none of its functions keeps the check too.
extern "C" const bool korva_float_environment_checked = [] {
    if (!FloatEnvironmentIsStandard()) {
        std::fprintf(stderr,
                     "korva: the floating-point environment is not the standard one "
                     "(MXCSR %08x, x87 control word %04x); numeric results would differ\n",
                     _mm_getcsr(), X87ControlWord());
        std::abort();
    }
    return true;
}();

bool FloatEnvironmentIsStandard() {
    // MXCSR: exception masks (bits 7-12) all set, rounding (13-14) nearest,
    // FZ (15) and DAZ (6) clear.
    const uint32_t csr = _mm_getcsr();
    const bool sseOk = (csr & 0x1F80u) == 0x1F80u && (csr & 0x6000u) == 0 && (csr & 0x8040u) == 0;
    // x87: exception masks (bits 0-5) set, precision (8-9) 64-bit, rounding (10-11) nearest.
    const uint16_t cw = X87ControlWord();
    const bool x87Ok = (cw & 0x3Fu) == 0x3Fu && (cw & 0x300u) == 0x300u && (cw & 0xC00u) == 0;
    return sseOk && x87Ok;
}

void CheckFloatEnvironment() {
    if (!FloatEnvironmentIsStandard())
        throw EKorva(msg::FloatEnvironment);
}

void NormalizeVector2f(TVector2f& v) {
    const float r = ToSingle(1.0L / LengthVector2f(v));
    v.x = ToSingle((long double)v.x * r);
    v.y = ToSingle((long double)v.y * r);
}

void NormalizeVector3f(TVector3f& v) {
    const long double r = 1.0L / std::sqrt(DotVector3f(v, v));
    v.x = ToSingle(v.x * r);
    v.y = ToSingle(v.y * r);
    v.z = ToSingle(v.z * r);
}

long double IntPowerSingle(float x, int32_t n) {
    uint32_t m = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    long double result = 1.0L;
    long double base = x;
    while (m != 0) {
        if (m & 1u) result *= base;
        m >>= 1;
        if (m != 0) base *= base;
    }
    return n < 0 ? 1.0L / result : result;
}

} // namespace korva
