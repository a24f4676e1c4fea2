// What translated microcode shows of the unit's pipeline, each a small microprogram through the JIT
// and the VU1 bench: the order of the two halves of a pair, the Q pipeline, stalls on lanes the
// previous block wrote late, the clip flag's delay and the integer-branch rules, within a block and
// across block ends and calls.
#include "common/abi/context_layout.h"
#include "common/error.h"
#include "recomp/translate/tests/guest_bench.h"
#include "recomp/translate/vu1/tests/vu1_case.h"
#include "recomp/translate/vu1/tests/vu1_transform_microcode.h"
#include "recomp/translate/vu1/vu1_function.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include <bit>

namespace {

using namespace qor::testing::vu;

constexpr std::uint32_t q_ready = qor::package_layout.q_pipeline;
constexpr std::uint32_t q_pending = qor::package_layout.q_pipeline + 4;
constexpr std::uint32_t q_word = qor::package_layout.q;
constexpr std::uint32_t branch_vi = qor::package_layout.vu_branch_vi;

// Word k of pending-write row t.
constexpr std::uint32_t pending(unsigned t, unsigned k) {
    return qor::package_layout.vu_pending + 16 * t + 4 * k;
}

// The twelve words of the three rows: every lane bit 4r + j clear but those listed as (row, bit).
Words pending_rows(std::vector<std::pair<unsigned, unsigned>> set) {
    Words rows;
    for (unsigned t = 0; t < 3; ++t)
        for (unsigned k = 0; k < 4; ++k) {
            std::uint32_t word = 0;
            for (const auto& [row, bit] : set)
                if (row == t && bit / 32 == k)
                    word |= 1u << (bit % 32);
            rows.emplace_back(pending(t, k), word);
        }
    return rows;
}

constexpr unsigned lane_x(unsigned vf) {
    return 4 * vf + 3;
}

float from_bits(std::uint32_t b) {
    return std::bit_cast<float>(b);
}

// Upper words: fd.dest = fs + ft.x; fd.dest = fs * Q; fd.dest = fs + ft; clip.xyz fs, ft.w.
std::uint32_t addx(unsigned dest, unsigned fd, unsigned fs, unsigned ft) {
    return upper(0x00, dest, fd, fs, ft);
}
std::uint32_t mulq(unsigned dest, unsigned fd, unsigned fs) {
    return upper(0x1C, dest, fd, fs, 0);
}
const std::uint32_t clip12 = upper_special(7, 3, xyzw & ~1u, 1, 2);
const std::uint32_t div12 = lower("div", 0, 2, 1); // Q = vf1.x / vf2.x
const std::uint32_t waitq = lower("waitq", 0, 0, 0);
std::uint32_t iaddi(unsigned it, unsigned is, int imm5) {
    return lower("iaddi", 0, it, is, static_cast<unsigned>(imm5) & 31);
}
std::uint32_t fcand(std::uint32_t imm24) {
    return lower("fcand", 0, 0, 0) | imm24;
}

TEST(VuPairOrder, BothHalvesReadTheRegistersFromBeforeThePair) {
    const float old_x = from_bits(0x40400007); // 3.0000017, so that 3.5000017 is exact
    const LowerCase cases[] = {
        {.name = "mtir of vf1.x beside addx.x into vf1 gets the old lane; vf1 holds the sum after",
         .words = one(lower("mtir", 0, 1, 1), addx(x, 1, 1, 2)),
         .vf_before = {{1, {old_x, 9, 9, 9}}, {2, {0.5f, 0, 0, 0}}},
         .vi_after = {{1, 0x40400007}},
         .vf_bits_after = {{1, {0x40600007, bits(9), bits(9), bits(9)}}}},
        {.name = "both halves write vf1 and the lower one reads it: the upper result stays",
         .words = one(lower("mr32", xyzw, 1, 1), upper(0x28, xyzw, 1, 2, 3)),
         .vf_before = {{1, {1, 2, 3, 4}}, {2, {10, 20, 30, 40}}, {3, {1, 1, 1, 1}}},
         .vf_bits_after = {{1, {bits(11), bits(21), bits(31), bits(41)}}}},
        {.name = "both halves write vf1 and the lower one does not read it: the lower result stays",
         .words = one(lower("move", xyzw, 1, 4), upper(0x28, xyzw, 1, 2, 3)),
         .vf_before = {{2, {10, 20, 30, 40}}, {3, {1, 1, 1, 1}}, {4, {5, 6, 7, 8}}},
         .vf_bits_after = {{1, {bits(5), bits(6), bits(7), bits(8)}}}},
        {.name = "an upper write of a register the lower op does not read is simply in place",
         .words = one(lower("mtir", 0, 1, 4), addx(x, 1, 1, 2)),
         .vf_before = {{1, {1, 0, 0, 0}}, {2, {4, 0, 0, 0}}, {4, {from_bits(0x12345), 0, 0, 0}}},
         .vi_after = {{1, 0x12345}},
         .vf_bits_after = {{1, {bits(5), 0, 0, 0}}}},
    };
    for (const LowerCase& c : cases)
        run_case(c);
}

// Block 0x00 is b to 0x10 with a delay pair whose halves are given; the block at 0x10 runs the given
// pairs, then E and its delay pair.
std::vector<std::uint32_t> two_blocks(std::uint32_t delay_lower, std::uint32_t delay_upper,
                                      const std::vector<std::pair<std::uint32_t, std::uint32_t>>& next) {
    Pairs p;
    p(branch("b", 0, 0, 1))(delay_lower, delay_upper);
    for (const auto& [l, u] : next)
        p(l, u);
    return p.nop(E).nop().words;
}

// A DIV's quotient waits in the Q pipeline: 7 cycles from its pair, stall cycles included, or until
// the next divider op or WAITQ takes it at once.
TEST(VuQPipeline, QTakesTheQuotientByTimeOrAtTheNextDividerOp) {
    // Q = 2 with nothing pending; vf1.x / vf2.x = 3; mulq.x vf3 = vf4 * Q.
    const std::vector<Lanes> operands = {{1, {6, 0, 0, 0}}, {2, {2, 0, 0, 0}}, {4, {1, 1, 1, 1}}};
    const Words q_two = {{q_word, bits(2)}, {q_pending, bits(2)}};
    // DIV in the pair of cycle div_cycle and mulq in the pair of cycle read_cycle of one block.
    auto timed = [](unsigned div_cycle, unsigned read_cycle, std::uint32_t op = div12) {
        Pairs p;
        for (unsigned c = 0; c <= read_cycle; ++c)
            p(c == div_cycle ? op : lower_nop, c == read_cycle ? mulq(x, 3, 4) : upper_nop);
        return p.nop(E).nop().words;
    };
    // vf1.x / sqrt(vf2.x) = 6 / 2 = 3, 13 cycles on.
    const std::uint32_t rsqrt12 = lower("rsqrt", 0, 2, 1);
    const std::vector<Lanes> root_operands = {{1, {6, 0, 0, 0}}, {2, {4, 0, 0, 0}}, {4, {1, 1, 1, 1}}};
    // DIV in the delay pair (cycle 1) of a two-pair block: ready at 8, cycle 6 of the next block.
    auto next_block_read = [](unsigned pair) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> next(pair, {lower_nop, upper_nop});
        next.emplace_back(lower_nop, mulq(x, 3, 4));
        return two_blocks(div12, upper_nop, next);
    };
    // A quotient of 5 pending far ahead of the counter.
    const Words five_pending = {{q_word, bits(2)}, {q_pending, bits(5)}, {q_ready, 1000}};
    const LowerCase cases[] = {
        {.name = "DIV at cycle 2, Q read at cycle 8: the old Q",
         .words = timed(2, 8),
         .vf_before = operands,
         .state_before = q_two,
         .vf_bits_after = {{3, {bits(2), 0, 0, 0}}}},
        {.name = "DIV at cycle 2, Q read at cycle 9: the quotient",
         .words = timed(2, 9),
         .vf_before = operands,
         .state_before = q_two,
         .vf_bits_after = {{3, {bits(3), 0, 0, 0}}},
         .state_after = {{q_ready, 0}}},
        {.name = "RSQRT at cycle 0, Q read at cycle 12: the old Q",
         .words = timed(0, 12, rsqrt12),
         .vf_before = root_operands,
         .state_before = q_two,
         .vf_bits_after = {{3, {bits(2), 0, 0, 0}}}},
        {.name = "RSQRT at cycle 0, Q read at cycle 13: the quotient",
         .words = timed(0, 13, rsqrt12),
         .vf_before = root_operands,
         .state_before = q_two,
         .vf_bits_after = {{3, {bits(3), 0, 0, 0}}}},
        {.name = "a DIV in a block's last pair: the next block's sixth pair still sees the old Q",
         .words = next_block_read(5),
         .vf_before = operands,
         .state_before = q_two,
         .vf_bits_after = {{3, {bits(2), 0, 0, 0}}}},
        {.name = "and its seventh pair the quotient",
         .words = next_block_read(6),
         .vf_before = operands,
         .state_before = q_two,
         .vf_bits_after = {{3, {bits(3), 0, 0, 0}}}},
        {.name = "mulq beside waitq uses the pending quotient",
         .words = one(waitq, mulq(x, 3, 4)),
         .vf_before = operands,
         .state_before = five_pending,
         .vf_bits_after = {{3, {bits(5), 0, 0, 0}}},
         .q_after = bits(5)},
        {.name = "mulq beside div uses the previous quotient; the new one waits",
         .words = one(div12, mulq(x, 3, 4)),
         .vf_before = operands,
         .state_before = five_pending,
         .vf_bits_after = {{3, {bits(5), 0, 0, 0}}},
         .state_after = {{q_pending, bits(3)}, {q_ready, 7}},
         .q_after = bits(5)},
    };
    for (const LowerCase& c : cases)
        run_case(c);
    // A DIV at cycle 0 ready at 0x80000000, where a plain signed comparison would let cycle 6
    // (0x7FFFFFFF) see it, and ready at 0, where an unsigned one would (cycle 6 is 0xFFFFFFFF).
    for (std::uint32_t counter : {0x7FFFFFF9u, 0xFFFFFFF9u})
        for (unsigned read_cycle : {6u, 7u})
            run_case({.name = fmt::format("counter {:08X}, Q read at cycle {}", counter, read_cycle),
                      .words = timed(0, read_cycle),
                      .vf_before = operands,
                      .counter_before = counter,
                      .state_before = q_two,
                      .vf_bits_after = {{3, {bits(read_cycle == 7 ? 3 : 2), 0, 0, 0}}}});
}

