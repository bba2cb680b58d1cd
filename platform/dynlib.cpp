/*
 * Opens the first library of a list that the dynamic loader accepts and looks up its exports by
 * name. Raises EKorva when nothing opens or an export is missing.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>

#include "platform/PlatformMessages.h"
#include "platform/error.h"

namespace korva {

TSystemLibrary::TSystemLibrary(std::initializer_list<const char*> names) {
    std::string reason;
    for (const char* name : names) {
        // Never closed: such libraries keep threads, thread-local storage and
        // exit handlers of their own.
        FHandle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (FHandle) {
            FName = name;
            return;
        }
        // Only the first failure's reason is kept, to match the first name in the message.
        if (reason.empty()) {
            const char* err = ::dlerror();
            reason = err ? err : name;
        }
    }
    throw EKorva(msg::CannotLoadLibrary + std::string(names.size() ? *names.begin() : "") + ": " + reason);
}

void* TSystemLibrary::Symbol(const char* name) const {
    ::dlerror();
    void* p = ::dlsym(FHandle, name);
    if (!p) throw EKorva(msg::FunctionPrefix + std::string(name) + msg::FunctionNotFoundIn + FName);
    return p;
}

} // namespace korva
