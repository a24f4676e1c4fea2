// VU1 blocks: a straight run of pairs from a block start to where control may leave, with the checks
// that reject what the VU1 translator cannot translate, a stall model of the VU pipeline, and the two
// records of the integer-branch rule (an integer branch right after the pair that writes its register
// compares the value from before that write). A rejection throws detail::Unsupported with its reason.
#pragma once

#include "recomp/translate/translator_config.h"
#include "recomp/translate/vu1/vu1_images.h"
#include "recomp/translate/vu1/vu1_pairs.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace qor {

// What a block is formed from; of the constants only the micro-memory size and address mask are read.
struct VuBlockBuilder {
    const VuImage& image;
    const VuConstants& constants;

    // The image word at a byte address; throws "the block's rules read words outside the image" for
    // an address outside it. Every word block formation reads goes through here.
    std::uint32_t word_at(std::uint32_t address) const;
    // The pair at a byte address, through word_at.
    VuPair pair_at(std::uint32_t address) const;
};

struct VuBranchRule {
    std::uint8_t vi = 0;
    std::int32_t save_at = -1;   // the pair at which the register's value is kept
    std::int32_t branch_at = -1; // the branch that compares the kept value
    bool operator==(const VuBranchRule&) const = default;
};

struct VuEndRule {
    std::uint8_t vi = 0;    // the VI register the block's last pair writes
    std::int32_t pair = -1; // that pair's address
    bool operator==(const VuEndRule&) const = default;
};

struct VuBlock {
    std::uint32_t start = 0;
    std::uint32_t last = 0;            // the upper word of the last pair
    std::vector<std::uint32_t> stalls; // per pair, the cycles inserted before it
    // Per VF register and field, in the order w, z, y, x (the field's bit in a mask): the cycle from
    // the block's first pair at which the block's last write of it becomes readable; 0 if unwritten.
    std::array<std::array<std::uint32_t, 4>, 32> ready{};
    VuBranchRule branch_rule;
    VuEndRule end_rule;

    // The pairs from start to last.
    std::uint32_t pair_count() const { return last >= start ? (last - start + 4) / 8 : 0; }
};

// Where control may go after a formed block, inside micro memory: the pair after it, and the target of
// the branch that ends it; a jr or jalr there goes to a VI register's value, known only at run time.
struct VuBlockExits {
    std::uint32_t after = 0;
    std::optional<std::uint32_t> target;
    bool register_jump = false;
};

VuBlock build_vu_block(const VuBlockBuilder& builder, std::uint32_t start);
VuBlockExits vu_block_exits(const VuBlockBuilder& builder, const VuBlock& block);
void check_vu_pairs(const VuBlockBuilder& builder, const VuBlock& block);
void time_vu_block(const VuBlockBuilder& builder, VuBlock& block);
VuBranchRule find_branch_rule(const VuBlockBuilder& builder, const VuBlock& block);
// A five-pair loop whose fourth pair branches back to its start and whose other pairs all write vi.
bool is_tight_vi_loop(const VuBlockBuilder& builder, const VuBlock& block, std::uint8_t vi);

} // namespace qor
