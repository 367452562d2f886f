#include "platform/system/shared_library.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <vector>

namespace Sys {

namespace {

// The file in the first folder of the program's own search path (its run path, $ORIGIN
// expanded, and the system's folders) that holds it; empty when none does. dlopen would search
// the run path of the code that calls it, which is the program's own, but a tool that wraps
// dlopen (a sanitizer's runtime) makes itself the caller; so the path is searched here.
std::string FindOnProgramPath(const std::string& name) {
    void* program = ::dlopen(nullptr, RTLD_NOW);
    if (program == nullptr) return {};
    Dl_serinfo size{};
    std::string found;
    if (::dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        std::vector<unsigned char> bytes(size.dls_size);
        auto* info = reinterpret_cast<Dl_serinfo*>(bytes.data());
        *info = size;
        if (::dlinfo(program, RTLD_DI_SERINFO, info) == 0) {
            for (unsigned i = 0; i < info->dls_cnt && found.empty(); ++i) {
                const char* folder = info->dls_serpath[i].dls_name;
                if (folder == nullptr || *folder == '\0') continue;
                std::string path = std::string(folder) + "/" + name;
                if (::access(path.c_str(), F_OK) == 0) found = std::move(path);
            }
        }
    }
    ::dlclose(program);
    return found;
}

// The loader's reason for the last failure of this thread, or `fallback` when it gave none.
std::string LoaderReason(const char* fallback) {
    const char* why = ::dlerror();
    return why != nullptr ? why : fallback;
}

}  // namespace

std::unique_ptr<SharedLibrary> SharedLibrary::Load(std::string_view file, std::string& error) {
    std::string name(file);
    if (name.empty()) {
        error = "no library was named";
        return nullptr;
    }
    // A bare name is looked for on the program's path first, then as the loader finds it alone
    // (its cache of the system's libraries).
    std::string path = name.find('/') == std::string::npos ? FindOnProgramPath(name) : name;
    if (path.empty()) path = name;
    ::dlerror();
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        error = "the library " + name + " could not be loaded: " + LoaderReason("no reason given");
        return nullptr;
    }
    return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle, std::move(name)));
}

void* SharedLibrary::Find(const char* symbol, std::string& error) const {
    ::dlerror();
    void* address = ::dlsym(handle_, symbol);
    if (address == nullptr) {
        error = "the library " + file_ + " has no " + symbol + ": " +
                LoaderReason("the symbol is null");
    }
    return address;
}

}  // namespace Sys
