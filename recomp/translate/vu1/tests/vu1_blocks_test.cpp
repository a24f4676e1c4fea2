/*
 * Checks how a run of VU1 instruction pairs is cut into one block and what gets computed for that
 * block. Each table row gives its pairs, image_of lays them out as a micro memory image, and
 * build_vu_block forms a block from a start address through a VuBlockBuilder over that image. The
 * outcome is either a VuBlock, whose extent, stalls, listed ready cycles and two register rules
 * are compared, or an Unsupported exception whose text must match exactly. Addresses are bytes in
 * micro memory, eight to a pair, so a block's last word is the upper word of its final pair. A
 * second test asks the builder directly for words at and just beyond the image's edges.
 */
#include "recomp/translate/vu1/vu1_blocks.h"

#include "recomp/translate/unsupported.h"
#include "recomp/translate/vu1/tests/vu_encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

namespace vu = qor::testing::vu;
using qor::VuBranchRule;
using qor::VuEndRule;

// Both halves default to a nop, so a row can write {lower} alone for a pair whose upper half does
// nothing.
struct Pair {
    std::uint32_t lower = vu::lower_nop;
    std::uint32_t upper = vu::upper_nop;
};
using Pairs = std::vector<Pair>;

const Pair plain{};

qor::VuImage image_of(const Pairs& pairs, std::uint32_t address = 0) {
    qor::VuImage image{address, {}};
    for (const Pair& p : pairs) {
        image.words.push_back(p.lower);
        image.words.push_back(p.upper);
    }
    return image;
}

Pairs plain_pairs(std::size_t count) {
    return Pairs(count, plain);
}

// Works on its own copy of the list and returns it, so it can be nested in a table row. The index
// is not checked and must be below the size; index 511 is the 512th pair, at byte 4088.
Pairs with(Pairs pairs, std::size_t index, Pair pair) {
    pairs[index] = pair;
    return pairs;
}

// The offset counts pairs from the one after the branch: at byte 24, an offset of -4 leads to 24 +
// 8 - 32 = 0.
std::uint32_t ibne(unsigned it, unsigned is, int offset) {
    return vu::branch("ibne", it, is, offset);
}
std::uint32_t lq_x(unsigned ft) { // lq.x vf<ft>, 0(vi0)
    return vu::lower("lq", vu::x, ft, 0, 0);
}

// The cycle, counted from the block's start, at which one lane of a VF register can be read. An
// lq.x in pair 0 makes vf1.x ready at 4; a reader in pair 1 would issue at 1, so it stalls 3
// cycles, issues at 4 and has its own result ready at 8.
struct Ready {
    unsigned vf, field; // field 0 w, 1 z, 2 y, 3 x
    std::uint32_t cycle;
};

// One block to form and what is expected of it. When error is set, the fields for the formed block
// are not looked at.
struct BlockCase {
    const char* rule;
    Pairs pairs;
    // An absolute micro memory address, not an offset into the image: the row for the end of micro
    // memory sets both this and image_address to 0x3F00.
    std::uint32_t start = 0;
    std::string error = {}; // empty: the block forms
    std::uint32_t last = 0;
    // One entry per pair, the cycles that pair waits before it issues.
    std::vector<std::uint32_t> stalls = {}; // empty: none anywhere
    // Only the lanes listed here are compared, so an empty list checks none.
    std::vector<Ready> ready = {};
    // Left at its default, this expects that no rule was found; it is compared for each formed
    // block, as is end_rule.
    VuBranchRule branch_rule = {};
    VuEndRule end_rule = {};
    std::uint32_t image_address = 0;
};

