// VU micro-instructions have no assembler: this encoder writes pair words from the encoding tables of
// the lower ops and from the upper word's fields, for the VU1 tests. Each lower op is found by its
// mnemonic, so a test says what it encodes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qor::testing::vu {

// Where a lower op sits: bits 31-25 (primary), the function field under bits 31-25 = 0x40 (arith),
// or the 11-bit code of bits 10-6 and the function field 0x3C-0x3F under 0x40 (extended).
enum class LowerTable { primary, arith, extended };

struct LowerEncoding {
    std::string_view name;
    LowerTable table;
    std::uint32_t value;
};

// clang-format off
inline constexpr LowerEncoding lower_encodings[] = {
    {"lq", LowerTable::primary, 0x00}, {"sq", LowerTable::primary, 0x01}, {"ilw", LowerTable::primary, 0x04},
    {"isw", LowerTable::primary, 0x05}, {"iaddiu", LowerTable::primary, 0x08},
    {"isubiu", LowerTable::primary, 0x09}, {"fceq", LowerTable::primary, 0x10},
    {"fcset", LowerTable::primary, 0x11}, {"fcand", LowerTable::primary, 0x12},
    {"fcor", LowerTable::primary, 0x13}, {"fsset", LowerTable::primary, 0x15},
    {"fsand", LowerTable::primary, 0x16}, {"fsor", LowerTable::primary, 0x17},
    {"fmeq", LowerTable::primary, 0x18}, {"fmand", LowerTable::primary, 0x1A},
    {"fmor", LowerTable::primary, 0x1B}, {"fcget", LowerTable::primary, 0x1C},
    {"b", LowerTable::primary, 0x20}, {"bal", LowerTable::primary, 0x21}, {"jr", LowerTable::primary, 0x24},
    {"jalr", LowerTable::primary, 0x25}, {"ibeq", LowerTable::primary, 0x28},
    {"ibne", LowerTable::primary, 0x29}, {"ibltz", LowerTable::primary, 0x2C},
    {"ibgtz", LowerTable::primary, 0x2D}, {"iblez", LowerTable::primary, 0x2E},
    {"ibgez", LowerTable::primary, 0x2F},
    {"iadd", LowerTable::arith, 0x30}, {"isub", LowerTable::arith, 0x31}, {"iaddi", LowerTable::arith, 0x32},
    {"iand", LowerTable::arith, 0x34}, {"ior", LowerTable::arith, 0x35},
    {"move", LowerTable::extended, 0x33C}, {"lqi", LowerTable::extended, 0x37C},
    {"div", LowerTable::extended, 0x3BC}, {"mtir", LowerTable::extended, 0x3FC},
    {"rnext", LowerTable::extended, 0x43C}, {"mfp", LowerTable::extended, 0x67C},
    {"xtop", LowerTable::extended, 0x6BC}, {"xgkick", LowerTable::extended, 0x6FC},
    {"esadd", LowerTable::extended, 0x73C}, {"eatanxy", LowerTable::extended, 0x77C},
    {"esqrt", LowerTable::extended, 0x7BC}, {"esin", LowerTable::extended, 0x7FC},
    {"mr32", LowerTable::extended, 0x33D}, {"sqi", LowerTable::extended, 0x37D},
    {"sqrt", LowerTable::extended, 0x3BD}, {"mfir", LowerTable::extended, 0x3FD},
    {"rget", LowerTable::extended, 0x43D}, {"xitop", LowerTable::extended, 0x6BD},
    {"ersadd", LowerTable::extended, 0x73D}, {"eatanxz", LowerTable::extended, 0x77D},
    {"ersqrt", LowerTable::extended, 0x7BD}, {"lqd", LowerTable::extended, 0x37E},
    {"rsqrt", LowerTable::extended, 0x3BE}, {"ilwr", LowerTable::extended, 0x3FE},
    {"rinit", LowerTable::extended, 0x43E}, {"eleng", LowerTable::extended, 0x73E},
    {"esum", LowerTable::extended, 0x77E}, {"ercpr", LowerTable::extended, 0x7BE},
    {"eexp", LowerTable::extended, 0x7FE}, {"sqd", LowerTable::extended, 0x37F},
    {"waitq", LowerTable::extended, 0x3BF}, {"iswr", LowerTable::extended, 0x3FF},
    {"rxor", LowerTable::extended, 0x43F}, {"erleng", LowerTable::extended, 0x73F},
    {"waitp", LowerTable::extended, 0x7BF},
};
// clang-format on

inline constexpr std::uint32_t lower_nop = 0x8000033C; // move vf0, vf0 with no lanes
inline constexpr std::uint32_t upper_nop = 0x000002FF; // nop
inline constexpr std::uint32_t I = 1u << 31, E = 1u << 30, M = 1u << 29, D = 1u << 28, T = 1u << 27;
inline constexpr unsigned x = 8, y = 4, z = 2, w = 1, xyzw = 15;

// A lower word: dest in bits 24-21, ft/it in 20-16, fs/is in 15-11 and, for the primary ops, the low
// eleven bits (offset, immediate); the arith ops take id in place of the low bits.
inline std::uint32_t lower(std::string_view name, unsigned dest, unsigned ft, unsigned fs, unsigned low = 0) {
    for (const LowerEncoding& e : lower_encodings) {
        if (e.name != name)
            continue;
        const std::uint32_t fields = (dest & 15) << 21 | (ft & 31) << 16 | (fs & 31) << 11;
        switch (e.table) {
        case LowerTable::primary:
            return e.value << 25 | fields | (low & 0x7FF);
        case LowerTable::arith:
            return 0x40u << 25 | fields | (low & 31) << 6 | e.value;
        case LowerTable::extended:
            return 0x40u << 25 | fields | e.value;
        }
    }
    throw std::invalid_argument("no lower op " + std::string(name));
}

// Short forms of the lower ops the block tests use most.
inline std::uint32_t iadd(unsigned id, unsigned is, unsigned it) {
    return lower("iadd", 0, it, is, id);
}
inline std::uint32_t branch(std::string_view name, unsigned it, unsigned is, int offset_pairs) {
    return lower(name, 0, it, is, static_cast<unsigned>(offset_pairs) & 0x7FF);
}

// An upper word with the function field below 0x3C: fd = fs op ft.
inline std::uint32_t upper(unsigned function, unsigned dest, unsigned fd, unsigned fs, unsigned ft,
                           std::uint32_t flag_bits = 0) {
    return flag_bits | (dest & 15) << 21 | (ft & 31) << 16 | (fs & 31) << 11 | (fd & 31) << 6 |
           (function & 63);
}
// An upper word with the function field 0x3C-0x3F: bits 10-6 and function field & 3 select the op.
inline std::uint32_t upper_special(unsigned bits_10_6, unsigned low2, unsigned dest, unsigned fs, unsigned ft,
                                   std::uint32_t flag_bits = 0) {
    return flag_bits | (dest & 15) << 21 | (ft & 31) << 16 | (fs & 31) << 11 | (bits_10_6 & 31) << 6 | 0x3C |
           (low2 & 3);
}
// add.dest fd, fs, ft (function field 0x28).
inline std::uint32_t add(unsigned dest, unsigned fd, unsigned fs, unsigned ft, std::uint32_t flag_bits = 0) {
    return upper(0x28, dest, fd, fs, ft, flag_bits);
}

} // namespace qor::testing::vu