TEST(VuStalls, ALaneWrittenLateInOneBlockHoldsUpTheNextBlocksReader) {
    // The delay pair (cycle 1 of a two-pair block) writes vf3.x, readable at cycle 5, three cycles
    // after the block's end.
    const std::uint32_t write_vf3x = addx(x, 3, 1, 2);
    const std::vector<Lanes> operands = {{1, {1, 0, 0, 0}}, {2, {2, 0, 0, 0}}};
    const std::uint32_t nop = upper_nop;
    struct Reader {
        std::string name;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
        std::uint32_t stalls;
    };
    const Reader readers[] = {
        {"an upper read of vf3.x in the first pair waits three cycles", {{lower_nop, addx(x, 4, 3, 0)}}, 3},
        {"a lower read in the first pair waits as long", {{lower("mtir", 0, 5, 3), nop}}, 3},
        {"a read in the second pair waits two cycles", {{lower_nop, nop}, {lower_nop, addx(x, 4, 3, 0)}}, 2},
        {"a read in the third pair waits one cycle",
         {{lower_nop, nop}, {lower_nop, nop}, {lower_nop, addx(x, 4, 3, 0)}},
         1},
        {"a read in the fourth pair does not wait",
         {{lower_nop, nop}, {lower_nop, nop}, {lower_nop, nop}, {lower_nop, addx(x, 4, 3, 0)}},
         0},
        {"a read of another lane of vf3 does not wait", {{lower_nop, addx(y, 4, 3, 0)}}, 0},
    };
    for (const Reader& r : readers) {
        // Two cycles of the first block, the reader's pairs and the E pair with its delay pair.
        const auto cycles = static_cast<std::uint32_t>(2 + r.pairs.size() + 2);
        for (std::int32_t budget : {0, 2}) {
            run_case({.name = r.name + (budget ? ", with a call per block" : ""),
                      .words = two_blocks(lower_nop, write_vf3x, r.pairs),
                      .vf_before = operands,
                      .budget = budget,
                      .vf_bits_after = {{3, {bits(3), 0, 0, 0}}},
                      .counter_after = cycles + r.stalls});
        }
    }
}

