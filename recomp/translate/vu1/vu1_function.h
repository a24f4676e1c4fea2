// The VU1 driver of one generated function: an image function that runs a microcode image from any of
// its block starts and follows the control flow between its blocks, or an entry function that runs one
// block from a pair that is no block start and goes on in its image function. It walks the pairs of
// each block, hands the upper op to the vector-unit row of its op id and the lower op to its VU1 lower
// row, and keeps the stop word, the budget, the next pc and the XGKICK delay; the semantics live in ops/.
#pragma once

#include "recomp/translate/translator_config.h"
#include "recomp/translate/vu1/vu1_blocks.h"
#include "recomp/translate/vu1/vu1_images.h"

#include <llvm/IR/Module.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace qor {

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

} // namespace qor
