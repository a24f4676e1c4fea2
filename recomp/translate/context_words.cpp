#include "recomp/translate/context_words.h"

#include <llvm/IR/Intrinsics.h>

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

void ContextWords::open(llvm::BasicBlock* entry, llvm::Value* context, llvm::MDNode* tag, bool local_copy) {
    entry_ = entry;
    context_ = context;
    tag_ = tag;
    words_.clear();
    pointers_.clear();
    copy_pointers_.clear();
    used_.clear();
    publish_at_.clear();
    refresh_at_.clear();
    copy_stores_.clear();
    copy_loads_.clear();
    gprs_used_ = 0;
    gprs_written_ = 0;
    copy_ = nullptr;
    low_words_ = nullptr;
    low_read_ = 0;
    low_stores_.clear();
    if (local_copy) {
        // Sized in close, when the function's words are known.
        // Both before everything that close puts after the copy.
        llvm::IRBuilder<> at_start(entry, entry->begin());
        if (config_.low_words)
            low_words_ =
                at_start.CreateAlloca(llvm::ArrayType::get(at_start.getInt32Ty(), 32), nullptr, "low_words");
        copy_ = at_start.CreateAlloca(llvm::ArrayType::get(at_start.getInt8Ty(), 1), nullptr, "context_copy");
        copy_->setAlignment(llvm::Align(16));
    }
}

unsigned ContextWords::gpr_at(std::uint32_t offset) const {
    if (offset < config_.gpr_base || config_.gpr_stride == 0)
        return 0;
    const std::uint32_t distance = offset - config_.gpr_base;
    if (distance % config_.gpr_stride != 0 || distance / config_.gpr_stride >= 32)
        return 0;
    return distance / config_.gpr_stride;
}

std::uint32_t ContextWords::gpr_bit(std::uint32_t offset) const {
    if (offset < config_.gpr_base || config_.gpr_stride == 0)
        return 0;
    const std::uint32_t n = (offset - config_.gpr_base) / config_.gpr_stride;
    return n < 32 ? 1u << n : 0;
}

llvm::Value* ContextWords::low_pointer(llvm::IRBuilder<>& b, unsigned n) {
    return b.CreateInBoundsGEP(b.getInt8Ty(), low_words_, b.getInt64(4 * n));
}

void ContextWords::follow_low_words(llvm::IRBuilder<>& b, std::uint32_t offset, std::uint32_t size,
                                    bool record, std::uint32_t mask) {
    for (unsigned n = 1; n < 32; ++n) {
        const std::uint32_t low = config_.gpr_base + n * config_.gpr_stride;
        if (!overlaps(low, 8, offset, size) || !(mask & (1u << n)))
            continue;
        llvm::LoadInst* word = b.CreateAlignedLoad(
            b.getInt64Ty(), b.CreateInBoundsGEP(b.getInt8Ty(), copy_, b.getInt64(low)), llvm::Align(8));
        if (record) {
            note_word(low, 8);
            copy_loads_.push_back({word, low, 8});
        }
        llvm::StoreInst* store =
            b.CreateAlignedStore(b.CreateTrunc(word, b.getInt32Ty()), low_pointer(b, n), llvm::Align(4));
        if (record)
            low_stores_.push_back({store, n, word});
    }
}

void ContextWords::drop_unread_low_words() {
    std::vector<const llvm::Instruction*> dropped;
    auto erase_if_unused = [](llvm::Value* value) {
        auto* instruction = llvm::dyn_cast_or_null<llvm::Instruction>(value);
        if (instruction && instruction->use_empty()) {
            instruction->eraseFromParent();
            return true;
        }
        return false;
    };
    for (const LowStore& low : low_stores_) {
        if (low_read_ & (1u << low.n))
            continue;
        llvm::Value* value = low.store->getValueOperand();
        llvm::Value* pointer = low.store->getPointerOperand();
        low.store->eraseFromParent();
        erase_if_unused(pointer);
        erase_if_unused(value);
        if (low.reload && low.reload->use_empty()) {
            dropped.push_back(low.reload);
            low.reload->eraseFromParent();
        }
    }
    low_stores_.clear();
    std::erase_if(copy_loads_, [&](const CopyAccess& access) {
        return std::find(dropped.begin(), dropped.end(), access.access) != dropped.end();
    });
}