TEST(VuStalls, TheRingCounterAndThePendingRowsAfterABlock) {
    const std::vector<Lanes> operands = {{1, {1, 0, 0, 0}}, {2, {2, 0, 0, 0}}};
    // The second block: a stall of three on vf3.x (from the first block), then vf5.x written and read
    // in the next pair (three stall cycles inside the block), then vf6.xy and vf9.x written in the
    // E pair's delay pair, the last of the block.
    const LowerCase c{
        .name = "pairs, stalls inside the block and stalls between blocks",
        .words = Pairs()(branch("b", 0, 0, 1))(lower_nop, addx(x, 3, 1, 2)) // 0x00: 2 cycles
                 (lower_nop, addx(x, 5, 3, 2))                              // 0x10: 3 stalls
                 (lower_nop, addx(x, 7, 5, 0))                              // 3 stalls in the block
                 (lower_nop, upper_nop | E)(lower("move", x, 9, 1), addx(x | y, 6, 1, 2))
                     .words,
        .vf_before = operands,
        .vf_bits_after = {{7, {bits(5), 0, 0, 0}}},
        // 2 + 3 between the blocks + 4 pairs + 3 inside the second block.
        .counter_after = 2 + 3 + 4 + 3,
    };
    LowerCase rows = c;
    rows.name = "the rows after it hold the lanes not yet readable one, two and three cycles on";
    // The last pair is at cycle 6 of a 7-cycle block: its lanes are readable at cycle 10; vf7.x of
    // cycle 4 at cycle 8.
    rows.state_after = pending_rows({{0, lane_x(7)},
                                     {0, lane_x(6)},
                                     {1, lane_x(6)},
                                     {2, lane_x(6)},
                                     {0, lane_x(6) - 1},
                                     {1, lane_x(6) - 1},
                                     {2, lane_x(6) - 1},
                                     {0, lane_x(9)},
                                     {1, lane_x(9)},
                                     {2, lane_x(9)}});
    run_case(c);
    run_case(rows);
    // Rows left by an earlier call that this block's pairs did not clear: a one-pair block clears
    // row 0 itself and sets rows 1 and 2 from its own writes.
    run_case({.name = "a one-pair block rewrites the rows its pairs did not clear",
              .words = Pairs()(lower_nop, upper_nop | D).nop(E).nop().words,
              .state_before = pending_rows({{0, lane_x(20)}, {1, lane_x(21)}, {2, lane_x(22)}}),
              .state_after = pending_rows({}),
              .pc_after = 0x08});
}

