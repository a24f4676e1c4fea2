// The VU1 driver of one generated function: an image function that runs a microcode image from any of
// its block starts and follows the control flow between its blocks, or an entry function that runs one
// block from a pair that is no block start and goes on in its image function. It walks the pairs of
// each block, hands the upper op to the vector-unit row of its op id and the lower op to its VU1 lower
// row, and keeps the stop word, the budget, the next pc and the XGKICK delay; the semantics live in ops/.
#pragma once

#include "recomp/translate/guest_emitter.h"
#include "recomp/translate/translator_config.h"
#include "recomp/translate/vu1/vu1_blocks.h"
#include "recomp/translate/vu1/vu1_images.h"

#include <llvm/IR/Module.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

struct VuPair;
struct VuRegUse;

// Blocks and pairs translated into image functions.
struct VuBlockCounts {
    std::uint64_t blocks = 0;
    std::uint64_t pairs = 0;
};

// The module's function of that name if there is one, else a new declaration with the signature of
// every VU1 function: no result; the VU1 state, its data memory and the VuCallbacks.
llvm::Function* declare_vu_image(llvm::Module& module, std::string_view name);

// What a VU1 function is made with. The image and the counter record belong to the caller.
struct VuFunctionSetting {
    const TranslatorConfig& config;
    const VuLayout& layout;
    const VuConstants& constants;
    const VuImage& image;
    VuBlockCounts& counts;
};

// Defines the function name in the module over the blocks (by start). image_function is the image's
// function that an entry function goes on in, or null for the image function itself. Throws
// qor::Error when a pair has no translation or the function does not verify.
void emit_vu_image_function(llvm::Module& module, const VuFunctionSetting& setting, const std::string& name,
                            const std::map<std::uint32_t, VuBlock>& blocks, llvm::Function* image_function);

class VuFunctionTranslator {
public:
    VuFunctionTranslator(llvm::Module& module, const VuFunctionSetting& setting, llvm::Function& function,
                         const std::map<std::uint32_t, VuBlock>& blocks, llvm::Function* image_function);
    VuFunctionTranslator(const VuFunctionTranslator&) = delete;
    VuFunctionTranslator& operator=(const VuFunctionTranslator&) = delete;

    void emit();

private:
    // A conditional swap of the cross-block rule: the register, whether the saved index names it, and
    // its value before the swap.
    struct CrossBlockSwap {
        unsigned vi = 0;
        llvm::Value* applies = nullptr;
        llvm::Value* current = nullptr;
    };
    static constexpr std::uint32_t pending_rows = 3;

    void translate_vu_block(const VuBlock& block);
    void check_pending_writes(std::uint32_t index, const VuRegUse& lower, const VuRegUse& upper);
    std::uint32_t pending_word(std::uint32_t row, std::uint32_t word) const;
    void translate_pair(const VuBlock& block, std::uint32_t address, std::uint32_t index, const VuPair& pair,
                        const VuRegUse& lower, const VuRegUse& upper_use, std::int32_t cycle);
    std::vector<CrossBlockSwap> swap_in_saved_vi(const VuRegUse& branch);
    // Whether a pair of the block has the D, T or E bit.
    bool stops_program(const VuBlock& block) const;
    void end_block(const VuBlock& block, std::int32_t cycles, std::uint32_t cleared_rows);
    // The first stop code of a pair or block wins; E replaces it.
    void set_stop_code(std::uint32_t code);
    void emit_xgkick();
    // The next pc after the block: the target, or under the condition the target where it holds.
    void set_next_address(llvm::Value* target, llvm::Value* condition);
    // A switch on the value to the blocks of the addresses that are block starts (all of them when the
    // list is empty); every other value goes to the exit.
    void emit_start_switch(llvm::Value* value, const std::vector<std::uint32_t>& addresses);
    std::uint32_t word_at(std::uint32_t address) const;

    const VuFunctionSetting& setting_;
    const std::map<std::uint32_t, VuBlock>& blocks_;
    llvm::Function* function_;
    llvm::Function* image_function_;
    GuestEmitter emitter_;
    llvm::IRBuilder<>& builder_;
    llvm::BasicBlock* exit_ = nullptr;
    std::map<std::uint32_t, llvm::BasicBlock*> labels_;
    llvm::Value* next_pc_ = nullptr;
    bool kick_pending_ = false;
    llvm::Value* saved_vi_ = nullptr; // the in-block rule's value from its save pair
};

} // namespace qor
