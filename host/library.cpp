#include "host/library.h"

#include "host/file.h"

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <vector>

namespace host {

namespace {
std::string last_error(const char* fallback) {
    const char* text = ::dlerror();
    return text ? text : fallback;
}
// The loader maps segments without checking them against the file's size: touching a page past the end
// of a truncated file then kills the process with SIGBUS. So the headers are checked first. Empty when
// the file is a 64-bit x86-64 shared object whose loadable segments all lie inside it, or cannot be
// opened at all (the loader then says why).
std::string check_shared_object(const std::filesystem::path& path) {
    int fd = -1;
    if (int e = open_for_read(path, fd)) // the loader's own text names a file that cannot be opened
        return e == not_regular_file ? path.string() + ": not a regular file" : std::string();
    std::string problem;
    std::uint64_t size = 0;
    Elf64_Ehdr header{};
    auto read_exactly = [&](void* dest, std::size_t count, std::uint64_t offset) {
        IoResult r = read_at(fd, dest, count, offset);
        return r.error == 0 && r.bytes == count;
    };
    if (file_size(fd, size) != 0 || size < sizeof header || !read_exactly(&header, sizeof header, 0) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_type != ET_DYN || header.e_machine != EM_X86_64 ||
        header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0) {
        problem = "not a 64-bit x86-64 shared object";
    } else if (header.e_phoff > size ||
               std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr) > size - header.e_phoff) {
        problem = "the file is truncated (its program headers lie beyond its end)";
    } else {
        std::vector<Elf64_Phdr> segments(header.e_phnum);
        if (!read_exactly(segments.data(), segments.size() * sizeof(Elf64_Phdr), header.e_phoff))
            problem = "the file cannot be read";
        for (const Elf64_Phdr& s : segments)
            if (problem.empty() && s.p_type == PT_LOAD &&
                (s.p_offset > size || s.p_filesz > size - s.p_offset))
                problem = "the file is truncated (a loadable segment lies beyond its end)";
    }
    close_file(fd);
    return problem.empty() ? problem : path.string() + ": " + problem;
}

} // namespace

void* load_library(const std::filesystem::path& path, std::string& error) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) {
        error = ec.message();
        return nullptr;
    }
    error = check_shared_object(absolute);
    if (!error.empty())
        return nullptr;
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
