#pragma once
// Small matrices for the numeric-core tests: built from a list of values,
// read back as a vector, and the message of what a call raises.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/core/matrixes.h"
#include "platform/error.h"
#include "testsupport/korva_test.h"

namespace korva::test {

// Matrices are not movable: fixtures are built by constructors.
template <class T>
struct Mat2 : TMatrice2D {
    Mat2() = default;
    Mat2(int32_t sx, int32_t sy, const std::vector<T>& v) {
        SetDims(CodeOf<T>, sx, sy);
        for (int32_t i = 0; i < Count() && i < static_cast<int32_t>(v.size()); ++i) Data<T>()[i] = v[size_t(i)];
    }
};

template <class T>
struct Mat1 : TMatrice1D {
    Mat1() = default;
    explicit Mat1(const std::vector<T>& v) {
        SetDims(CodeOf<T>, static_cast<int32_t>(v.size()));
        for (int32_t i = 0; i < Count(); ++i) Data<T>()[i] = v[size_t(i)];
    }
};

template <class T>
std::vector<T> Values(const TMatrice& m) {
    return std::vector<T>(m.Data<T>(), m.Data<T>() + m.Count());
}

inline std::string Raised(const std::function<void()>& f) { return ErrorMessage<EKorva>(f, ""); }

} // namespace korva::test