llvm::Value* ContextWords::load_low(std::uint32_t offset) {
    const unsigned n = low_words_ && read_low_ ? gpr_at(offset) : 0;
    if (n == 0)
        return nullptr;
    for (const Word& word : words_)
        if (overlaps(word.offset, word.size, offset, 8))
            return nullptr;
    // Read as the doubleword is, so that the copy-in and publish analysis sees the word's use.
    note_word(offset, 8);
    low_read_ |= 1u << n;
    llvm::LoadInst* low =
        builder_.CreateAlignedLoad(builder_.getInt32Ty(), low_pointer(builder_, n), llvm::Align(4));
    copy_loads_.push_back({low, offset, 8});
    return low;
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

// Where a kept word lives between blocks: the local copy, or without one the context itself.
llvm::Value* ContextWords::backing(std::uint32_t offset) {
    if (!copy_)
        return pointer(offset);
    if (offset == 0)
        return copy_;
    auto [it, added] = copy_pointers_.try_emplace(offset, nullptr);
    if (added) {
        llvm::IRBuilder<> entry(entry_);
        if (llvm::Instruction* end = entry_->getTerminator())
            entry.SetInsertPoint(end);
        it->second = entry.CreateInBoundsGEP(entry.getInt8Ty(), copy_, entry.getInt64(offset));
    }
    return it->second;
}

void ContextWords::note_word(std::uint32_t offset, std::uint32_t size) {
    gprs_used_ |= gpr_bit(offset);
    if (!copy_)
        return;
    std::vector<std::uint32_t>& sizes = used_[offset];
    if (std::find(sizes.begin(), sizes.end(), size) == sizes.end())
        sizes.push_back(size);
}

// A kept word settles into its backing.
llvm::StoreInst* ContextWords::store_memory(llvm::Value* value, std::uint32_t offset) {
    const auto size = static_cast<std::uint32_t>(layout_.getTypeStoreSize(value->getType()));
    note_word(offset, size);
    gprs_written_ |= gpr_bit(offset);
    llvm::StoreInst* store =
        builder_.CreateAlignedStore(value, backing(offset), context_align(layout_, value->getType()));
    if (copy_)
        copy_stores_.push_back({store, offset, size});
    else
        store->setMetadata(llvm::LLVMContext::MD_tbaa, tag_);
    if (low_words_) {
        const unsigned n = gpr_at(offset);
        if (n != 0 && size == 8 && value->getType()->isIntegerTy())
            low_stores_.push_back(
                {builder_.CreateAlignedStore(builder_.CreateTrunc(value, builder_.getInt32Ty()),
                                             low_pointer(builder_, n), llvm::Align(4)),
                 n, nullptr});
        else
            follow_low_words(builder_, offset, size, true);
    }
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
    if (kept)
        note_word(offset, size);
    llvm::LoadInst* load = builder_.CreateAlignedLoad(type, kept ? backing(offset) : pointer(offset),
                                                      context_align(layout_, type));
    if (!kept || !copy_)
        load->setMetadata(llvm::LLVMContext::MD_tbaa, tag_);
    if (kept && copy_)
        copy_loads_.push_back({load, offset, size});
    if (kept)
        words_.push_back({offset, size, load, false});
    return load;
}

void ContextWords::store(llvm::Value* value, std::uint32_t offset) {
    const auto size = static_cast<std::uint32_t>(layout_.getTypeStoreSize(value->getType()));
    if (goes_to_memory(offset, size)) {
        builder_.CreateAlignedStore(value, pointer(offset), context_align(layout_, value->getType()))
            ->setMetadata(llvm::LLVMContext::MD_tbaa, tag_);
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

// A place holder where close puts the copies.
llvm::Instruction* ContextWords::marker() {
    return builder_.CreateIntrinsic(llvm::Intrinsic::donothing, llvm::ArrayRef<llvm::Type*>{},
                                    llvm::ArrayRef<llvm::Value*>{});
}

void ContextWords::publish(std::uint32_t gprs) {
    settle();
    if (copy_)
        publish_at_.push_back({marker(), gprs});
}

void ContextWords::refresh(std::uint32_t gprs) {
    if (copy_)
        refresh_at_.push_back({marker(), gprs});
}

namespace {

// A set of the function's words, by index.
using WordSet = std::vector<bool>;

void add_to(WordSet& set, const WordSet& more) {
    for (std::size_t w = 0; w < set.size(); ++w)
        if (more[w])
            set[w] = true;
}

void remove_from(WordSet& set, const WordSet& less) {
    for (std::size_t w = 0; w < set.size(); ++w)
        if (less[w])
            set[w] = false;
}

using BlockSets = std::unordered_map<const llvm::BasicBlock*, WordSet>;

// The union of the sets of the neighbours (predecessors going forward, successors going backward).
template <typename Range> WordSet join(const BlockSets& sets, Range neighbours, std::size_t count) {
    WordSet joined(count);
    for (const llvm::BasicBlock* neighbour : neighbours)
        add_to(joined, sets.at(neighbour));
    return joined;
}

// Applies the transfer of every block, in the given order, to the join of its neighbours' results
// until no result changes; the result of a block is what its transfer leaves.
template <typename Transfer, typename Neighbours>
BlockSets solve(const std::vector<const llvm::BasicBlock*>& order, std::size_t count, Transfer transfer,
                Neighbours neighbours) {
    BlockSets results;
    for (const llvm::BasicBlock* block : order)
        results[block] = WordSet(count);
    for (bool changed = true; changed;) {
        changed = false;
        for (const llvm::BasicBlock* block : order) {
            WordSet result = transfer(*block, join(results, neighbours(block), count));
            if (result != results[block]) {
                results[block] = std::move(result);
                changed = true;
            }
        }
    }
    return results;
}

// Solves the transfer (its last argument false), then runs it once more on every block with the
// solution on the way in and its last argument true, so that it records what it finds there.
// Returns the solution.
template <typename Transfer, typename Neighbours>
BlockSets solve_and_record(const std::vector<const llvm::BasicBlock*>& order, std::size_t count,
                           Transfer transfer, Neighbours neighbours) {
    BlockSets results = solve(
        order, count, [&](const llvm::BasicBlock& block, WordSet in) { return transfer(block, in, false); },
        neighbours);
    for (const llvm::BasicBlock* block : order)
        transfer(*block, join(results, neighbours(block), count), true);
    return results;
}

} // namespace

void ContextWords::close() {
    if (!copy_)
        return;
    drop_unread_low_words();
    std::uint32_t extent = 1;
    for (const auto& [offset, sizes] : used_)
        for (std::uint32_t size : sizes)
            extent = std::max(extent, offset + size);
    copy_->setAllocatedType(llvm::ArrayType::get(builder_.getInt8Ty(), extent));

    // Both addresses of every word, made once at the top of the entry block, above every use.
    struct Copied {
        std::uint32_t offset;
        std::uint32_t size;
        llvm::Type* type;
        llvm::Value* context;
        llvm::Value* copy;
        llvm::Align align;
    };
    std::vector<Copied> copied;
    llvm::IRBuilder<> at(copy_->getNextNode());
    for (const auto& [offset, sizes] : used_) {
        for (std::uint32_t size : sizes) {
            llvm::Value* context = at.CreateInBoundsGEP(at.getInt8Ty(), context_, at.getInt64(offset));
            llvm::Value* copy = at.CreateInBoundsGEP(at.getInt8Ty(), copy_, at.getInt64(offset));
            copied.push_back(
                {offset, size, at.getIntNTy(8 * size), context, copy, llvm::Align(std::min(size, 4u))});
        }
    }
    const std::size_t count = copied.size();
    auto index_of = [&](std::uint32_t offset, std::uint32_t size) {
        for (std::size_t w = 0; w < count; ++w)
            if (copied[w].offset == offset && copied[w].size == size)
                return w;
        return count;
    };

    // What each access of the copy does to the words: a store changes its word and every word it
    // overlaps, and gives a new value to the words it covers; a load reads its word. A copy-in
    // (the entry, a refresh) and a publish leave the copy equal to the context, and so does a store
    // that also writes the context for the words it covers (equalizes).
    struct Effect {
        WordSet changes, covers, reads, equalizes;
    };
    std::unordered_map<const llvm::Instruction*, Effect> effects;
    auto effect_of = [&](const llvm::Instruction* access) -> Effect& {
        return effects
            .try_emplace(access, Effect{WordSet(count), WordSet(count), WordSet(count), WordSet(count)})
            .first->second;
    };
    for (const CopyAccess& store : copy_stores_) {
        Effect& effect = effect_of(store.access);
        for (std::size_t w = 0; w < count; ++w) {
            const Copied& word = copied[w];
            effect.changes[w] = overlaps(word.offset, word.size, store.offset, store.size);
            effect.covers[w] =
                word.offset >= store.offset && word.offset + word.size <= store.offset + store.size;
        }
    }
    for (const CopyAccess& load : copy_loads_) {
        Effect& effect = effect_of(load.access);
        effect.reads[index_of(load.offset, load.size)] = true;
    }
    // The words of each marker: those of its GPRs and every word that is no GPR's.
    struct MarkerWords {
        bool publish;
        WordSet words;
    };
    std::unordered_map<const llvm::Instruction*, MarkerWords> markers;
    auto add_markers = [&](const std::vector<Marker>& places, bool publish) {
        for (const Marker& marker : places) {
            WordSet words(count);
            for (std::size_t w = 0; w < count; ++w) {
                const std::uint32_t bit = gpr_bit(copied[w].offset);
                words[w] = bit == 0 || (marker.gprs & bit) != 0;
            }
            markers[marker.place] = {publish, std::move(words)};
        }
    };
    add_markers(refresh_at_, false);
    add_markers(publish_at_, true);

    llvm::Function& function = *entry_->getParent();
    // The accesses and markers of each block in order, found once for every pass of both analyses.
    struct Event {
        const llvm::Instruction* at;
        const Effect* effect;
        const MarkerWords* marker;
    };
    std::unordered_map<const llvm::BasicBlock*, std::vector<Event>> events;
    for (const llvm::BasicBlock& block : function) {
        std::vector<Event>& list = events[&block];
        for (const llvm::Instruction& instruction : block) {
            if (auto it = effects.find(&instruction); it != effects.end())
                list.push_back({&instruction, &it->second, nullptr});
            else if (auto marker = markers.find(&instruction); marker != markers.end())
                list.push_back({&instruction, nullptr, &marker->second});
        }
    }
    std::vector<const llvm::BasicBlock*> order;
    for (const llvm::BasicBlock& block : function)
        order.push_back(&block);
    auto predecessors = [](const llvm::BasicBlock* block) { return llvm::predecessors(block); };
    auto successors = [](const llvm::BasicBlock* block) { return llvm::successors(block); };
    // The backward analyses visit the blocks from the last.
    const std::vector<const llvm::BasicBlock*> backwards(order.rbegin(), order.rend());
    // Backward: the words that some path may store into the copy again before a publish writes
    // them. A store that no later store may change is its word's last write on every way on from
    // it: it writes the context as well, and the ways out after it find the word equal.
    if (config_.write_through) {
        std::unordered_map<const llvm::Instruction*, std::size_t> own;
        for (const CopyAccess& store : copy_stores_)
            own[store.access] = index_of(store.offset, store.size);
        std::vector<const llvm::Instruction*> last;
        auto later = [&](const llvm::BasicBlock& block, WordSet state, bool record) {
            const std::vector<Event>& list = events.at(&block);
            for (auto it = list.rbegin(); it != list.rend(); ++it) {
                if (const Effect* effect = it->effect) {
                    if (auto store = own.find(it->at); store != own.end()) {
                        if (record && !state[store->second])
                            last.push_back(it->at);
                        add_to(state, effect->changes);
                    }
                } else if (it->marker->publish) {
                    remove_from(state, it->marker->words);
                }
            }
            return state;
        };
        solve_and_record(backwards, count, later, successors);
        for (const llvm::Instruction* instruction : last) {
            auto* store = const_cast<llvm::StoreInst*>(llvm::cast<llvm::StoreInst>(instruction));
            llvm::IRBuilder<> b(store->getNextNode());
            b.CreateAlignedStore(store->getValueOperand(), copied[own.at(store)].context, store->getAlign())
                ->setMetadata(llvm::LLVMContext::MD_tbaa, tag_);
            Effect& effect = effects.at(store);
            effect.equalizes = effect.covers;
            effect.changes = WordSet(count);
        }
    }

    // Forward: the words that may differ from the context, which a publish writes.
    std::unordered_map<const llvm::Instruction*, WordSet> published;
    auto forward = [&](const llvm::BasicBlock& block, WordSet state, bool record) {
        for (const Event& event : events.at(&block)) {
            if (event.effect) {
                add_to(state, event.effect->changes);
                remove_from(state, event.effect->equalizes);
            } else {
                // A publish leaves its words equal to the context, and so does a refresh, whose words
                // the publish before the call wrote.
                const WordSet& words = event.marker->words;
                if (record && event.marker->publish) {
                    WordSet written(count);
                    for (std::size_t w = 0; w < count; ++w)
                        written[w] = state[w] && words[w];
                    published[event.at] = std::move(written);
                }
                remove_from(state, words);
            }
        }
        return state;
    };
    solve_and_record(order, count, forward, predecessors);

    // Backward: the words that may be read (by a load or a publish) before a store gives them a new
    // value, which a copy-in reads from the context.
    std::unordered_map<const llvm::Instruction*, WordSet> copied_in;
    auto backward = [&](const llvm::BasicBlock& block, WordSet state, bool record) {
        const std::vector<Event>& list = events.at(&block);
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            const llvm::Instruction* instruction = it->at;
            if (const Effect* effect = it->effect) {
                remove_from(state, effect->covers);
                add_to(state, effect->reads);
            } else {
                const WordSet& words = it->marker->words;
                if (it->marker->publish) {
                    add_to(state, published[instruction]);
                } else {
                    // A refresh gives its words the context's values; the others stay live above it.
                    WordSet read(count);
                    for (std::size_t w = 0; w < count; ++w) {
                        read[w] = state[w] && words[w];
                        if (words[w])
                            state[w] = false;
                    }
                    if (record)
                        copied_in[instruction] = std::move(read);
                }
            }
        }
        return state;
    };
    const BlockSets live_in = solve_and_record(backwards, count, backward, successors);

    auto copy_in = [&](llvm::IRBuilder<>& b, const WordSet& words) {
        for (std::size_t w = 0; w < count; ++w) {
            if (!words[w])
                continue;
            llvm::LoadInst* value = b.CreateAlignedLoad(copied[w].type, copied[w].context, copied[w].align);
            value->setMetadata(llvm::LLVMContext::MD_tbaa, tag_);
            b.CreateAlignedStore(value, copied[w].copy, copied[w].align);
            if (low_words_)
                follow_low_words(b, copied[w].offset, copied[w].size, false, low_read_);
        }
    };
    copy_in(at, live_in.at(entry_));
    for (const Marker& marker : refresh_at_) {
        llvm::Instruction* place = marker.place;
        llvm::IRBuilder<> b(place);
        copy_in(b, copied_in[place]);
        place->eraseFromParent();
    }
    for (const Marker& marker : publish_at_) {
        llvm::Instruction* place = marker.place;
        llvm::IRBuilder<> b(place);
        const WordSet& publish = published[place];
        for (std::size_t w = 0; w < count; ++w) {
            if (!publish[w])
                continue;
            llvm::Value* value = b.CreateAlignedLoad(copied[w].type, copied[w].copy, copied[w].align);
            b.CreateAlignedStore(value, copied[w].context, copied[w].align)
                ->setMetadata(llvm::LLVMContext::MD_tbaa, tag_);
        }
        place->eraseFromParent();
    }
    refresh_at_.clear();
    publish_at_.clear();
    copy_stores_.clear();
    copy_loads_.clear();
}

} // namespace qor
