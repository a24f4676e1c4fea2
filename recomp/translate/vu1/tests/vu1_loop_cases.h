// The contract between translated VU1 code and the runtime's loop over it, as a table: microcode
// images, a start address, and what the loop leaves. The VU1 bench runs it against its copy of the
// loop, and the runtime's tests run it against vu1_run on the same translated images.
#pragma once

#include "recomp/translate/vu1/tests/vu_encoder.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qor::testing::vu {

struct LoopImage {
    std::uint32_t address = 0;
    std::vector<std::uint32_t> words;
};

struct LoopCase {
    std::string name{};
    std::vector<LoopImage> images{};
    std::uint32_t start = 0;
    std::int32_t budget = 0; // per call; 0 is the runtime's budget
    // What the loop leaves.
    std::uint32_t pc = 0;
    std::uint32_t stop = 0; // of the last call (the loop clears the word afterwards)
    bool no_code = false;   // the loop ended at a pc without code
    std::uint32_t calls = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> data{}; // data-memory byte, word
};

// Pairs written lower word first.
class Pairs {
public:
    Pairs& operator()(std::uint32_t lower_word, std::uint32_t upper_word = upper_nop) {
        words.push_back(lower_word);
        words.push_back(upper_word);
        return *this;
    }
    Pairs& nop(std::uint32_t flag_bits = 0) { return (*this)(lower_nop, upper_nop | flag_bits); }
    std::vector<std::uint32_t> words;
};

inline std::uint32_t iaddiu(unsigned it, unsigned is, std::uint32_t imm15) {
    return lower("iaddiu", imm15 >> 11, it, is, imm15 & 0x7FF);
}
// isw.x it, offset(is): VI[it]'s low 16 bits to the x word of quadword VI[is] + offset.
inline std::uint32_t isw_x(unsigned it, unsigned is, unsigned offset) {
    return lower("isw", x, it, is, offset);
}

