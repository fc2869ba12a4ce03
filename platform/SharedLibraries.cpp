// The loader's own answers (dladdr, dlopen without loading, dlsym), asked of a library already loaded.
#include "platform/SharedLibraries.h"

#include <dlfcn.h>

namespace {

const void *addressOf(void (*function)())
{
    return reinterpret_cast<const void *>(function);
}

} // namespace

std::optional<bool> libraryOfExports(void (*function)(), const char *name)
{
    Dl_info holder{};
    Dl_info program{};
    if (dladdr(addressOf(function), &holder) == 0 || holder.dli_fname == nullptr) return std::nullopt;
    // A static link: the program's own symbols are not that library's.
    if (dladdr(addressOf(reinterpret_cast<void (*)()>(&libraryOfExports)), &program) != 0 &&
        program.dli_fbase == holder.dli_fbase)
        return std::nullopt;
    // RTLD_NOLOAD hands back the library already loaded, never a second copy; the handle's scope is the
    // library and what it depends on, so a symbol of another library does not count.
    void *library = dlopen(holder.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr) return std::nullopt;
    const bool exported = dlsym(library, name) != nullptr;
    dlclose(library);
    return exported;
}

bool inOneLoadedObject(void (*first)(), void (*second)())
{
    Dl_info one{};
    Dl_info other{};
    return dladdr(addressOf(first), &one) != 0 && dladdr(addressOf(second), &other) != 0 &&
           one.dli_fbase == other.dli_fbase;
}
