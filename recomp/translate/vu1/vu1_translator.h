// The VU1 translator: turns the microcode images of the program into LLVM functions that the runtime
// calls to run VU1 microprograms. Each image gets one image function, vu_image_N, that runs the image
// from any of its block starts and follows the control flow between its blocks; compiling adds an
// entry function, vu_entry_N_AAAA, for every other pair that forms a block, for microprograms that
// start there. Calling order: construct, add_image for every image, then compile or jit once; the
// accessors and ir_text at any time.
#pragma once

#include "recomp/backend/compile_modules.h"
#include "recomp/translate/translator_config.h"
#include "recomp/translate/vu1/vu1_blocks.h"
#include "recomp/translate/vu1/vu1_function.h"
#include "recomp/translate/vu1/vu1_images.h"

#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace llvm {
class TargetMachine;
}

namespace qor {

class CodeTableBuilder;
class InProcessCode;

class VuTranslator {
public:
    VuTranslator(const TranslatorConfig& config, const VuLayout& layout, const VuConstants& constants);
    ~VuTranslator();
    VuTranslator(const VuTranslator&) = delete;
    VuTranslator& operator=(const VuTranslator&) = delete;

    // Forms the image's blocks from its address, every branch target in it and the extra starts, and
    // emits its image function. A block that cannot be translated is left out and noted in
    // failed_blocks. Returns the image's index.
    std::uint64_t add_image(std::uint32_t address, std::vector<std::uint32_t> words,
                            std::span<const std::uint32_t> extra_starts = {});
    // One object file for the image functions, then one per entry module; threads 0 means the
    // available processors.
    std::vector<ObjectFile> compile(const std::string& cpu, std::uint32_t threads);
    // Compiles the image functions for the host and loads them into this process (no entry functions).
    void jit();
    // The IR of the image functions; empty once compiled.
    std::string ir_text() const;

    std::size_t image_count() const { return images_.size(); }
    std::uint32_t image_address(std::size_t i) const { return images_.at(i)->image.address; }
    const std::vector<std::uint32_t>& image_words(std::size_t i) const { return images_.at(i)->image.words; }
    std::string image_function_name(std::size_t i) const;
    std::vector<std::uint32_t> block_starts(std::size_t i) const;
    // Pair address to entry-function name; filled by compile.
    const std::map<std::uint32_t, std::string>& image_entries(std::size_t i) const {
        return images_.at(i)->entries;
    }
    const VuBlockCounts& block_counts() const { return block_counts_; }
    std::uint64_t entry_count() const { return entry_count_; }
    // Block start to why it was not translated (the first reason given).
    const std::map<std::uint32_t, std::string>& failed_blocks() const { return failed_blocks_; }
    // After jit: the host address of each image function, in image order.
    const std::vector<std::uint64_t>& jit_addresses() const { return jit_addresses_; }

private:
    struct Image {
        VuImage image;
        std::map<std::uint32_t, VuBlock> blocks;
        std::map<std::uint32_t, std::string> entries;
    };
    struct EntryModule {
        std::unique_ptr<llvm::LLVMContext> context;
        std::unique_ptr<llvm::Module> module;
    };

    void form_blocks(Image& image, std::span<const std::uint32_t> extra_starts);
    std::unique_ptr<llvm::Module> new_module(const std::string& name, llvm::LLVMContext& context) const;
    void require_open(std::string_view text) const;

    TranslatorConfig config_;
    VuLayout layout_;
    VuConstants constants_;
    // The host machine serves only for the modules' data layout and triple.
    std::unique_ptr<llvm::TargetMachine> host_;
    // The context outlives its module.
    std::unique_ptr<llvm::LLVMContext> context_;
    std::unique_ptr<llvm::Module> module_;
    std::vector<std::unique_ptr<Image>> images_;
    std::map<std::uint32_t, std::string> failed_blocks_;
    VuBlockCounts block_counts_;
    std::uint64_t entry_count_ = 0;
    std::unique_ptr<InProcessCode> jit_;
    std::vector<std::uint64_t> jit_addresses_;
};

// The code table's record of every image in order: its words, image function, block starts and entries.
std::vector<llvm::Constant*> emit_vu_image_records(CodeTableBuilder& table, const VuTranslator& translator);

} // namespace qor