inline std::vector<LoopCase> loop_cases() {
    std::vector<LoopCase> cases;
    // A counted loop: vi1 = 5, vi2 counts the passes of a block that branches back while vi1 is not 0,
    // then the count goes to quadword 0x10 (byte 0x100) and the program ends. The counter is written
    // two pairs before the branch, so no integer-branch rule applies.
    const std::vector<std::uint32_t> counted =
        Pairs()(iaddiu(1, 0, 5))                                           // 0x00
        (iaddiu(2, 0, 0))                                                  // 0x08
        (iaddiu(2, 2, 1))                                                  // 0x10: the loop
        (lower("isubiu", 0, 1, 1, 1))(lower_nop)(branch("ibne", 0, 1, -4)) // 0x28: to 0x10
        (lower_nop)                                                        // delay pair
        (isw_x(2, 0, 0x10))                                                // 0x38
            .nop(E)
            .nop()
            .words;
    cases.push_back({.name = "a microprogram ending with E",
                     .images = {{0, counted}},
                     .start = 0,
                     .pc = 0x50,
                     .stop = 10,
                     .calls = 1,
                     .data = {{0x100, 5}}});
    // Every block is longer than the budget: each call runs one block and returns with 128 alone.
    cases.push_back({.name = "a small budget gives 128 alone until the same end",
                     .images = {{0, counted}},
                     .start = 0,
                     .budget = 4,
                     .pc = 0x50,
                     .stop = 10 | 128,
                     .calls = 6,
                     .data = {{0x100, 5}}});
    // D in the second pair: the block ends there.
    cases.push_back(
        {.name = "a two-pair block ending with D",
         .images = {{0x40, Pairs()(iaddiu(3, 0, 7))(isw_x(3, 0, 0x20), upper_nop | D).nop(E).nop().words}},
         .start = 0x40,
         .pc = 0x50,
         .stop = 8,
         .calls = 1,
         .data = {{0x200, 7}}});
    cases.push_back({.name = "D with T gives 8",
                     .images = {{0, Pairs().nop(D | T).nop(E).nop().words}},
                     .start = 0,
                     .pc = 0x08,
                     .stop = 8,
                     .calls = 1});
    cases.push_back({.name = "E with T gives 10",
                     .images = {{0, Pairs().nop(E | T).nop().words}},
                     .start = 0,
                     .pc = 0x10,
                     .stop = 10,
                     .calls = 1});
    // jr to VI 0x0900: 0x4800 lies past micro memory and wraps to 0x0800.
    const std::vector<std::uint32_t> jump =
        Pairs()(iaddiu(4, 0, 0x900))(lower("jr", 0, 0, 4))(lower_nop).words;
    cases.push_back({.name = "jr past micro memory goes on in the image at the masked pc",
                     .images = {{0, jump}, {0x800, Pairs()(isw_x(4, 0, 0x30)).nop(E).nop().words}},
                     .start = 0,
                     .pc = 0x818,
                     .stop = 10,
                     .calls = 2,
                     .data = {{0x300, 0x900}}});
    cases.push_back({.name = "jr to a pc outside every image ends without code",
                     .images = {{0, jump}},
                     .start = 0,
                     .pc = 0x800,
                     .stop = 0,
                     .no_code = true,
                     .calls = 1});
    // A start at 0x10, inside the block from 0: its entry function runs the rest of the block, and the
    // image function the block at the branch target; from 0 the whole block runs.
    const std::vector<std::uint32_t> inside = Pairs()(iaddiu(5, 0, 1)) // 0x00
                                              (iaddiu(5, 5, 2))        // 0x08
                                              (iaddiu(5, 5, 4))        // 0x10
                                              (branch("b", 0, 0, 2))   // 0x18: to 0x30
                                              (iaddiu(6, 0, 9))        // delay pair
                                              (iaddiu(5, 5, 100))      // 0x28: jumped over
                                              (isw_x(5, 0, 0x40))      // 0x30
                                              (isw_x(6, 0, 0x41))
                                                  .nop(E)
                                                  .nop()
                                                  .words;
    cases.push_back({.name = "a start inside a block runs its entry and goes on in the image function",
                     .images = {{0, inside}},
                     .start = 0x10,
                     .pc = 0x50,
                     .stop = 10,
                     .calls = 1,
                     .data = {{0x400, 4}, {0x410, 9}}});
    cases.push_back({.name = "a start at the block start runs the whole block",
                     .images = {{0, inside}},
                     .start = 0,
                     .pc = 0x50,
                     .stop = 10,
                     .calls = 1,
                     .data = {{0x400, 7}, {0x410, 9}}});
    // The first block's last pair decrements vi1 and the next block's first pair branches on it: the
    // branch compares vi1 from before the decrement (1, taken to the store), also when the budget ends
    // the call between the two blocks.
    const std::vector<std::uint32_t> carried = Pairs()(iaddiu(7, 0, 0x11))                  // 0x00
                                               (iaddiu(1, 0, 1))                            // 0x08
                                               (branch("b", 0, 0, 1))                       // 0x10: to 0x20
                                               (lower("iaddi", 0, 1, 1, 31))                // 0x18: vi1 - 1
                                               (branch("ibne", 0, 1, 3))                    // 0x20: to 0x40
                                               (lower_nop)                                  // 0x28
                                                   .nop(E)                                  // 0x30: not taken
                                                   .nop()(isw_x(7, 0, 0x10), upper_nop | E) // 0x40
                                                   .nop()
                                                   .words;
    cases.push_back({.name = "a branch at a block's start compares the register the block before wrote last",
                     .images = {{0, carried}},
                     .start = 0,
                     .pc = 0x50,
                     .stop = 10,
                     .calls = 1,
                     .data = {{0x100, 0x11}}});
    cases.push_back({.name = "the same when each call ends after a block",
                     .images = {{0, carried}},
                     .start = 0,
                     .budget = 2,
                     .pc = 0x50,
                     .stop = 10 | 128,
                     .calls = 3,
                     .data = {{0x100, 0x11}}});
    return cases;
}

} // namespace qor::testing::vu
