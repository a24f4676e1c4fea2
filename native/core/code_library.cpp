/*
 * Loads a package of translated code as a shared library and decides whether it fits this runtime
 * and the game's program file. Both entry points fetch the code table by its symbol and put it
 * through the same tests: format, context layout, then the program's SHA-256. load_code_library
 * also puts the table into use and calls fail on a mismatch, while check_package only prints a
 * verdict and returns a status.
 */
#include "native/core/code_library.h"

#include "common/abi/game.h"
#include "common/error.h"
#include "common/files.h"
#include "common/sha256.h"
#include "host/library.h"
#include "native/base/log.h"
#include "native/core/dispatch.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace qor {

namespace {

constexpr std::uint64_t program_file_cap = 0x4000000;

Digest digest_of(std::span<const std::uint8_t> bytes) {
    Sha256 sha;
    sha.update(bytes);
    return sha.finish();
}

// Has to be the first test: it accepts a null table, and the other tests read fields that only a
// table of this format is known to have.
bool is_this_format(const QorCodeTable* table) {
    return table && table->magic == code_table_magic && table->format == code_table_format;
}

bool fits_this_runtime(const QorCodeTable& table) {
    return table.layout_hash == layout_hash(make_context_layout());
}

bool made_from(const QorCodeTable& table, const Digest& program) {
    return std::equal(program.begin(), program.end(), table.elf_sha256);
}

const QorCodeTable* table_of(void* library) {
    std::string error;
    return static_cast<const QorCodeTable*>(host::library_symbol(library, code_table_symbol.data(), error));
}

} // namespace

void load_code_library(const std::filesystem::path& library, std::span<const std::uint8_t> program_file) {
    std::string error;
    void* handle = host::load_library(library, error);
    if (!handle)
        fail("cannot load the code package '{}' (error {})", path_to_utf8(library), error);
    const QorCodeTable* table = table_of(handle);
    if (!is_this_format(table))
        fail("'{}' is not a code package of this version", path_to_utf8(library));
    if (!fits_this_runtime(*table))
        fail("the code package was not built for the native runtime (qorrecomp package)");
    // The search for hooked functions below needs the table in use. The library is not unloaded
    // afterwards, since the table lies inside it.
    use_code_table(table);
    for (std::uint32_t address : hooked_functions) {
        if (find_native(address))
            log_line("hook %08X also has translated code in the package (the runtime's version is used)",
                     address);
    }
    if (!made_from(*table, digest_of(program_file)))
        fail("the code package was made from a different executable");
    log_line("Code package: %u functions, %u entry places, compiled for %.16s", table->function_count,
             table->entry_count, table->cpu);
}

// Returns 5 when the package or the program file is missing, 6 when the package cannot be loaded
// or is out of date, and 0 when it is current.
int check_package(const std::filesystem::path& rom, const std::filesystem::path& library) {
    std::error_code ec;
    const std::filesystem::path program = rom / program_file_name;
    if (!std::filesystem::exists(library, ec) || !std::filesystem::exists(program, ec))
        return 5;
    std::string error;
    void* handle = host::load_library(library, error);
    if (!handle)
        return 6;
    const QorCodeTable* table = table_of(handle);
    // The tests stop at the first failure, so a null table is not dereferenced and the program
    // file is read and hashed only after the cheap tests pass.
    const bool current = is_this_format(table) && fits_this_runtime(*table) &&
                         made_from(*table, digest_of(read_file(program, program_file_cap)));
    std::fputs(current ? "package ok\n" : "package out of date\n", stdout);
    std::fflush(stdout);
    return current ? 0 : 6;
}

} // namespace qor
