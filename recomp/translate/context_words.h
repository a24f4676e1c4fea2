// The guest context as the IR of one block of a translated function reaches it. Within a block every
// context word is an IR value: loaded at its first read, and stored back, when the block wrote it,
// before the block ends and before every call (settle). LLVM then sees each register read at most once
// and written at most once per block.
#pragma once

#include "recomp/translate/translator_config.h"

#include <llvm/IR/IRBuilder.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace qor {

class ContextWords {
public:
    ContextWords(llvm::IRBuilder<>& builder, const TranslatorConfig& config, const llvm::DataLayout& layout);

    // The entry block and the context parameter of the function being built, and the alias tag of
    // context accesses.
    void open(llvm::BasicBlock* entry, llvm::Value* context, llvm::MDNode* tag);

    llvm::Value* pointer(std::uint32_t offset);
    llvm::Value* load(llvm::Type* type, std::uint32_t offset);
    void store(llvm::Value* value, std::uint32_t offset);

    // Before a terminator or a call: the written words go to the context, and every word is forgotten.
    void settle();

    // The words of the block as they are, to go on with after a side path that left the function.
    struct Word {
        std::uint32_t offset;
        std::uint32_t size;
        llvm::Value* value;
        bool written;
    };
    const std::vector<Word>& block_words() const { return words_; }
    void set_block_words(std::vector<Word> words) { words_ = std::move(words); }

private:
    bool goes_to_memory(std::uint32_t offset, std::uint32_t size) const;
    llvm::StoreInst* store_memory(llvm::Value* value, std::uint32_t offset);
    void write_back_overlapping(std::uint32_t offset, std::uint32_t size);

    llvm::IRBuilder<>& builder_;
    const TranslatorConfig& config_;
    const llvm::DataLayout& layout_;
    llvm::MDNode* tag_ = nullptr;
    llvm::BasicBlock* entry_ = nullptr;
    llvm::Value* context_ = nullptr;
    std::vector<Word> words_;
    std::unordered_map<std::uint32_t, llvm::Value*> pointers_;
};

} // namespace qor