// The clip flag reaches its readers four cycles after the VCLIP's pair, stall cycles and block ends
// included: judgement 9 (x > +w, y < -w) against a previous value of 0.
TEST(VuClipTiming, AClipValueReachesReadersFourCyclesLater) {
    const std::vector<Lanes> judged = {{1, {5, -5, 0, 0}}, {2, {0, 0, 0, 1}}};
    auto reader_at = [](unsigned pair) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> next(pair, {lower_nop, upper_nop});
        next.emplace_back(fcand(9), upper_nop);
        return next;
    };
    const LowerCase cases[] = {
        {.name = "a clip in a block's last pair is not seen by the next block's first pair",
         .words = two_blocks(lower_nop, clip12, reader_at(0)),
         .vf_before = judged,
         .vi_after = {{1, 0}}},
        {.name = "nor by its third pair, three cycles later",
         .words = two_blocks(lower_nop, clip12, reader_at(2)),
         .vf_before = judged,
         .vi_after = {{1, 0}}},
        {.name = "the fourth pair, four cycles later, sees it",
         .words = two_blocks(lower_nop, clip12, reader_at(3)),
         .vf_before = judged,
         .vi_after = {{1, 1}}},
        {.name = "a first pair behind three stall cycles sees it",
         .words = two_blocks(lower("move", x, 3, 1), clip12, {{fcand(9), addx(x, 4, 3, 0)}}),
         .vf_before = judged,
         .vi_after = {{1, 1}}},
    };
    for (const LowerCase& c : cases)
        run_case(c);
    // Stamped 0x80000000 and 0: a plain signed or an unsigned comparison would show it at cycle 3.
    for (std::uint32_t counter : {0x7FFFFFFCu, 0xFFFFFFFCu})
        for (unsigned read_cycle : {3u, 4u}) {
            Pairs p;
            p(lower_nop, clip12);
            for (unsigned c = 1; c < read_cycle; ++c)
                p(lower_nop);
            run_case({.name = fmt::format("counter {:08X}, clip read at cycle {}", counter, read_cycle),
                      .words = p(fcand(9)).nop(E).nop().words,
                      .vf_before = judged,
                      .counter_before = counter,
                      .vi_after = {{1, read_cycle == 4 ? 1u : 0u}}});
        }
}

