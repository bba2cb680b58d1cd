#pragma once
// Helpers shared inside the schema target.
#include <string_view>
#include <vector>

namespace korva::modellang::detail {

// The first item whose Name equals name (exact), or nullptr.
template <class T>
const T* FindByName(const std::vector<T>& items, std::string_view name) {
    for (const T& it : items)
        if (it.Name == name) return &it;
    return nullptr;
}

} // namespace korva::modellang::detail
