/*
 * These tests check the instruction decoder from two sides. Words read out of an assembled ELF
 * program are reduced to a single sample per opcode id, and that shared map drives the coverage
 * and control-flow tests. The other tests use encoded words kept beside their expected results, or
 * random words, to reach encodings at the edges of the opcode tables and to check the answers
 * derived from a decoded instruction: branch target, registers read and written, and kind of
 * branch. Instructions are mostly identified by mnemonic, so the expectations rarely depend on how
 * ids are numbered.
 */
#include "common/r5900.h"

#include "common/elf_image.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

namespace {

using qor::decode;
using qor::Flow;
using qor::Insn;
using qor::op_name;

// The words of the code sections of a program, with their addresses.
std::vector<std::pair<std::uint32_t, std::uint32_t>> code_words(const char* path) {
    const qor::ElfImage image = qor::load_elf(path);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> words;
    // The bound a + 4 <= end drops a trailing partial word. A section at 0x100 of 10 bytes gives
    // the words at 0x100 and 0x104, and stops at 0x108 because 0x10C lies past 0x10A.
    for (const qor::ElfSection& s : image.sections)
        if (s.flags & qor::section_flag_executable)
            for (std::uint32_t a = s.addr; a + 4 <= s.addr + s.size; a += 4)
                words.emplace_back(a, image.read_u32(a));
    return words;
}

// One word for every opcode id, as the GNU assembler encodes it in the instruction programs.
const std::map<std::uint16_t, std::uint32_t>& assembled_words() {
    // Built on the first call and kept until the program ends, so the tests that share the map
    // load the ELF file once and may hold references into it.
    static const std::map<std::uint16_t, std::uint32_t> words = [] {
        // emplace leaves an existing key alone, so the first word found for an id is its sample
        // and later words with other operands are ignored.
        std::map<std::uint16_t, std::uint32_t> m;
        for (auto [address, word] : code_words(QOR_INSTRUCTIONS_ELF))
            m.emplace(qor::decode_op(word), word);
        return m;
    }();
    return words;
}

TEST(R5900, OpTableRows) {
    std::set<std::string_view> seen;
    for (std::uint16_t id = 0; id < qor::op_count; ++id) {
        const qor::OpInfo& info = qor::op_table[id];
        // insert reports false for a mnemonic already seen. Names must be unique because the
        // expectations below look instructions up by name; two rows sharing one would be
        // indistinguishable there.
        EXPECT_TRUE(seen.insert(info.mnemonic).second) << info.mnemonic << " twice";
        EXPECT_LE(static_cast<int>(info.format), 29);
        EXPECT_EQ(op_name(id), info.mnemonic);
    }
    EXPECT_EQ(op_name(qor::op_invalid), "invalid");
    // These pin the numbering at both ends: sll has id 1 and vrxor id 351. The next id, 352, must
    // give the name "invalid" and not another row.
    EXPECT_EQ(op_name(1), "sll");
    EXPECT_EQ(op_name(351), "vrxor");
    EXPECT_EQ(op_name(352), "invalid");
}

TEST(R5900, EveryIdComesFromSomeAssembledWord) {
    // The instruction programs hold every instruction of the table once at least; id 0 comes from
    // any word the R5900 leaves undefined.
    for (std::uint16_t id = 1; id < qor::op_count; ++id)
        EXPECT_TRUE(assembled_words().contains(id)) << op_name(id);
    // The top six bits of this word are 29, a primary opcode without an instruction here, so the
    // whole word is invalid whatever its other fields hold.
    EXPECT_EQ(qor::decode_op(0x74000000), qor::op_invalid);
}

// Many cases sit right beside a defined encoding, to show that each decoding level checks its own
// field. For example, 0x46800020 and 0x46800021 differ only in the function field, 32 against 33:
// the first is cvt.s.w, the second must be rejected and not fall through to a neighbour.
TEST(R5900, DecodesTheCornersOfTheTables) {
    struct Case {
        std::uint32_t word;
        std::string_view mnemonic;
    } cases[] = {
        {0x00000000, "sll"},     {0x0000000C, "syscall"}, {0x0000000D, "break"},   {0x42000018, "eret"},
        {0x42000038, "ei"},      {0x42000039, "di"},      {0x42000003, "invalid"}, // COP0 rs 16, funct 3
        {0x42000000, "invalid"}, {0x41040000, "invalid"},                          // bc0 with rt 4
        {0x4002C801, "mfc0"},                                                      // performance-counter move
        {0x4082C000, "mtc0"},                                                      // breakpoint move
        {0x40C00000, "invalid"},                                                   // COP0 rs 6
        {0x46800020, "cvt.s.w"}, {0x46800021, "invalid"}, // COP1 word format, funct 33
        {0x46200000, "invalid"},                          // COP1 double format
        {0x46000024, "cvt.w.s"}, {0x46000037, "invalid"}, {0x45040000, "invalid"}, // bc1 with rt 4
        {0x700002C8, "invalid"},                                                   // MMI0 sa 11
        {0x70000228, "invalid"},                                                   // MMI1 sa 8
        {0x70002070, "pmfhl"},   // pmfhl.uw: the sa forms are one instruction
        {0x0000040F, "sync"},    // sync.p
        {0x4A00047F, "invalid"}, // COP2 special2 index 71
        {0x4A0002FF, "vnop"},    // COP2 special2 index 47
        {0x4BE3104B, "vmaddbc"}, // broadcast w
        {0x4A00003A, "invalid"}, // COP2 special1 funct 58
        {0x48221801, "qmfc2"},   // interlock bit set
        {0x48600000, "invalid"}, // COP2 rs 3
        {0x49040000, "invalid"}, // bc2 with rt 4
        {0x00000001, "invalid"}, // SPECIAL funct 1
        {0x0000001C, "invalid"}, // no 64-bit multiply
        {0x04040000, "invalid"}, // REGIMM rt 4
        {0xC0000000, "invalid"}, // no ll
        {0xE0000000, "invalid"}, // no sc
        {0xD4000000, "invalid"}, // no ldc1
        {0xC8000000, "invalid"}, // no lwc2
        {0x4C000000, "invalid"}, // no COP3
        {0x7000003F, "psraw"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(op_name(qor::decode_op(c.word)), c.mnemonic) << std::hex << c.word;
}

// The decoder has to treat encodings that differ only in bits 11 to 15 as one instruction. Forms
// that rd tells apart, such as the performance-counter and breakpoint moves above, therefore share
// the id of mfc0 or mtc0, and code that needs the distinction must look at the word itself.
TEST(R5900, TheIdNeverDependsOnTheRdField) {
    // The fixed seed gives the same sequence on every run, so a failure can be repeated.
    std::mt19937 rng(1234);
    for (int i = 0; i < 200000; ++i) {
        const std::uint32_t word = rng();
        // Clears the five rd bits and puts a random register number there. With 0x00851021 and a
        // draw of 7, the low half 0x1021 becomes 0x0021 and then 0x3821, giving 0x00853821, still
        // addu.
        const std::uint32_t other = (word & ~0xF800u) | ((rng() & 31) << 11);
        // An assertion ends the test at the first mismatch; an expectation could print a failure
        // for a large share of the 200000 rounds.
        ASSERT_EQ(qor::decode_op(word), qor::decode_op(other)) << std::hex << word;
    }
}

TEST(R5900, FlowAndLikelyByInstruction) {
    // Lists just the instructions that leave straight-line execution. The number is 1 for the
    // likely forms, whose delay slot is skipped when the branch is not taken.
    const std::map<std::string_view, std::pair<Flow, int>> control = {
        {"bltz", {Flow::Branch, 0}},
        {"bgez", {Flow::Branch, 0}},
        {"beq", {Flow::Branch, 0}},
        {"bne", {Flow::Branch, 0}},
        {"blez", {Flow::Branch, 0}},
        {"bgtz", {Flow::Branch, 0}},
        {"bc0f", {Flow::Branch, 0}},
        {"bc0t", {Flow::Branch, 0}},
        {"bc1f", {Flow::Branch, 0}},
        {"bc1t", {Flow::Branch, 0}},
        {"bc2f", {Flow::Branch, 0}},
        {"bc2t", {Flow::Branch, 0}},
        {"bltzl", {Flow::Branch, 1}},
        {"bgezl", {Flow::Branch, 1}},
        {"beql", {Flow::Branch, 1}},
        {"bnel", {Flow::Branch, 1}},
        {"blezl", {Flow::Branch, 1}},
        {"bgtzl", {Flow::Branch, 1}},
        {"bc0fl", {Flow::Branch, 1}},
        {"bc0tl", {Flow::Branch, 1}},
        {"bc1fl", {Flow::Branch, 1}},
        {"bc1tl", {Flow::Branch, 1}},
        {"bc2fl", {Flow::Branch, 1}},
        {"bc2tl", {Flow::Branch, 1}},
        {"bltzal", {Flow::BranchLink, 0}},
        {"bgezal", {Flow::BranchLink, 0}},
        {"bltzall", {Flow::BranchLink, 1}},
        {"bgezall", {Flow::BranchLink, 1}},
        {"j", {Flow::Jump, 0}},
        {"jal", {Flow::JumpLink, 0}},
        {"jr", {Flow::JumpReg, 0}},
        {"jalr", {Flow::JumpLinkReg, 0}},
        {"syscall", {Flow::Syscall, 0}},
        {"break", {Flow::Break, 0}},
        {"eret", {Flow::Eret, 0}},
    };
    for (auto [id, word] : assembled_words()) {
        const Insn insn = decode(word);
        EXPECT_EQ(insn.word, word);
        // Ties the two entry points together: the map key came from decode_op, so decode must
        // arrive at the same id for the same word.
        EXPECT_EQ(insn.op, id);
        auto it = control.find(op_name(id));
        // A name missing from the table is expected to have no flow and not to be likely. An
        // ordinary instruction wrongly marked as a branch therefore fails too, and a new control
        // instruction needs a row above.
        const auto [flow, likely] = it == control.end() ? std::pair(Flow::None, 0) : it->second;
        EXPECT_EQ(insn.flow, flow) << op_name(id);
        EXPECT_EQ(insn.likely, likely) << op_name(id);
        // This relies on the declaration order of Flow. Values after None up to JumpLinkReg must
        // have a delay slot and later ones must not, so where a new value is inserted decides what
        // is expected of it.
        EXPECT_EQ(qor::has_delay_slot(insn.flow), flow != Flow::None && flow <= Flow::JumpLinkReg);
    }
}

// Branches add the signed 16-bit offset, times 4, to pc + 4. For 0x10008000 at 0x00100000 that is
// 0x00100004 - 0x20000 = 0x000E0004. Jumps replace the low 28 bits of pc + 4 instead: at
// 0x0FFFFFFC the next address is 0x10000000, so index 4 leads to 0x10000010, outside the region of
// the jump itself.
TEST(R5900, BranchTargets) {
    struct Case {
        std::uint32_t pc, word, target;
    } cases[] = {
        {0x00100000, 0x1000FFFF, 0x00100000}, // beq zero, zero, -1
        {0x00100000, 0x10000001, 0x00100008},
        {0x00100000, 0x10008000, 0x000E0004}, // the most negative offset
        {0x00000000, 0x1000FFFE, 0xFFFFFFFC}, // 32-bit wrap
        {0x0FFFFFFC, 0x08000004, 0x10000010}, // j uses the region of pc + 4
        {0x00100000, 0x0C040010, 0x00100040}, // jal
        {0x00100000, 0x0BFFFFFF, 0x0FFFFFFC},
        {0x00100000, 0x4501FFFF, 0x00100000}, // bc1t
        {0x00100000, 0x0411FFFF, 0x00100000}, // bgezal
    };
    for (const Case& c : cases)
        EXPECT_EQ(qor::branch_target(c.pc, decode(c.word)), c.target) << std::hex << c.word;
}

// The destination is found by instruction, not by a fixed field: rd in addu, rt in loads and
// immediates, and 31 in jal and the linking branches, which have no field for it. The divide rows
// carry a filled rd field that must be ignored, while the three-operand mult really writes its rd.
TEST(R5900, WrittenRegister) {
    struct Case {
        std::uint32_t word;
        // The general register that changes, or -1 for none. A destination of r0 also counts as
        // none, since writes to it have no effect.
        int written;
        const char* what;
    } cases[] = {
        {0x00220021, -1, "addu zero, at, v0"},
        {0x00851021, 2, "addu v0, a0, a1"},
        {0x0040F809, 31, "jalr v0 (rd 31)"},
        {0x00802009, 4, "jalr a0, a0"},
        {0x8CA40000, 4, "lw a0, 0(a1)"},
        {0x8CA00000, -1, "lw zero, 0(a1)"},
        {0x78A40000, 4, "lq a0, 0(a1)"},
        {0xDCA40000, 4, "ld a0, 0(a1)"},
        {0xACA40000, -1, "sw a0, 0(a1)"},
        {0x7CA40000, -1, "sq a0, 0(a1)"},
        {0xFCA40000, -1, "sd a0, 0(a1)"},
        {0xA0A40000, -1, "sb"},
        {0xA4A40000, -1, "sh"},
        {0xA8A40000, -1, "swl"},
        {0xB8A40000, -1, "swr"},
        {0xB0A40000, -1, "sdl"},
        {0xB4A40000, -1, "sdr"},
        {0x40846000, -1, "mtc0 a0, c0r12"},
        {0x40046000, 4, "mfc0 a0, c0r12"},
        {0x44841000, -1, "mtc1 a0, f2"},
        {0x44041000, 4, "mfc1 a0, f2"},
        {0x44C4F800, -1, "ctc1"},
        {0x4444F800, 4, "cfc1"},
        {0x48A41000, -1, "qmtc2"},
        {0x48241000, 4, "qmfc2"},
        {0x48C41000, -1, "ctc2"},
        {0x48441000, 4, "cfc2"},
        {0x0085301A, -1, "div with an rd field"},
        {0x0085301B, -1, "divu with an rd field"},
        {0x7085301A, -1, "div1 with an rd field"},
        {0x7085301B, -1, "divu1 with an rd field"},
        {0x70853349, -1, "pdivw with an rd field"},
        {0x70853749, -1, "pdivbw with an rd field"},
        {0x70853369, -1, "pdivuw with an rd field"},
        {0x00853018, 6, "mult a2, a0, a1"},
        {0x70853018, 6, "mult1"},
        {0x70853000, 6, "madd"},
        {0x70853009, 6, "pmaddw"},
        {0x00800011, -1, "mthi"},
        {0x00800029, -1, "mtsa"},
        {0x00003028, 6, "mfsa a2"},
        {0x00003010, 6, "mfhi a2"},
        {0x70003030, 6, "pmfhl.lw a2"},
        {0x70803004, 6, "plzcw a2, a0"},
        {0x3C071234, 7, "lui a3"},
        {0x34870001, 7, "ori a3"},
        {0x28870001, 7, "slti a3"},
        {0x46031040, -1, "add.s"},
        {0x4BE31068, -1, "vadd"},
        {0x00850034, -1, "teq"},
        {0x04880001, -1, "tgei"},
        {0xBC980000, -1, "cache"},
        {0xCC800000, -1, "pref"},
        {0xC4A40000, -1, "lwc1"},
        {0xD8A40000, -1, "lqc2"},
        {0x0490FFFF, 31, "bltzal"},
        {0x0411FFFE, 31, "bgezal zero"},
        {0x0492FFFD, 31, "bltzall"},
        {0x0493FFFC, 31, "bgezall"},
        {0x0C000000, 31, "jal"},
        {0x08000000, -1, "j"},
        {0x03E00008, -1, "jr ra"},
        {0x74000000, -1, "undecodable"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.word).written_gpr(), c.written) << c.what;
}

// The registers an instruction reads and the field it writes, as bits by register number; bit 0
// stands for a field that names r0.
TEST(R5900, RegistersReadAndTheFieldWritten) {
    // Unlike written_gpr, these masks keep r0 visible: for a nop, written_gpr would be -1 but the
    // destination mask is 1, while a mask of 0 means that there is no such field at all.
    struct Case {
        std::uint32_t word;
        // Includes registers whose old value survives into the result. lwl a3, 0(a0) reads bits 4
        // and 7, giving 0x90, because part of a3 is kept; leaving out bit 7 would make an earlier
        // write to a3 look dead.
        std::uint32_t reads;
        std::uint32_t writes;
        const char* what;
    } cases[] = {
        {0x00851021, 1u << 4 | 1u << 5, 1u << 2, "addu v0, a0, a1"},
        {0x00051080, 1u << 5, 1u << 2, "sll v0, a1, 2"},
        {0x00000000, 1u << 0, 1u << 0, "nop (sll zero, zero, 0)"},
        {0x8C870000, 1u << 4, 1u << 7, "lw a3, 0(a0)"},
        {0xAC870000, 1u << 4 | 1u << 7, 0, "sw a3, 0(a0): the stored register too"},
        {0x88870000, 1u << 4 | 1u << 7, 1u << 7, "lwl a3, 0(a0): merges into a3"},
        {0x0085100A, 1u << 4 | 1u << 5 | 1u << 2, 1u << 2, "movz v0, a0, a1: keeps v0 when no move"},
        {0x3C071234, 0, 1u << 7, "lui a3"},
        {0x0040F809, 1u << 2, 1u << 31, "jalr v0"},
        {0x0C000000, 0, 1u << 31, "jal"},
        {0x1085FFFF, 1u << 4 | 1u << 5, 0, "beq a0, a1"},
        {0x40846000, 1u << 4, 0, "mtc0 a0, $12"},
        {0x40046000, 0, 1u << 4, "mfc0 a0, $12"},
        {0x4BE31068, 0, 0, "vadd"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode(c.word).source_bits(), c.reads) << c.what;
        EXPECT_EQ(decode(c.word).destination_bit(), c.writes) << c.what;
    }
}

// True is expected only where control cannot come back to the code after the delay slot. Operands
// matter: beq with equal registers and bgez or blez on r0 always branch, whereas bltz and bgtz on
// r0 never do. Calls are false because they return, and likely forms are false even when their
// condition always holds.
TEST(R5900, UnconditionalTransfers) {
    struct Case {
        std::uint32_t word;
        bool unconditional;
        const char* what;
    } cases[] = {
        {0x08000000, true, "j"},
        {0x03E00008, true, "jr ra"},
        {0x10A5FFF9, true, "beq a1, a1"},
        {0x1000FFFF, true, "beq zero, zero"},
        {0x10A6FFF8, false, "beq a1, a2"},
        {0x50A5FFF7, false, "beql a1, a1"},
        {0x0401FFF6, true, "bgez zero"},
        {0x04A1FFF5, false, "bgez a1"},
        {0x1800FFF4, true, "blez zero"},
        {0x5800FFF3, false, "blezl zero"},
        {0x0403FFF3, false, "bgezl zero"},
        {0x1C00FFF2, false, "bgtz zero"},
        {0x0400FFF1, false, "bltz zero"},
        {0x14A5FFF0, false, "bne a1, a1"},
        {0x0411FFFE, false, "bgezal zero"},
        {0x0C000000, false, "jal"},
        {0x0040F809, false, "jalr"},
        {0x4501FFEF, false, "bc1t"},
        {0x0000000C, false, "syscall"},
        {0x0000000D, false, "break"},
        {0x42000018, false, "eret"},
        {0x00851021, false, "addu"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.word).is_unconditional(), c.unconditional) << c.what;
}

// The expected set is narrower than Flow::Branch. Comparisons of general registers and the bc1
// tests count, likely forms included, but bc0 and bc2 do not although their flow is also Branch.
// Linking branches and jumps are excluded as well.
TEST(R5900, BranchConditionsTheTranslatorComputes) {
    struct Case {
        std::uint32_t word;
        bool computed;
        const char* what;
    } cases[] = {
        {0x0480FFFF, true, "bltz a0"},    {0x0482FFFF, true, "bltzl a0"},
        {0x0481FFFF, true, "bgez a0"},    {0x0483FFFF, true, "bgezl a0"},
        {0x1880FFFF, true, "blez a0"},    {0x5880FFFF, true, "blezl a0"},
        {0x1C80FFFF, true, "bgtz a0"},    {0x5C80FFFF, true, "bgtzl a0"},
        {0x1085FFFF, true, "beq a0, a1"}, {0x5085FFFF, true, "beql a0, a1"},
        {0x1485FFFF, true, "bne a0, a1"}, {0x5485FFFF, true, "bnel a0, a1"},
        {0x4501FFFF, true, "bc1t"},       {0x4503FFFF, true, "bc1tl"},
        {0x4500FFFF, true, "bc1f"},       {0x4502FFFF, true, "bc1fl"},
        {0x4100FFFF, false, "bc0f"},      {0x4101FFFF, false, "bc0t"},
        {0x4102FFFF, false, "bc0fl"},     {0x4103FFFF, false, "bc0tl"},
        {0x4900FFFF, false, "bc2f"},      {0x4901FFFF, false, "bc2t"},
        {0x4902FFFF, false, "bc2fl"},     {0x4903FFFF, false, "bc2tl"},
        {0x0490FFFF, false, "bltzal"},    {0x0491FFFF, false, "bgezal"},
        {0x0492FFFF, false, "bltzall"},   {0x0493FFFF, false, "bgezall"},
        {0x08000000, false, "j"},         {0x0C000000, false, "jal"},
        {0x03E00008, false, "jr ra"},     {0x0040F809, false, "jalr"},
        {0x00851021, false, "addu"},
    };
    for (const Case& c : cases) {
        Insn insn = decode(c.word);
        // Guards the table itself against a wrong word. Each label begins with its mnemonic, so
        // "beq a0, a1" is cut to the length of the decoded name, three characters, and has to
        // equal "beq".
        EXPECT_EQ(op_name(insn.op), std::string_view(c.what).substr(0, op_name(insn.op).size())) << c.what;
        EXPECT_EQ(insn.has_branch_condition(), c.computed) << c.what;
    }
}

} // namespace