// The branch pair sits at 0x10 (its delay pair at 0x18) or, for the longer block, at 0x28; behind
// it a fall-through that sets vi6 to 0x22 and a target that sets 0x11, each ending the program.
std::vector<std::uint32_t> with_tail(Pairs p) {
    return p(iaddiu(6, 0, 0x22), upper_nop | E)(lower_nop)(iaddiu(6, 0, 0x11), upper_nop | E)(lower_nop)
        .words;
}
constexpr std::uint32_t not_taken = 0x22, taken = 0x11;

TEST(VuBranchRules, AnIntegerBranchRightAfterItsRegistersWriteComparesTheOlderValue) {
    const std::uint32_t to_taken = branch("ibne", 0, 1, 3); // ibne vi1, vi0 over the fall-through
    const LowerCase cases[] = {
        {.name = "in a block: ibne after the iaddi decrement compares the value at the block's start",
         .words = with_tail(Pairs()(lower_nop)(iaddi(1, 1, -1))(to_taken)(lower_nop)),
         .vi_before = {{1, 1}},
         .vi_after = {{1, 0}, {6, taken}}},
        {.name = "in a longer block the value four pairs before the branch",
         .words = with_tail(Pairs()(iaddiu(1, 0, 3))(
             lower_nop)(lower_nop)(lower_nop)(lower("isubiu", 0, 1, 1, 3))(to_taken)(lower_nop)),
         .vi_after = {{1, 0}, {6, taken}}},
        {.name = "written two pairs before the branch, the register itself",
         .words = with_tail(Pairs()(iaddi(1, 1, -1))(lower_nop)(to_taken)(lower_nop)),
         .vi_before = {{1, 1}},
         .vi_after = {{1, 0}, {6, not_taken}}},
    };
    for (const LowerCase& c : cases)
        run_case(c);
}

// The block former never gives such a rule; a block record that does is the translator's fault.
TEST(VuBranchRules, ARuleWhoseBranchComesBeforeItsSaveFailsTheBuild) {
    const qor::VuImage image{
        0, with_tail(Pairs()(lower_nop)(iaddi(1, 1, -1))(branch("ibne", 0, 1, 3))(lower_nop))};
    const qor::TranslatorConfig config = qor::make_translator_config(qor::package_layout);
    const qor::VuLayout layout = qor::make_vu_layout(qor::package_layout);
    const qor::VuConstants constants = qor::make_vu_constants(qor::package_layout);
    qor::VuBlock block = qor::build_vu_block({image, constants}, 0);
    ASSERT_EQ(block.branch_rule, (qor::VuBranchRule{1, 0, 0x10}));
    block.branch_rule.save_at = 0x18;
    qor::VuBlockCounts counts;
    llvm::LLVMContext context;
    llvm::Module module("rule", context);
    try {
        qor::emit_vu_image_function(module, {config, layout, constants, image, counts}, "vu_image_0",
                                    {{0, block}}, nullptr);
        ADD_FAILURE() << "built";
    } catch (const qor::Error& e) {
        EXPECT_EQ(std::string(e.what()), "integer-branch rule used before its value was saved");
    }
}

TEST(VuBranchRules, TheRuleCarriesFromABlocksLastPairToTheNextBlocksFirstBranch) {
    // Block 0x00: b to 0x10 with vi1 decremented in its delay pair; 0x10: the branch.
    auto program = [](std::uint32_t branch_word) {
        return with_tail(Pairs()(branch("b", 0, 0, 1))(iaddi(1, 1, -1))(branch_word)(lower_nop));
    };
    const std::uint32_t ibne_1_2 = branch("ibne", 2, 1, 3), ibne_2_1 = branch("ibne", 1, 2, 3);
    const std::uint32_t ibne_2_3 = branch("ibne", 3, 2, 3);
    const LowerCase cases[] = {
        {.name = "the saved vi1 as the first register: taken",
         .words = program(ibne_1_2),
         .vi_before = {{1, 1}, {2, 0}},
         .vi_after = {{1, 0}, {6, taken}}},
        {.name = "the saved vi1 as the second register: taken",
         .words = program(ibne_2_1),
         .vi_before = {{1, 1}, {2, 0}},
         .vi_after = {{1, 0}, {6, taken}}},
        {.name = "the saved vi1: not taken where the register would take it",
         .words = program(ibne_1_2),
         .vi_before = {{1, 1}, {2, 1}},
         .vi_after = {{1, 0}, {6, not_taken}}},
        {.name = "a branch on other registers compares them as they are",
         .words = program(ibne_2_3),
         .vi_before = {{1, 1}, {2, 5}, {3, 5}},
         .vi_after = {{1, 0}, {6, not_taken}}},
        {.name = "a budget that ends each call after a block keeps the rule across the calls",
         .words = program(ibne_1_2),
         .vi_before = {{1, 1}, {2, 0}},
         .budget = 2,
         .vi_after = {{1, 0}, {6, taken}}},
        // 0x00 ends the first microprogram with E, vi1 decremented in its delay pair; the second
        // starts at the branch.
        {.name = "after an E stop the next microprogram's first branch compares the register itself",
         .words = with_tail(Pairs()(lower_nop, upper_nop | E)(iaddi(1, 1, -1))(ibne_1_2)(lower_nop)),
         .vi_before = {{1, 1}, {2, 0}},
         .then_start = 0x10,
         .vi_after = {{1, 0}, {6, not_taken}},
         .state_after = {{branch_vi, 0}}},
    };
    for (const LowerCase& c : cases)
        run_case(c);
}

