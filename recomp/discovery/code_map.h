// Function discovery: from the program alone, where the game's functions begin and end, which words
// are instructions that can run, where basic blocks start and where indirect jumps go.
#pragma once

#include "common/elf_image.h"
#include "common/r5900.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace qor {

// Bits of the flags byte kept per code word; several may be set on one word.
struct CodeFlag {
    static constexpr std::uint8_t Reached = 0x01; // a walk reached the word (delay slots, invalid words)
    static constexpr std::uint8_t Leader = 0x02;  // a basic block starts here
    static constexpr std::uint8_t FunctionStart = 0x04; // first word of a function
    static constexpr std::uint8_t DelaySlot = 0x08;     // the delay slot of a branch or jump a walk met
    static constexpr std::uint8_t AddressTaken = 0x10;  // a code pointer in data, or an address built in code
    static constexpr std::uint8_t SwitchCase = 0x20;    // a target of a recognised jump table
    static constexpr std::uint8_t Filler = 0x40;     // a zero word between functions, or unreached inside one
    static constexpr std::uint8_t OrphanRoot = 0x80; // an unreached instruction where an extra walk started
};

// Why a function start is one.
enum class Origin : std::uint8_t {
    Entry = 0,        // the ELF entry point
    Call = 1,         // target of jal or of a branch-and-link
    Jump = 2,         // target of a j that crosses a function start
    Pointer = 3,      // address-taken code at a run boundary
    Unreferenced = 4, // code after a run boundary that nothing references
    Hint = 5,         // an address the caller gave
};

// "entry", "call", ...; "?" for a value that is no origin.
std::string_view origin_name(Origin origin);

struct FunctionInfo {
    std::uint32_t start = 0;
    std::uint64_t end = 0; // exclusive; 64 bits, since the code may end exactly at 2^32
    Origin origin = Origin::Entry;
    std::uint32_t instructions = 0;   // reached words in [start, end)
    std::uint32_t indirect_jumps = 0; // jr other than jr r31 that the function's walks met
};

struct SwitchTable {
    std::uint32_t jr_address = 0;
    std::uint32_t table_address = 0;
    std::vector<std::uint32_t> targets; // in table order, duplicates possible
};

struct CodeMap {
    std::uint32_t code_start = 0;                // word-aligned
    std::uint64_t code_end = 0;                  // a whole number of words above code_start; may be 2^32
    std::vector<Insn> insns;                     // one per code word
    std::vector<std::uint8_t> flags;             // CodeFlag bits, one byte per code word
    std::vector<FunctionInfo> functions;         // by start; each ends where the next begins
    std::vector<SwitchTable> switch_tables;      // by jr address
    std::vector<std::uint32_t> unresolved_jumps; // jr (not jr r31) without a recognised table
    // (from, to) of branches and jumps into the middle of another function, by from then to.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> cross_branches;
    std::int32_t jump_rounds = 0;

    bool in_code(std::uint64_t address) const {
        return address % 4 == 0 && address >= code_start && address < code_end;
    }
    std::size_t index_of(std::uint64_t address) const { return (address - code_start) / 4; }
    std::uint32_t address_of(std::size_t index) const {
        return code_start + static_cast<std::uint32_t>(index * 4);
    }
    // 0 outside the code range or off a multiple of 4.
    std::uint8_t flags_at(std::uint64_t address) const {
        return in_code(address) ? flags[index_of(address)] : 0;
    }
    const FunctionInfo* function_at(std::uint64_t address) const;
    std::size_t word_count() const { return insns.size(); }
    std::size_t count_flags(std::uint8_t mask) const;
    std::size_t count_invalid() const;
};

// The code map of the program; hints are extra function starts (the package and the commands give none).
CodeMap discover_functions(const ElfImage& elf, std::span<const std::uint32_t> hints = {});

} // namespace qor
