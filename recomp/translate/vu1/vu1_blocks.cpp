/*
 * Cuts microcode into straight runs of pairs and works out for each what the emitter needs
 * beforehand: stalls, late VF writes, and where an integer branch compares an older register
 * value. build_vu_block finds the end of the run, requires its words to lie in the image, rejects
 * what cannot be translated, then times it. Timing has to precede the branch and end rules,
 * because both read the stalls. Addresses count bytes and a pair takes 8, lower word first. A
 * block's last is an upper word, so last - 4 is the final pair and last - 12 the one before it.
 */
#include "recomp/translate/vu1/vu1_blocks.h"

#include "recomp/translate/unsupported.h"
#include "recomp/translate/vu1/vu1_pairs.h"

#include <fmt/format.h>

#include <algorithm>

namespace qor {

namespace {

constexpr std::uint32_t max_scan_bytes = 4092; // 512 pairs, to the last one's upper word
constexpr std::uint32_t latency = 4;           // of a written VF field and of a VI loaded from memory

// The lower ops whose semantics the translator does not have.
constexpr std::uint8_t refused_lower_ops[] = {
    vl_invalid, vl_fsset, vl_fsand,   vl_fsor,  vl_fmeq, vl_fmand,  vl_fmor,
    vl_mfp,     vl_esadd, vl_eatanxy, vl_esqrt, vl_esin, vl_ersadd, vl_eatanxz,
    vl_ersqrt,  vl_eleng, vl_esum,    vl_ercpr, vl_eexp, vl_erleng, vl_waitp,
};

bool in_image(const VuImage& image, std::uint32_t address) {
    // The sum is made in 64 bits so that an address near the top cannot wrap into range.
    // find_branch_rule depends on this: a one-pair block at 0 has last 4, and last - 12 wraps to
    // 0xFFFFFFF8, which fails here for an image that ends below it.
    return address >= image.address &&
           std::uint64_t{address} + 4 <= image.address + 4 * std::uint64_t{image.words.size()} &&
           address < 0xFFFFFFFC;
}

// bits 31-25 of 0x28-0x2F: the conditional integer branches, and the two opcodes among them without one
bool is_conditional_branch_word(std::uint32_t lower) {
    const std::uint32_t p = lower >> 25;
    return p >= 0x28 && p <= 0x2F;
}

VuRegUse lower_use_at(const VuBlockBuilder& builder, std::uint32_t pair) {
    return vu_lower_use(builder.word_at(pair), builder.word_at(pair + 4));
}

} // namespace

std::uint32_t VuBlockBuilder::word_at(std::uint32_t address) const {
    if (!in_image(image, address))
        throw detail::Unsupported("the block's rules read words outside the image");
    return image.words[(address - image.address) / 4];
}

VuPair VuBlockBuilder::pair_at(std::uint32_t address) const {
    return decode_vu_pair(word_at(address), word_at(address + 4));
}

void check_vu_pairs(const VuBlockBuilder& builder, const VuBlock& block) {
    for (std::uint32_t a = block.start; a + 4 <= block.last; a += 8) {
        const VuPair pair = builder.pair_at(a);
        const VuRegUse use = vu_lower_use(pair.lower, pair.upper);
        if (pair.upper_op == 0)
            throw detail::Unsupported(fmt::format("upper word {:08X}", pair.upper));
        if (use.reads_status_mac || use.uses_p || use.reads_p)
            throw detail::Unsupported("reads MAC/status flags or uses P");
        if (std::max({use.vi_write, use.vi_read1, use.vi_read2, use.vi_load}) >= 16)
            throw detail::Unsupported("integer register field above vi15");
        if (pair.has_immediate() || pair.lower == vu_lower_nop)
            continue;
        const std::string_view name = vu_lower_name(pair.lower_op);
        const bool writes_link =
            pair.lower_op == vl_bal || pair.lower_op == vl_xtop || pair.lower_op == vl_jalr;
        if (writes_link && ((pair.lower >> 16) & 31) == 0)
            throw detail::Unsupported(fmt::format("{} writes vi0", name));
        if (std::ranges::find(refused_lower_ops, pair.lower_op) != std::end(refused_lower_ops))
            throw detail::Unsupported(fmt::format("lower op {}", name));
    }
    const VuPair last = builder.pair_at(block.last - 4);
    // The raw word is tested besides the decoded pair, so an immediate with 0x28-0x2F in bits
    // 31-25 is rejected here as well.
    if (is_conditional_branch_word(last.lower) || last.is_branch())
        throw detail::Unsupported("branch in the last pair");
    // The bound keeps last - 12 from dropping below address 0.
    if ((last.upper & vu_e_bit) && block.last - 4 >= 8 &&
        is_conditional_branch_word(builder.word_at(block.last - 12)))
        throw detail::Unsupported("end bit in a branch delay slot");
}

// Both halves of a pair issue in the same cycle, once every register either of them reads is
// ready. The ready times start at 0, so the stalls cover only waits inside the block; VF lanes
// left late by the previous block are handled at run time by check_pending_writes.
void time_vu_block(const VuBlockBuilder& builder, VuBlock& block) {
    std::array<std::array<std::uint32_t, 4>, 32> vf_ready{};
    std::array<std::uint32_t, 32> vi_ready{};
    auto vf_wait = [&](std::uint32_t cycle, std::uint8_t reg, std::uint8_t mask) {
        if (reg == 0)
            return cycle;
        for (unsigned bit = 0; bit < 4; ++bit)
            if (mask & (1u << bit))
                cycle = std::max(cycle, vf_ready[reg][bit]);
        return cycle;
    };
    auto vf_written = [&](std::uint8_t reg, std::uint32_t word, std::uint32_t cycle) {
        if (reg == 0)
            return;
        // Bit 0 of a field mask is w, at bit 21 of the word, and bit 3 is x, at bit 24.
        for (unsigned bit = 0; bit < 4; ++bit)
            if (word & (1u << (21 + bit)))
                vf_ready[reg][bit] = cycle;
    };
    block.stalls.clear();
    std::uint32_t issue = 0;
    for (std::uint32_t a = block.start; a + 4 <= block.last; a += 8) {
        const std::uint32_t lower = builder.word_at(a);
        const std::uint32_t upper = builder.word_at(a + 4);
        const VuRegUse l = vu_lower_use(lower, upper);
        const VuRegUse u = vu_upper_use(upper);
        std::uint32_t f = issue;
        f = vf_wait(f, l.vf_read1, l.vf_read1_mask);
        f = vf_wait(f, l.vf_read2, l.vf_read2_mask);
        f = vf_wait(f, u.vf_read1, u.vf_read1_mask);
        f = vf_wait(f, u.vf_read2, u.vf_read2_mask);
        for (std::uint8_t vi : {l.vi_read1, l.vi_read2})
            if (vi != 0)
                f = std::max(f, vi_ready[vi]);
        // If the first pair writes vf1.x at cycle 0, the lane is ready at 4; a second pair reading
        // it could issue at 1, waits until 4 and records a stall of 3.
        block.stalls.push_back(f - issue);
        vf_written(l.vf_write, lower, f + latency);
        if (l.vi_load != 0)
            vi_ready[l.vi_load] = f + latency; // integer arithmetic results are not delayed
        vf_written(u.vf_write, upper, f + latency);
        issue = f + 1;
    }
    // end_block turns these times into the pending rows. A last pair issued at cycle 9 ends the
    // block at 10 and its VF result is ready at 13, so the lane is pending in all three rows (10,
    // 11 and 12).
    block.ready = vf_ready;
}

bool is_tight_vi_loop(const VuBlockBuilder& builder, const VuBlock& block, std::uint8_t vi) {
    // Five pairs put last at start + 36, and clearing the low three bits leaves 32.
    if (((block.last - block.start) & ~7u) != 32)
        return false;
    for (unsigned i : {0u, 1u, 2u, 4u})
        if (lower_use_at(builder, block.start + 8 * i).vi_write != vi)
            return false;
    const std::uint32_t branch_pc = block.start + 24;
    const VuPair branch = builder.pair_at(branch_pc);
    return branch.has_branch_target() && vu_branch_target(branch_pc, branch.lower) == block.start;
}

VuBranchRule find_branch_rule(const VuBlockBuilder& builder, const VuBlock& block) {
    const std::uint32_t pairs = block.pair_count();
    const std::uint32_t b = block.last - 12;
    // Before a one-pair block the branch pair may lie outside the image (the block starts it): then
    // nothing can branch into this block's delay slot from inside the image.
    if (pairs < 2 && (!in_image(builder.image, b) || !in_image(builder.image, b + 4)))
        return {};
    if (!is_conditional_branch_word(builder.word_at(b)))
        return {};
    if (pairs < 2)
        throw detail::Unsupported("one-pair block after a conditional branch");
    // In a two-pair block the writer would be the pair before the block, whose value the block
    // never sees.
    if (pairs == 2)
        return {};
    const VuRegUse writer = lower_use_at(builder, block.last - 20);
    // The rule needs the writer directly before the branch in time as well as in order, so a stall
    // on the branch pair, at index pairs - 2, cancels it.
    if (writer.vi_write == 0 || writer.vi_from_load_or_flags || block.stalls[pairs - 2] != 0)
        return {};
    const VuRegUse branch = lower_use_at(builder, b);
    if (writer.vi_write != branch.vi_read1 && writer.vi_write != branch.vi_read2)
        return {};
    if (is_tight_vi_loop(builder, block, writer.vi_write))
        return {};
    // The value is kept from four pairs before the branch, since last - 44 is b - 32, or from the
    // block's first pair if that is later. The comparison is signed because last - 44 can fall
    // below 0: with start 0 and last 20 it is -24, and 0 is chosen.
    return {writer.vi_write,
            std::max(static_cast<std::int32_t>(block.start), static_cast<std::int32_t>(block.last - 44)),
            static_cast<std::int32_t>(b)};
}

VuBlock build_vu_block(const VuBlockBuilder& builder, std::uint32_t start) {
    VuBlock block;
    block.start = start;
    // Both bounds are the upper word of a final pair, so the limit can serve directly as last when
    // nothing stops the scan.
    const std::uint32_t limit = std::min(builder.constants.mem_size - 4, start + max_scan_bytes);
    std::uint32_t a = start;
    bool stopped = false;
    while (a < limit) {
        const VuPair pair = builder.pair_at(a);
        if ((pair.upper & vu_e_bit) || pair.is_branch()) {
            block.last = a + 12; // the delay-slot pair belongs to the block, even past the limit
            stopped = true;
            break;
        }
        // A D or T bit ends the block at its own pair, without a delay slot. The E bit and
        // branches are tested first, so a pair with both E and D still takes the following pair
        // along.
        if (pair.upper & (vu_d_bit | vu_t_bit)) {
            block.last = a + 4;
            stopped = true;
            break;
        }
        a += 8;
    }
    if (!stopped)
        block.last = limit;
    // This comes before the checks and the timing, which read every pair up to last.
    for (std::uint64_t w = start; w <= block.last; w += 4)
        if (!in_image(builder.image, static_cast<std::uint32_t>(w)))
            throw detail::Unsupported("block extends beyond the image");
    check_vu_pairs(builder, block);
    time_vu_block(builder, block);
    block.branch_rule = find_branch_rule(builder, block);
    // translate_pair stores this register's value just before the last pair runs, and a
    // conditional branch that opens the next block compares it. Loads and flag results are left
    // out.
    if (block.pair_count() >= 2 && block.stalls[block.pair_count() - 2] == 0) {
        const VuRegUse end = lower_use_at(builder, block.last - 4);
        if (end.vi_write != 0 && !end.vi_from_load_or_flags)
            block.end_rule = {end.vi_write, static_cast<std::int32_t>(block.last - 4)};
    }
    return block;
}

VuBlockExits vu_block_exits(const VuBlockBuilder& builder, const VuBlock& block) {
    const std::uint32_t mask = builder.constants.addr_mask;
    VuBlockExits exits;
    exits.after = (block.last + 4) & mask;
    // A one-pair block has no pair at last - 12 of its own, so it can only go on to the next pair.
    if (block.last - block.start < 12)
        return exits;
    // The scan stops at the first branch and sets last to a + 12, so a branch can only be at last
    // - 12. After an E bit without a branch, neither case below applies and only the following
    // address remains.
    const VuPair branch = builder.pair_at(block.last - 12);
    if (branch.is_register_jump())
        exits.register_jump = true;
    else if (branch.has_branch_target())
        exits.target = vu_branch_target(block.last - 12, branch.lower) & mask;
    return exits;
}

} // namespace qor