// Five pairs that all write vi3 around a branch back to the start: the branch compares vi3 itself,
// so the loop runs three times from 3 (one pass more with the older value); vf5.x counts the passes.
TEST(VuBranchRules, TheTightFivePairLoopRunsWithoutARule) {
    const std::uint32_t count = addx(x, 5, 5, 6);
    run_case({.name = "three passes",
              .words = Pairs()(lower("isubiu", 0, 3, 3, 1), count)(iaddiu(3, 3, 1))(
                           lower("isubiu", 0, 3, 3, 1))(branch("ibne", 0, 3, -4))(iaddiu(3, 3, 0))
                           .nop(E)
                           .nop()
                           .words,
              .vi_before = {{3, 3}},
              .vf_before = {{6, {1, 0, 0, 0}}},
              .vi_after = {{3, 0}},
              .vf_bits_after = {{5, {bits(3), 0, 0, 0}}}});
}

// The transform microprogram from a linked library: the output and the kick that the model gives, and
// the same whichever blocks the budget ends the calls at. The loop counter starts at 3 and the branch
// compares it from before its decrement, so four vertices go through; the fifth output stays clear.
TEST(VuTransform, ALinkedMicroprogramGivesTheModelsOutputUnderAnyBudget) {
    const std::vector<Quad> vertices = {
        {0.5f, -0.5f, 1, 4}, {1, 2, 3, 2}, {-1, 0.25f, 0.5f, 2}, {0, -3, 1, 1}};
    const std::vector<std::uint32_t> words = transform_microcode(3);
    auto translator = qor::bench::package_vu_translator();
    translator->add_image(0, words);
    ASSERT_TRUE(translator->failed_blocks().empty());
    qor::bench::TempFolder folder;
    const qor::bench::VuCode code = qor::bench::vu_code_library(*translator, folder.path());
    for (std::int32_t budget : {0, 2, 9, 45, 100}) {
        SCOPED_TRACE(budget);
        VuMachine m;
        m.upload(0, words);
        if (budget != 0)
            m.budget = budget;
        for (unsigned k = 0; k < 4; ++k)
            for (unsigned lane = 0; lane < 4; ++lane)
                m.set_data_float(transform_matrix_byte + 16 * k + 4 * lane, transform_columns[k][lane]);
        for (std::size_t k = 0; k < vertices.size(); ++k)
            for (unsigned lane = 0; lane < 4; ++lane)
                m.set_data_float(transform_input_byte + 16 * k + 4 * lane, vertices[k][lane]);
        const qor::bench::VuRunResult r = m.run(0, code);
        EXPECT_FALSE(r.no_code);
        EXPECT_EQ(r.stop & 0x7F, 10u);
        for (std::size_t k = 0; k <= vertices.size(); ++k) {
            const Quad expected = k < vertices.size() ? transform_model(vertices[k]) : Quad{};
            for (unsigned lane = 0; lane < 4; ++lane)
                EXPECT_EQ(m.data_word(transform_output_byte + 16 * k + 4 * lane), bits(expected[lane]))
                    << "vertex " << k << " lane " << lane;
        }
        EXPECT_EQ(m.calls, (std::vector<VuCallbackCall>{{true, xgkick_code, transform_output}}));
    }
}

} // namespace
