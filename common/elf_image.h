// The game's program: a 32-bit little-endian MIPS ELF, checked and kept with its headers, and
// questions about its initialised data by guest address.
#pragma once

#include "common/byte_view.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

inline constexpr std::uint32_t segment_type_load = 1;
inline constexpr std::uint32_t segment_flag_executable = 1;
inline constexpr std::uint32_t section_type_null = 0;
inline constexpr std::uint32_t section_type_nobits = 8;
inline constexpr std::uint32_t section_flag_alloc = 2;
inline constexpr std::uint32_t section_flag_executable = 4;

// Largest program file that load_elf reads.
inline constexpr std::uint64_t elf_file_cap = 0x4000000;

struct ElfSection {
    std::string name;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::uint32_t addr = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

struct ElfSegment {
    std::uint32_t type = 0;
    std::uint32_t offset = 0;
    std::uint32_t vaddr = 0;
    std::uint32_t filesz = 0;
    std::uint32_t memsz = 0;
    std::uint32_t flags = 0;
};

struct ElfImage {
    std::vector<std::uint8_t> bytes; // the whole file
    std::uint32_t entry = 0;
    std::uint32_t gp = 0; // from ".reginfo", 0 without one
    // Lowest start and highest end over the loadable segments that occupy memory. The end is kept in
    // 64 bits: a segment may end exactly at 2^32.
    std::uint32_t image_start = 0;
    std::uint64_t image_end = 0;
    std::vector<ElfSection> sections; // every section header, index 0 included
    std::vector<ElfSegment> segments; // every program header, of every type

    // Takes the file's bytes and checks them; fails with an "ELF: " message.
    static ElfImage parse(std::vector<std::uint8_t> bytes);

    // count bytes of initialised program data at a guest address, all inside one loadable segment's
    // file part (memory past filesz is zero-filled at load and is not program data).
    ByteView read_range(std::uint32_t address, std::uint32_t count) const;
    bool is_initialised(std::uint32_t address, std::uint32_t count) const;
    std::optional<std::uint32_t> try_read_u32(std::uint32_t address) const;
    std::uint32_t read_u32(std::uint32_t address) const;

    const ElfSection* find_section(std::string_view name) const;

private:
    const ElfSegment* segment_holding(std::uint32_t address, std::uint32_t count) const;
};

ElfImage load_elf(const std::filesystem::path& path);

// A minimal executable ELF with one loadable segment holding the blob at run_address, so code that the
// game copies elsewhere at run time goes through the same discovery and translation as the program.
ElfImage make_elf_from_blob(std::uint32_t run_address, std::span<const std::uint8_t> blob);

} // namespace qor
