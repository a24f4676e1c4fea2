/*
 * Pins the disassembler's text output, which is compared character by character, so spacing,
 * number base and letter case count as much as the decoding. Register names are checked on their
 * own first, then whole instruction words run through a table.
 */
#include "common/disassembler.h"

#include <gtest/gtest.h>

namespace {

TEST(Disassembler, RegisterNames) {
    EXPECT_EQ(qor::gpr_name(0), "zero");
    EXPECT_EQ(qor::gpr_name(29), "sp");
    EXPECT_EQ(qor::gpr_name(30), "fp");
    EXPECT_EQ(qor::gpr_name(31), "ra");
    // A five-bit register field ends at 31, so 33 can come only from a caller that passes the
    // number itself.
    EXPECT_EQ(qor::gpr_name(33), "at");
}

// Words and their texts at an address: one case or more for every operand form.
TEST(Disassembler, TextsOfEveryOperandForm) {
    struct Case {
        // The address matters to branches and jumps. A branch counts words from the next
        // instruction: bne at 0x00100000 with 3 gives 0x00100004 + 12 = 0x00100010. A jump takes
        // its top four bits from the next instruction's address, so j at 0x0FFFFFFC lands at
        // 0x10000010, not 0x00000010.
        std::uint32_t address, word;
        // Arithmetic immediates and memory offsets are signed decimal (0xFFE0 is -32), logical
        // ones unsigned hexadecimal. A word with no known instruction becomes a .word line. The
        // vector rows print raw fields even where the operation ignores them: vnop 0x4A0002FF
        // still shows fd=11 and bc=3.
        std::string text;
    } cases[] = {
        {0, 0x00000000, "nop"},
        {0, 0x74000000, ".word 0x74000000"},
        {0, 0x700002C8, ".word 0x700002C8"},
        {0, 0x00000040, "sll zero, zero, 1"},
        {0, 0x0000000F, "sync"},                                // 0: none
        {0, 0x42000018, "eret"},                                // 0
        {0, 0x0000000C, "syscall 0x0"},                         // 1: code
        {0, 0x0007000D, "break 0x1C00"},                        // 1
        {0, 0x00851021, "addu v0, a0, a1"},                     // 2
        {0, 0x00853018, "mult a2, a0, a1"},                     // 2
        {0, 0x000317C2, "srl v0, v1, 31"},                      // 3
        {0, 0x00831004, "sllv v0, v1, a0"},                     // 4
        {0, 0x70602004, "plzcw a0, v1"},                        // 6
        {0, 0x70031068, "pabsw v0, v1"},                        // 5
        {0, 0x0040F809, "jalr ra, v0"},                         // 6
        {0, 0x03E00008, "jr ra"},                               // 7
        {0, 0x00001010, "mfhi v0"},                             // 8
        {0, 0x0064001A, "div v1, a0"},                          // 9
        {0, 0x27BDFFE0, "addiu sp, sp, -32"},                   // 10
        {0, 0x34420ABC, "ori v0, v0, 0xABC"},                   // 11
        {0, 0x3062FFFF, "andi v0, v1, 0xFFFF"},                 // 11
        {0, 0x3C021234, "lui v0, 0x1234"},                      // 12
        {0x00100000, 0x1000FFFF, "beq zero, zero, 0x00100000"}, // 13
        {0x00100000, 0x14A00003, "bne a1, zero, 0x00100010"},   // 13
        {0x00100000, 0x1840FFFE, "blez v0, 0x000FFFFC"},        // 14
        {0x00100000, 0x0490FFFF, "bltzal a0, 0x00100000"},      // 14
        {0x00100000, 0x4501FFFF, "bc1t 0x00100000"},            // 15
        {0x0FFFFFFC, 0x08000004, "j 0x10000010"},               // 16
        {0x00100000, 0x0C040010, "jal 0x00100040"},             // 16
        {0, 0x8FBF0010, "lw ra, 16(sp)"},                       // 17
        {0, 0x7FA2FFF0, "sq v0, -16(sp)"},                      // 17
        {0, 0xC7A40008, "lwc1 f4, 8(sp)"},                      // 18
        {0, 0xFBA1FFF0, "sqc2 vf1, -16(sp)"},                   // 19
        {0, 0xBC780000, "cache 0x18, 0(v1)"},                   // 20
        {0, 0xCC610040, "pref 0x1, 64(v1)"},                    // 20
        {0, 0x0449FFFB, "tgeiu v0, -5"},                        // 21
        {0, 0x04580005, "mtsab v0, 5"},                         // 21
        {0, 0x40026000, "mfc0 v0, c0r12"},                      // 22
        {0, 0x44821800, "mtc1 v0, f3"},                         // 23
        {0, 0x46031040, "add.s f1, f2, f3"},                    // 24
        {0, 0x46001045, "abs.s f1, f2"},                        // 25
        {0, 0x46030044, "sqrt.s f1, f3"},                       // 26
        {0, 0x46031018, "adda.s f2, f3"},                       // 27
        {0, 0x48221801, "qmfc2 v0, vr3"},                       // 28
        {0, 0x4BC31040, "vaddbc dest=E ft=3 fs=2 fd=1 bc=0"},   // 29
        {0, 0x4BE3104B, "vmaddbc dest=F ft=3 fs=2 fd=1 bc=3"},  // 29
        {0, 0x4A0002FF, "vnop dest=0 ft=0 fs=0 fd=11 bc=3"},    // 29
    };
    // The failing word is printed in hexadecimal so that it can be searched for in the table.
    for (const Case& c : cases)
        EXPECT_EQ(qor::disassemble(c.address, c.word), c.text) << std::hex << c.word;
}

} // namespace
