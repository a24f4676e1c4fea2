/*
 * Turns one instruction word into a line of text. The word is decoded, its op selects a row of
 * op_table, and that row's operand format selects the lambda that prints the mnemonic with its
 * operands. The address serves only the formats that print a branch or jump target. A word that
 * decodes to no instruction still yields text, as a .word line.
 */
#include "common/disassembler.h"

#include "common/r5900.h"

#include <fmt/format.h>

#include <array>

namespace qor {

namespace {

// Indexed by register number, so the order is fixed: t8 and t9 follow s7 as 24 and 25, and 29 is
// sp.
constexpr std::array<std::string_view, 32> gpr_names = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra",
};

using Formatter = std::string (*)(std::string_view mnemonic, std::uint32_t address, const Insn& i);

// These three helpers name general-purpose registers only; formats with registers of another file
// print the bare field number behind a prefix such as f or vf.
std::string_view rs(const Insn& i) {
    return gpr_name(i.rs());
}
std::string_view rt(const Insn& i) {
    return gpr_name(i.rt());
}
std::string_view rd(const Insn& i) {
    return gpr_name(i.rd());
}

// One text layout per operand format, in format order.
constexpr Formatter formatters[] = {
    [](auto m, auto, const Insn&) { return std::string(m); },
    [](auto m, auto, const Insn& i) { return fmt::format("{} 0x{:X}", m, i.code()); },
    [](auto m, auto, const Insn& i) { return fmt::format("{} {}, {}, {}", m, rd(i), rs(i), rt(i)); },
    [](auto m, auto, const Insn& i) { return fmt::format("{} {}, {}, {}", m, rd(i), rt(i), i.sa()); },
    [](auto m, auto, const Insn& i) { return fmt::format("{} {}, {}, {}", m, rd(i), rt(i), rs(i)); },
    [](auto m, auto, const Insn& i) { return fmt::format("{} {}, {}", m, rd(i), rt(i)); },
    [](auto m, auto, const Insn& i) { return fmt::format("{} {}, {}", m, rd(i), rs(i)); },
    [](auto m, auto, const Insn& i) { return fmt::format("{} {}", m, rs(i)); },
    [](auto m, auto, const Insn& i) { return fmt::format("{} {}", m, rd(i)); },
    [](auto m, auto, const Insn& i) { return fmt::format("{} {}, {}", m, rs(i), rt(i)); },
    [](auto m, auto, const Insn& i) { return fmt::format("{} {}, {}, {}", m, rt(i), rs(i), i.simm()); },
    [](auto m, auto, const Insn& i) { return fmt::format("{} {}, {}, 0x{:X}", m, rt(i), rs(i), i.uimm()); },
    [](auto m, auto, const Insn& i) { return fmt::format("{} {}, 0x{:X}", m, rt(i), i.uimm()); },
    [](auto m, auto a, const Insn& i) {
        // The target is printed as an absolute address, so the caller must pass the guest address
        // at which the word runs.
        return fmt::format("{} {}, {}, 0x{:08X}", m, rs(i), rt(i), branch_target(a, i));
    },
    [](auto m, auto a, const Insn& i) {
        return fmt::format("{} {}, 0x{:08X}", m, rs(i), branch_target(a, i));
    },
    [](auto m, auto a, const Insn& i) { return fmt::format("{} 0x{:08X}", m, branch_target(a, i)); },
    [](auto m, auto a, const Insn& i) { return fmt::format("{} 0x{:08X}", m, branch_target(a, i)); },
    [](auto m, auto, const Insn& i) { return fmt::format("{} {}, {}({})", m, rt(i), i.simm(), rs(i)); },
    [](auto m, auto, const Insn& i) { return fmt::format("{} f{}, {}({})", m, i.rt(), i.simm(), rs(i)); },
    [](auto m, auto, const Insn& i) { return fmt::format("{} vf{}, {}({})", m, i.rt(), i.simm(), rs(i)); },
    [](auto m, auto, const Insn& i) { return fmt::format("{} 0x{:X}, {}({})", m, i.rt(), i.simm(), rs(i)); },
    [](auto m, auto, const Insn& i) { return fmt::format("{} {}, {}", m, rs(i), i.simm()); },
    [](auto m, auto, const Insn& i) { return fmt::format("{} {}, c0r{}", m, rt(i), i.rd()); },
    [](auto m, auto, const Insn& i) { return fmt::format("{} {}, f{}", m, rt(i), i.rd()); },
    [](auto m, auto, const Insn& i) { return fmt::format("{} f{}, f{}, f{}", m, i.fd(), i.fs(), i.ft()); },
    [](auto m, auto, const Insn& i) { return fmt::format("{} f{}, f{}", m, i.fd(), i.fs()); },
    [](auto m, auto, const Insn& i) { return fmt::format("{} f{}, f{}", m, i.fd(), i.ft()); },
    [](auto m, auto, const Insn& i) { return fmt::format("{} f{}, f{}", m, i.fs(), i.ft()); },
    [](auto m, auto, const Insn& i) { return fmt::format("{} {}, vr{}", m, rt(i), i.rd()); },
    [](auto m, auto, const Insn& i) {
        // The macro instructions keep ft, fs and fd in the bits of rt, rd and sa, hence those
        // accessors. The numbers carry no register prefix.
        return fmt::format("{} dest={:X} ft={} fs={} fd={} bc={}", m, i.dest(), i.rt(), i.rd(), i.sa(),
                           i.bc());
    },
};
// Checks the count alone, with vu0_macro as the last format. The order must be kept by hand, and
// formats with the same layout still need an entry each.
static_assert(std::size(formatters) == static_cast<std::size_t>(OperandFormat::vu0_macro) + 1);

} // namespace

std::string_view gpr_name(unsigned number) {
    // The remainder keeps the index inside the table: 33 gives "at".
    return gpr_names[number % 32];
}

std::string disassemble(std::uint32_t address, std::uint32_t word) {
    const Insn insn = decode(word);
    if (insn.op == op_invalid)
        return fmt::format(".word 0x{:08X}", word);
    // The all-zero word is a shift of register zero by 0, and would otherwise print as that shift.
    if (word == 0)
        return "nop";
    const OpInfo& info = op_table[insn.op];
    // For example, 0x27BDFFE0 has rs and rt 29 and immediate -32, and prints as "addiu sp, sp,
    // -32".
    return formatters[static_cast<std::size_t>(info.format)](info.mnemonic, address, insn);
}

} // namespace qor
