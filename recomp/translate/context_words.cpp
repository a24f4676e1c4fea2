#include "recomp/translate/context_words.h"

#include <algorithm>

namespace qor {

namespace {

constexpr std::uint32_t ring_bytes = 68;

bool overlaps(std::uint32_t a, std::uint32_t a_size, std::uint32_t b, std::uint32_t b_size) {
    return a < b + b_size && b < a + a_size;
}

// Context fields lie at their natural alignment; vector slots are only promised 4 bytes.
llvm::Align context_align(const llvm::DataLayout& layout, llvm::Type* type) {
    if (type->isVectorTy())
        return llvm::Align(4);
    return layout.getABITypeAlign(type);
}

} // namespace

ContextWords::ContextWords(llvm::IRBuilder<>& builder, const TranslatorConfig& config,
                           const llvm::DataLayout& layout)
    : builder_(builder), config_(config), layout_(layout) {}

void ContextWords::open(llvm::BasicBlock* entry, llvm::Value* context, llvm::MDNode* tag) {
    entry_ = entry;
    context_ = context;
    tag_ = tag;
    words_.clear();
    pointers_.clear();
}

// The exit-request word belongs to the runtime, which may set it during a callback; the flag rings
// are also read and written at computed slots. Both are always read and written in the context.
bool ContextWords::goes_to_memory(std::uint32_t offset, std::uint32_t size) const {
    const std::uint32_t rings = std::min({config_.mac_ring, config_.status_ring, config_.clip_ring});
    const std::uint32_t rings_end =
        std::max({config_.mac_ring, config_.status_ring, config_.clip_ring}) + ring_bytes;
    return overlaps(offset, size, config_.exit_word, 4) || overlaps(offset, size, rings, rings_end - rings);
}

// One address per word and function, made in the entry block, which every use lies below.
llvm::Value* ContextWords::pointer(std::uint32_t offset) {
    if (offset == 0)
        return context_;
    auto [it, added] = pointers_.try_emplace(offset, nullptr);
    if (added) {
        llvm::IRBuilder<> entry(entry_);
        if (llvm::Instruction* end = entry_->getTerminator())
            entry.SetInsertPoint(end);
        it->second = entry.CreateInBoundsGEP(entry.getInt8Ty(), context_, entry.getInt64(offset));
    }
    return it->second;
}

llvm::StoreInst* ContextWords::store_memory(llvm::Value* value, std::uint32_t offset) {
    llvm::StoreInst* store =
        builder_.CreateAlignedStore(value, pointer(offset), context_align(layout_, value->getType()));
    store->setMetadata(llvm::LLVMContext::MD_tbaa, tag_);
    return store;
}

// Memory must hold what the block wrote before bytes that a word only partly covers are read.
void ContextWords::write_back_overlapping(std::uint32_t offset, std::uint32_t size) {
    for (Word& word : words_) {
        if (word.written && overlaps(word.offset, word.size, offset, size)) {
            store_memory(word.value, word.offset);
            word.written = false;
        }
    }
}

llvm::Value* ContextWords::load(llvm::Type* type, std::uint32_t offset) {
    const auto size = static_cast<std::uint32_t>(layout_.getTypeStoreSize(type));
    const bool kept = !goes_to_memory(offset, size);
    if (kept) {
        for (const Word& word : words_) {
            if (word.offset != offset || word.size != size)
                continue;
            if (word.value->getType() == type)
                return word.value;
            if (llvm::CastInst::isBitCastable(word.value->getType(), type))
                return builder_.CreateBitCast(word.value, type);
        }
        write_back_overlapping(offset, size);
    }
    llvm::LoadInst* load = builder_.CreateAlignedLoad(type, pointer(offset), context_align(layout_, type));
    load->setMetadata(llvm::LLVMContext::MD_tbaa, tag_);
    if (kept)
        words_.push_back({offset, size, load, false});
    return load;
}

void ContextWords::store(llvm::Value* value, std::uint32_t offset) {
    const auto size = static_cast<std::uint32_t>(layout_.getTypeStoreSize(value->getType()));
    if (goes_to_memory(offset, size)) {
        store_memory(value, offset);
        return;
    }
    // A word the new one covers completely is simply dropped; one it covers in part is written first,
    // so that its other bytes keep their order.
    std::erase_if(words_, [&](const Word& word) {
        if (!overlaps(word.offset, word.size, offset, size))
            return false;
        const bool covered = word.offset >= offset && word.offset + word.size <= offset + size;
        if (!covered && word.written)
            store_memory(word.value, word.offset);
        return true;
    });
    words_.push_back({offset, size, value, true});
}

void ContextWords::settle() {
    for (const Word& word : words_)
        if (word.written)
            store_memory(word.value, word.offset);
    words_.clear();
}

} // namespace qor
