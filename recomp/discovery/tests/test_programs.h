// A console test program with its code map and the addresses of its labels, for the discovery tests.
#pragma once

#include "recomp/discovery/code_map.h"
#include "recomp/tests/test_elf.h"

#include <map>
#include <string>

namespace qor::testing {

struct TestProgram {
    ElfImage elf;
    CodeMap map;
    std::map<std::string, std::uint32_t> symbols;

    // The address of "label", "label+offset" or "label-offset"; a missing label fails the test.
    std::uint32_t at(const std::string& place) const;
    // The label of an address, or the address in hexadecimal.
    std::string label_of(std::uint64_t address) const;
    // The function that starts at the place, or null.
    const FunctionInfo* function(const std::string& place) const;
    // flag_letters of the word at the place.
    std::string flags(const std::string& place) const;
    // The (from, to) pairs of places, as the code map's cross branches hold them.
    std::vector<std::pair<std::uint32_t, std::uint32_t>>
    branches(std::initializer_list<std::pair<const char*, const char*>> places) const;
};

// Discovers the functions of a console test program that CMake built.
TestProgram load_program(const std::string& name);

// One letter per flag, in bit order: R reached, L leader, F function start, D delay slot, A address
// taken, S switch case, P filler, O orphan root.
std::string flag_letters(std::uint8_t flags);

} // namespace qor::testing
