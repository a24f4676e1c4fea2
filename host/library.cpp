#include "host/library.h"

#include <dlfcn.h>

namespace host {

namespace {
std::string last_error(const char* fallback) {
    const char* text = ::dlerror();
    return text ? text : fallback;
}
} // namespace

void* load_library(const std::filesystem::path& path, std::string& error) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) {
        error = ec.message();
        return nullptr;
    }
    ::dlerror();
    void* handle = ::dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        error = last_error("the library could not be loaded");
    return handle;
}

void* library_symbol(void* library, const char* name, std::string& error) {
    ::dlerror();
    void* address = ::dlsym(library, name);
    if (!address)
        error = last_error("the symbol is null");
    return address;
}

} // namespace host