// Image, start -> the block's last word, stalls, ready cycles and rules, or the rejection.
TEST(VuBlocks, Formation) {
    // Next to each other, this pair and ibne_vi1 bring about the integer-branch rule. Its expected
    // values are the register, save_at and the branch pair's address: with the branch at 40 and
    // the last word at 52, save_at is 52 - 44 = 8, while a block whose last word is at 28 is too
    // short for that and gets 0.
    const Pair iadd_vi1{vu::iadd(1, 2, 3)}; // vi1 = vi2 + vi3
    const Pair ibne_vi1{ibne(1, 0, 5)};
    // Used with an ibne at byte 24. Offset -4 leads to 0, the block's own start, and gives no
    // branch rule; offset -3 leads to 8 and does. The end rule {3, 32} is the same in both, since
    // the last pair at 32 writes vi3.
    const Pair loop_vi3{vu::iadd(3, 3, 4)}; // vi3 = vi3 + vi4
    // For a block starting at 0, last is 8 * pairs - 4: 512 pairs give 4092, and a delay slot
    // taken along after the 512th gives 4100. Rows for single-pair rejections mostly set D so that
    // the block would otherwise end at once, inside the image.
    const BlockCase cases[] = {
        // Where a block ends.
        {.rule = "a D bit in the first pair at the image start: one pair, no rule, nothing read before it",
         .pairs = {{vu::lower_nop, vu::upper_nop | vu::D}},
         .last = 4},
        {.rule = "a T bit ends the block at its own pair",
         .pairs = {plain, {vu::lower_nop, vu::upper_nop | vu::T}, plain},
         .last = 12},
        {.rule = "an E bit takes the next pair along",
         .pairs = {plain, {vu::lower_nop, vu::upper_nop | vu::E}, plain},
         .last = 20},
        {.rule = "the E bit is tested before the D bit",
         .pairs = {{vu::lower_nop, vu::upper_nop | vu::E | vu::D}, plain},
         .last = 12},
        {.rule = "600 plain pairs: the scan stops after 512", .pairs = plain_pairs(600), .last = 4092},
        {.rule = "a branch in the 512th pair adds its delay slot: 513 pairs",
         .pairs = with(plain_pairs(600), 511, {vu::branch("b", 0, 0, 10)}),
         .last = 4100},
        {.rule = "the scan ends at the end of micro memory",
         .pairs = plain_pairs(32),
         .start = 0x3F00,
         .last = 0x3FFC,
         .image_address = 0x3F00},
        {.rule = "a scan that runs out of the image",
         .pairs = plain_pairs(2),
         .error = "the block's rules read words outside the image"},
        {.rule = "a delay slot outside the image",
         .pairs = {plain, {vu::branch("b", 0, 0, 3)}},
         .error = "block extends beyond the image"},

        // Rejections of single pairs.
        {.rule = "no upper op",
         .pairs = {{vu::lower_nop, vu::upper(0x30, 0, 1, 2, 3, vu::D)}},
         .error = "upper word 10031070"},
        {.rule = "a status flag read",
         .pairs = {{vu::lower("fsand", 0, 1, 0), vu::upper_nop | vu::D}},
         .error = "reads MAC/status flags or uses P"},
        {.rule = "P",
         .pairs = {{vu::lower("esadd", vu::xyzw, 0, 1), vu::upper_nop | vu::D}},
         .error = "reads MAC/status flags or uses P"},
        {.rule = "vi16 and above",
         .pairs = {{vu::iadd(17, 1, 2), vu::upper_nop | vu::D}},
         .error = "integer register field above vi15"},
        {.rule = "bal into vi0", .pairs = {{vu::branch("bal", 0, 0, 2)}, plain}, .error = "bal writes vi0"},
        {.rule = "xtop into vi0",
         .pairs = {{vu::lower("xtop", 0, 0, 0), vu::upper_nop | vu::D}},
         .error = "xtop writes vi0"},
        {.rule = "jalr into vi0", .pairs = {{vu::lower("jalr", 0, 0, 1)}, plain}, .error = "jalr writes vi0"},
        {.rule = "xitop into vi0 is fine",
         .pairs = {{vu::lower("xitop", 0, 0, 0), vu::upper_nop | vu::D}},
         .last = 4},
        {.rule = "fsset",
         .pairs = {{vu::lower("fsset", 0, 0, 0), vu::upper_nop | vu::D}},
         .error = "lower op fsset"},
        {.rule = "esqrt",
         .pairs = {{vu::lower("esqrt", 0, 0, 1), vu::upper_nop | vu::D}},
         .error = "lower op esqrt"},
        {.rule = "an invalid lower word",
         .pairs = {{0x14u << 25, vu::upper_nop | vu::D}},
         .error = "lower op (invalid)"},
        {.rule = "an I pair's immediate is no lower op",
         .pairs = {{0x14u << 25, vu::upper_nop | vu::I | vu::D}},
         .last = 4},

        // The last pair.
        {.rule = "a branch in a delay slot",
         .pairs = {{vu::branch("b", 0, 0, 4)}, {vu::branch("b", 0, 0, 4)}, plain},
         .error = "branch in the last pair"},
        {.rule = "an I pair whose immediate looks like a conditional branch, in a delay slot",
         .pairs = {plain, {vu::branch("b", 0, 0, 4)}, {0x2Au << 25, vu::upper_nop | vu::I}},
         .error = "branch in the last pair"},
        {.rule = "an E bit in the delay slot of ibne",
         .pairs = {plain, plain, {ibne(1, 0, 4)}, {vu::lower_nop, vu::upper_nop | vu::E}},
         .error = "end bit in a branch delay slot"},
        {.rule = "an E bit in the delay slot of b",
         .pairs = {plain, {vu::branch("b", 0, 0, 4)}, {vu::lower_nop, vu::upper_nop | vu::E}},
         .last = 20},

        // Stalls and ready cycles.
        {.rule = "an upper op reading vf1.x right after lq loads it waits 3 cycles",
         .pairs = {{lq_x(1)}, {vu::lower_nop, vu::add(vu::x, 2, 1, 0, vu::D)}},
         .last = 12,
         .stalls = {0, 3},
         .ready = {{1, 3, 4}, {2, 3, 8}, {1, 2, 0}}},
        {.rule = "a read of vf0 never waits",
         .pairs = {{lq_x(0)}, {vu::lower_nop, vu::add(vu::x, 2, 0, 0, vu::D)}},
         .last = 12,
         .stalls = {0, 0},
         .ready = {{0, 3, 0}, {2, 3, 5}}},
        {.rule = "a VI loaded from memory is ready 4 cycles later, an added one at once",
         .pairs = {plain, {vu::lower("ilw", vu::x, 1, 2)}, {ibne(1, 0, 4)}, plain},
         .last = 28,
         .stalls = {0, 0, 3, 0}},

        // The integer-branch rule.
        {.rule = "iadd writes vi1 right before ibne compares it",
         .pairs = {plain, iadd_vi1, ibne_vi1, plain},
         .last = 28,
         .branch_rule = {1, 0, 16}},
        {.rule = "save_at is 44 bytes before the last word when the block is longer",
         .pairs = {plain, plain, plain, plain, iadd_vi1, ibne_vi1, plain},
         .last = 52,
         .branch_rule = {1, 8, 40}},
        {.rule = "no rule when the value comes from a load",
         .pairs = {plain, {vu::lower("ilw", vu::x, 1, 2)}, ibne_vi1, plain},
         .last = 28,
         .stalls = {0, 0, 3, 0}},
        {.rule = "no rule when the branch pair stalls",
         .pairs = {{lq_x(1)}, iadd_vi1, {ibne(1, 0, 5), vu::add(vu::x, 2, 1, 1)}, plain},
         .last = 28,
         .stalls = {0, 0, 2, 0},
         .ready = {{1, 3, 4}, {2, 3, 8}}},
        {.rule = "no rule when the branch compares other registers",
         .pairs = {plain, iadd_vi1, {ibne(2, 3, 5)}, plain},
         .last = 28},
        {.rule = "a tight loop keeps its register",
         .pairs = {loop_vi3, loop_vi3, loop_vi3, {ibne(3, 0, -4)}, loop_vi3},
         .last = 36,
         .end_rule = {3, 32}},
        {.rule = "the same loop branching elsewhere has the rule",
         .pairs = {loop_vi3, loop_vi3, loop_vi3, {ibne(3, 0, -3)}, loop_vi3},
         .last = 36,
         .branch_rule = {3, 0, 24},
         .end_rule = {3, 32}},
        {.rule = "a two-pair block starting with ibne at the image start reads nothing before it",
         .pairs = {ibne_vi1, plain},
         .last = 12},
        {.rule = "a two-pair block starting with ibne further in has no rule for the pair before it",
         .pairs = {iadd_vi1, ibne_vi1, plain},
         .start = 8,
         .last = 20},
        {.rule = "a one-pair block after ibne further in",
         .pairs = {plain, ibne_vi1, {vu::lower_nop, vu::upper_nop | vu::D}},
         .start = 16,
         .error = "one-pair block after a conditional branch"},

        // The end rule.
        {.rule = "the last pair's iadd into vi2",
         .pairs = {plain, {vu::iadd(2, 3, 4), vu::upper_nop | vu::D}},
         .last = 12,
         .end_rule = {2, 8}},
        {.rule = "no end rule for a flag read",
         .pairs = {plain, {vu::lower("fcand", 0, 0, 0, 1), vu::upper_nop | vu::D}},
         .last = 12},
        {.rule = "no end rule in a one-pair block",
         .pairs = {{vu::iadd(2, 3, 4), vu::upper_nop | vu::D}},
         .last = 4},
    };
    const qor::VuConstants constants;
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.rule);
        const qor::VuImage image = image_of(c.pairs, c.image_address);
        const qor::VuBlockBuilder builder{image, constants};
        if (!c.error.empty()) {
            // Only Unsupported is caught, so another kind of exception fails the whole test
            // instead of passing for a rejection.
            try {
                qor::build_vu_block(builder, c.start);
                ADD_FAILURE() << "formed a block";
            } catch (const qor::detail::Unsupported& e) {
                EXPECT_EQ(std::string(e.what()), c.error);
            }
            continue;
        }
        // Declared outside the try so that the comparisons below can use it; a rejection moves on
        // to the next row before they are reached.
        qor::VuBlock block;
        try {
            block = qor::build_vu_block(builder, c.start);
        } catch (const qor::detail::Unsupported& e) {
            ADD_FAILURE() << "rejected: " << e.what();
            continue;
        }
        EXPECT_EQ(block.start, c.start);
        EXPECT_EQ(block.last, c.last);
        // An empty list stands for a zero per pair. The size follows from the block's extent:
        // start 0x3F00 and last 0x3FFC give (0xFC + 4) / 8 = 32 entries.
        std::vector<std::uint32_t> stalls = c.stalls;
        if (stalls.empty())
            stalls.resize((c.last - c.start + 4) / 8, 0);
        EXPECT_EQ(block.stalls, stalls);
        for (const Ready& r : c.ready)
            EXPECT_EQ(block.ready[r.vf][r.field], r.cycle) << "vf" << r.vf << " field " << r.field;
        EXPECT_EQ(block.branch_rule, c.branch_rule);
        EXPECT_EQ(block.end_rule, c.end_rule);
    }
}

// Every word the rules read lies in the image, whatever the address.
TEST(VuBlocks, WordsOutsideTheImage) {
    const qor::VuImage image = image_of(plain_pairs(2), 0x100);
    const qor::VuConstants constants;
    const qor::VuBlockBuilder builder{image, constants};
    EXPECT_EQ(builder.word_at(0x100), vu::lower_nop);
    EXPECT_EQ(builder.word_at(0x10C), vu::upper_nop);
    // Two pairs at 0x100 fill the bytes up to 0x10F. 0xFC is the word just before them, 0x110 the
    // first one after, and 0xFFFFFFFC a word near 2^32 that address arithmetic must not wrap into
    // the image.
    for (std::uint32_t address : {0xFCu, 0x110u, 0xFFFFFFFCu})
        EXPECT_THROW(builder.word_at(address), qor::detail::Unsupported) << std::hex << address;
}

} // namespace
