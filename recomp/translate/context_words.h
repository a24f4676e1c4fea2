// The guest context as the IR of a translated function reaches it. Within a block every context word
// is an IR value: loaded at its first read, and stored back, when the block wrote it, before the block
// ends and before every call (settle). Across blocks the words live in a copy of the context local to
// the function (a stack object that LLVM turns into SSA values): the words the function uses are
// copied in at its entry and after every call (refresh), and the words it writes are copied out to
// the context before every call and every return (publish). Inside a loop a guest register is then a
// host register, and the budget a local counter. Without the local copy (TranslatorConfig) blocks
// read and write the context itself, as before the copy existed. Beside the copy every GPR's low
// word has a 32-bit copy that follows each change of the doubleword, so that 32-bit code reading a
// register written in another block (a loop's counter or pointer) works on a 32-bit value, with no
// 64-bit round trip through the sign extension.
#pragma once

#include "recomp/translate/translator_config.h"

#include <llvm/IR/IRBuilder.h>

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

namespace qor {

class ContextWords {
public:
    static constexpr std::uint32_t all_gprs = ~std::uint32_t{0};

    ContextWords(llvm::IRBuilder<>& builder, const TranslatorConfig& config, const llvm::DataLayout& layout);

    // The entry block and the context parameter of the function being built, the alias tag of
    // context accesses, and whether words live in the function's local copy.
    void open(llvm::BasicBlock* entry, llvm::Value* context, llvm::MDNode* tag, bool local_copy);

    llvm::Value* pointer(std::uint32_t offset);
    llvm::Value* load(llvm::Type* type, std::uint32_t offset);
    void store(llvm::Value* value, std::uint32_t offset);
    // The low 32 bits of the 64-bit word at offset (a GPR's low doubleword) from its 32-bit copy,
    // or null where there is none, the block holds bytes of the word, or reads of the copies are
    // off. The copies cost compile time wherever both they and the doublewords are live, so the
    // driver turns their reads on only in loops, where they pay.
    llvm::Value* load_low(std::uint32_t offset);
    void read_low_words(bool on) { read_low_ = on; }

    // Before a terminator or a call: the written words go to the local copy (or the context), and
    // every word is forgotten.
    void settle();
    // Settles, then, where the builder stands, the context receives every word that the function
    // writes anywhere: before a call of other code and before a return. With a mask (bit n for GPR
    // n), only the words of those GPRs and every word that is no GPR's: before a call of a function
    // that touches no other register, the rest stay in the local copy until a later publish.
    void publish(std::uint32_t gprs = all_gprs);
    // Where the builder stands (right after a call), the local copy takes every word the function
    // uses from the context again; with a mask, only the words of those GPRs and every word that is
    // no GPR's (the registers that a callee may have written).
    void refresh(std::uint32_t gprs = all_gprs);
    // After the last block: the copies of publish and refresh, and the copy-in at the entry, become
    // loads and stores, now that the function's words are all known. A publish stores only the words
    // that may differ from the context there; a store that is its word's last write on every way on
    // from it (no later store before a publish of the word) writes the context as well, so that the
    // ways out after it store the word no more (TranslatorConfig::write_through).
    void close();

    // The words of the block as they are, to go on with after a side path that left the function.
    struct Word {
        std::uint32_t offset;
        std::uint32_t size;
        llvm::Value* value;
        bool written;
    };
    const std::vector<Word>& block_words() const { return words_; }
    void set_block_words(std::vector<Word> words) { words_ = std::move(words); }

    // The GPRs whose words the function has read or written so far, and those it has written.
    std::uint32_t gprs_used() const { return gprs_used_; }
    std::uint32_t gprs_written() const { return gprs_written_; }

private:
    bool goes_to_memory(std::uint32_t offset, std::uint32_t size) const;
    llvm::Value* backing(std::uint32_t offset);
    llvm::StoreInst* store_memory(llvm::Value* value, std::uint32_t offset);
    void note_word(std::uint32_t offset, std::uint32_t size);
    llvm::Instruction* marker();
    void write_back_overlapping(std::uint32_t offset, std::uint32_t size);
    // The GPR whose low doubleword starts at offset, else 0 (r0 is never kept).
    unsigned gpr_at(std::uint32_t offset) const;
    // The GPR bit of the register whose bytes hold offset, else 0.
    std::uint32_t gpr_bit(std::uint32_t offset) const;
    llvm::Value* low_pointer(llvm::IRBuilder<>& b, unsigned n);
    // After bytes of GPR low doublewords in the local copy changed, their 32-bit copies follow.
    // Only the GPRs in the mask follow; record keeps the new accesses for close.
    void follow_low_words(llvm::IRBuilder<>& b, std::uint32_t offset, std::uint32_t size, bool record,
                          std::uint32_t mask = ~std::uint32_t{0});
    // Drops what keeps the copies of GPRs that no read takes.
    void drop_unread_low_words();

    llvm::IRBuilder<>& builder_;
    const TranslatorConfig& config_;
    const llvm::DataLayout& layout_;
    llvm::MDNode* tag_ = nullptr;
    llvm::BasicBlock* entry_ = nullptr;
    llvm::Value* context_ = nullptr;
    std::vector<Word> words_;
    std::unordered_map<std::uint32_t, llvm::Value*> pointers_;

    // The local copy and what it holds: every word used, by offset, with its sizes.
    llvm::AllocaInst* copy_ = nullptr;
    // The 32-bit copies of the GPRs' low words: always the low half of the local copy's doubleword.
    llvm::AllocaInst* low_words_ = nullptr;
    bool read_low_ = true;
    std::uint32_t low_read_ = 0; // the GPRs whose copies some read takes
    struct LowStore {
        llvm::StoreInst* store;
        unsigned n;
        llvm::LoadInst* reload; // of the doubleword, where the store follows a wider or partial one
    };
    std::vector<LowStore> low_stores_;
    std::unordered_map<std::uint32_t, llvm::Value*> copy_pointers_;
    std::map<std::uint32_t, std::vector<std::uint32_t>> used_;
    // Where publish and refresh put their copies, with their GPR masks.
    struct Marker {
        llvm::Instruction* place;
        std::uint32_t gprs;
    };
    std::vector<Marker> publish_at_;
    std::vector<Marker> refresh_at_;
    std::uint32_t gprs_used_ = 0;
    std::uint32_t gprs_written_ = 0;
    // Every load from and store into the local copy, with its word: a publish writes only the words
    // that some path from the entry or the last call may have changed, and a copy-in reads only the
    // words that some path from it may read before writing them.
    struct CopyAccess {
        llvm::Instruction* access;
        std::uint32_t offset;
        std::uint32_t size;
    };
    std::vector<CopyAccess> copy_stores_;
    std::vector<CopyAccess> copy_loads_;
};

} // namespace qor
