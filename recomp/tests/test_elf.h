// Programs for the recompiler's tests: small ELF files laid out in the test itself, and the console
// test programs that CMake builds, with the addresses of their symbols.
#pragma once

#include "common/elf_image.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qor::testing {

struct TestSegment {
    std::uint32_t vaddr = 0;
    std::vector<std::uint32_t> words; // the file part
    std::uint32_t flags = 5;          // readable and executable
    std::uint32_t extra_memory = 0;   // bytes beyond the file part (zero-filled at load)
};

// A section over the file data of the segment that holds its address, or at file offset 0.
struct TestSection {
    std::string name;
    std::uint32_t type = 1;  // bits in the file
    std::uint32_t flags = 6; // allocated and executable
    std::uint32_t addr = 0;
    std::uint32_t size = 0;
};

std::vector<std::uint8_t> build_elf(std::uint32_t entry, const std::vector<TestSegment>& segments,
                                    const std::vector<TestSection>& sections = {});

// Every named symbol of the program's symbol table (local labels included when the program kept
// them) with its value; the first of several equal names wins.
std::map<std::string, std::uint32_t> symbol_table(const ElfImage& elf);

// A console test program built by CMake, by its name.
std::filesystem::path console_program(const std::string& name);

} // namespace qor::testing
