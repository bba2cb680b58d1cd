#pragma once
// A system library opened where it is first needed rather than at start-up:
// a viewer that never speaks to an archive does not load, relocate and
// initialise the database and HTTP clients (and their dozens of libraries)
// before its first picture. Found by name as the dynamic linker finds a
// program's own libraries, never from the current folder; kept until the
// process ends.
#include <initializer_list>
#include <string>

namespace korva {

class TSystemLibrary {
public:
    // The first of names that opens; when none does, EKorva with the first
    // name and the loader's reason.
    explicit TSystemLibrary(std::initializer_list<const char*> names);
    TSystemLibrary(const TSystemLibrary&) = delete;
    TSystemLibrary& operator=(const TSystemLibrary&) = delete;

    // The export name as a function of type F; EKorva when the library lacks it.
    template <class F>
    F* Function(const char* name) const {
        return reinterpret_cast<F*>(Symbol(name));
    }
    void* Symbol(const char* name) const;

private:
    void* FHandle = nullptr;
    std::string FName;
};

} // namespace korva
