// Building one VU1 function: the start switch, one IR block per microcode block, the pairs in order,
// and the bookkeeping at each block end.
//
// Pairs run their upper op, then their lower op, with the unit's pipeline modelled where the state
// shows it: stalls on lanes the previous block wrote late, the Q pipeline (a divider op or WAITQ
// finishes the earlier one, an upper op sees Q once its ready time is reached), the clip flag's delay
// through the pair's cycle, the two halves of a pair reading the registers from before it, and the
// integer-branch rules within a block and from one block to the next. The ring counter and the
// context words carry all of it from block to block and from call to call.
#include "recomp/translate/vu1/vu1_function.h"

#include "common/error.h"
#include "recomp/translate/guest_emitter.h"
#include "recomp/translate/ops/ops.h"
#include "recomp/translate/translated_function.h"
#include "recomp/translate/vu1/vu1_pairs.h"

#include <fmt/format.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>

#include <algorithm>
#include <array>
#include <set>

namespace qor {

namespace {

bool is_kick(const VuPair& pair) {
    return !pair.has_immediate() && pair.lower_op == vl_xgkick;
}

bool is_conditional_branch(const VuPair& pair) {
    return !pair.has_immediate() && pair.lower_op >= vl_ibeq && pair.lower_op <= vl_ibgez;
}

// The translation of one function, made and run by emit_vu_image_function.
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

} // namespace

bool VuFunctionTranslator::stops_program(const VuBlock& block) const {
    for (std::uint32_t a = block.start; a + 4 <= block.last; a += 8)
        if (word_at(a + 4) & (vu_d_bit | vu_t_bit | vu_e_bit))
            return true;
    return false;
}

llvm::Function* declare_vu_image(llvm::Module& module, std::string_view name) {
    const llvm::StringRef symbol(name.data(), name.size());
    if (llvm::Function* existing = module.getFunction(symbol))
        return existing;
    llvm::LLVMContext& context = module.getContext();
    llvm::Type* ptr = llvm::PointerType::getUnqual(context);
    auto* type = llvm::FunctionType::get(llvm::Type::getVoidTy(context), {ptr, ptr, ptr}, false);
    auto* function = llvm::Function::Create(type, llvm::GlobalValue::ExternalLinkage, symbol, module);
    mark_translated_function(*function);
    function->getArg(0)->setName("state");
    function->getArg(1)->setName("data");
    function->getArg(2)->setName("callbacks");
    return function;
}

void emit_vu_image_function(llvm::Module& module, const VuFunctionSetting& setting, const std::string& name,
                            const std::map<std::uint32_t, VuBlock>& blocks, llvm::Function* image_function) {
    llvm::Function* function = declare_vu_image(module, name);
    if (!function->empty())
        fail("{} translated twice", name);
    VuFunctionTranslator(module, setting, *function, blocks, image_function).emit();
}

VuFunctionTranslator::VuFunctionTranslator(llvm::Module& module, const VuFunctionSetting& setting,
                                           llvm::Function& function,
                                           const std::map<std::uint32_t, VuBlock>& blocks,
                                           llvm::Function* image_function)
    : setting_(setting), blocks_(blocks), function_(&function), image_function_(image_function),
      emitter_(module, setting.config, 0, function), builder_(emitter_.builder()) {}

void VuFunctionTranslator::emit() {
    llvm::LLVMContext& context = emitter_.context();
    exit_ = llvm::BasicBlock::Create(context, "exit", function_);
    for (const auto& [start, block] : blocks_)
        labels_[start] = llvm::BasicBlock::Create(context, fmt::format("B{:04X}", start), function_);

    llvm::Value* pc = emitter_.load_context(emitter_.i32(), setting_.config.pc);
    emitter_.settle_context();
    emit_start_switch(pc, {});

    // Every way out of a block that does not go on leads here, with the block's words settled.
    emitter_.enter_block(exit_);
    emitter_.publish_context();
    builder_.CreateRetVoid();

    for (const auto& [start, block] : blocks_) {
        translate_vu_block(block);
        ++setting_.counts.blocks;
        setting_.counts.pairs += block.pair_count();
    }
    emitter_.close_function();
    if (llvm::verifyFunction(*function_, &llvm::errs()))
        fail("translated microcode image does not verify");
}

void VuFunctionTranslator::emit_start_switch(llvm::Value* value,
                                             const std::vector<std::uint32_t>& addresses) {
    llvm::SwitchInst* cases = builder_.CreateSwitch(value, exit_);
    if (addresses.empty()) {
        for (const auto& [start, label] : labels_)
            cases->addCase(builder_.getInt32(start), label);
        return;
    }
    std::set<std::uint32_t> taken;
    for (std::uint32_t address : addresses) {
        auto it = labels_.find(address);
        if (it != labels_.end() && taken.insert(address).second)
            cases->addCase(builder_.getInt32(address), it->second);
    }
}

std::uint32_t VuFunctionTranslator::word_at(std::uint32_t address) const {
    return setting_.image.words.at((address - setting_.image.address) / 4);
}

void VuFunctionTranslator::translate_vu_block(const VuBlock& block) {
    emitter_.enter_block(labels_.at(block.start));
    next_pc_ = emitter_.const_i32(setting_.constants.no_next_address);
    kick_pending_ = false;
    saved_vi_ = nullptr;
    std::int32_t running = 0;
    std::uint32_t i = 0;
    for (std::uint32_t a = block.start; a + 4 <= block.last; ++i, a += 8) {
        const VuPair pair = decode_vu_pair(word_at(a), word_at(a + 4));
        const VuRegUse lower = vu_lower_use(pair.lower, pair.upper);
        const VuRegUse upper = vu_upper_use(pair.upper);
        if (i < pending_rows)
            check_pending_writes(i, lower, upper);
        // A divider op or WAITQ first lets the earlier divider op finish.
        if (lower.uses_q_unit)
            complete_q_operation(emitter_);
        const std::int32_t cycle = running + static_cast<std::int32_t>(block.stalls.at(i));
        running = cycle + 1;
        translate_pair(block, a, i, pair, lower, upper, cycle);
    }
    // A kick of the block's last pair starts before the block ends.
    if (kick_pending_)
        emit_xgkick();
    end_block(block, running, std::min(i, pending_rows));
}

// A lane written late in the previous block holds up the pair that reads it by one cycle per row that
// still has it: row t is the lanes not yet readable t cycles after that block ended.
void VuFunctionTranslator::check_pending_writes(std::uint32_t index, const VuRegUse& lower,
                                                const VuRegUse& upper) {
    std::array<std::uint32_t, 4> reads{};
    auto add_reads = [&](unsigned reg, unsigned mask) {
        if (reg == 0)
            return;
        for (unsigned j = 0; j < 4; ++j)
            if (mask & (1u << j))
                reads[(4 * reg + j) / 32] |= 1u << ((4 * reg + j) % 32);
    };
    for (const VuRegUse* use : {&lower, &upper}) {
        add_reads(use->vf_read1, use->vf_read1_mask);
        add_reads(use->vf_read2, use->vf_read2_mask);
    }
    const std::uint32_t counter_word = setting_.config.ring_counter;
    llvm::Type* i32 = emitter_.i32();
    llvm::Value* zero = emitter_.const_i32(0);
    for (std::uint32_t t = index; t < pending_rows; ++t) {
        llvm::Value* stall = nullptr;
        std::array<llvm::Value*, 4> row{};
        for (std::uint32_t k = 0; k < 4; ++k) {
            if (reads[k] == 0)
                continue;
            row[k] = emitter_.load_context(i32, pending_word(t, k));
            llvm::Value* hit = builder_.CreateICmpNE(builder_.CreateAnd(row[k], reads[k]), zero);
            stall = stall ? builder_.CreateOr(stall, hit) : hit;
        }
        if (!stall)
            break; // the pair reads no VF lane
        llvm::Value* counter = emitter_.load_context(i32, counter_word);
        emitter_.store_context(builder_.CreateAdd(counter, builder_.CreateZExt(stall, i32)), counter_word);
        if (t == index)
            continue;
        for (std::uint32_t k = 0; k < 4; ++k) {
            llvm::Value* word = row[k] ? row[k] : emitter_.load_context(i32, pending_word(t, k));
            emitter_.store_context(builder_.CreateSelect(stall, zero, word), pending_word(t, k));
        }
    }
    for (std::uint32_t k = 0; k < 4; ++k)
        emitter_.store_context(zero, pending_word(index, k));
}

std::uint32_t VuFunctionTranslator::pending_word(std::uint32_t row, std::uint32_t word) const {
    return setting_.layout.pending_writes + 16 * row + 4 * word;
}

// Both halves of a pair read the registers as they were before it: where the upper op writes a VF
// register the lower op reads, the lower op gets the old value and the upper result goes in after it.
// Integer branches that follow the write of their register too closely compare its older value.
void VuFunctionTranslator::translate_pair(const VuBlock& block, std::uint32_t address, std::uint32_t index,
                                          const VuPair& pair, const VuRegUse& lower,
                                          const VuRegUse& upper_use, std::int32_t cycle) {
    const VuForm form{.mac_flags = false, .pending_clip = false, .cycle_offset = cycle};
    emitter_.set_vu_form(form);
    emitter_.set_instruction(address, {}, {});
    const VuConstants& k = setting_.constants;
    const VuLayout& layout = setting_.layout;

    if (upper_use.reads_q)
        resolve_q_at(emitter_, cycle);
    const unsigned overlap = upper_use.vf_write;
    const bool keep_old = overlap != 0 && (overlap == lower.vf_read1 || overlap == lower.vf_read2);
    llvm::Value* old_vf = keep_old ? emitter_.load_vf(overlap) : nullptr;

    const auto signed_address = static_cast<std::int32_t>(address);
    const VuBranchRule& rule = block.branch_rule;
    if (rule.vi != 0 && rule.save_at == signed_address)
        saved_vi_ = emitter_.load_vi(rule.vi);
    if (block.end_rule.vi != 0 && block.end_rule.pair == signed_address)
        emitter_.store_context(emitter_.load_vi(block.end_rule.vi), layout.branch_value);

    Insn upper;
    upper.word = vu_macro_word(pair.upper);
    upper.op = pair.upper_op;
    if (!emit_vector_op(emitter_, upper, form))
        fail("no translation for the upper op {}", op_name(pair.upper_op));

    if (pair.upper & vu_d_bit)
        set_stop_code(k.stop_d);
    if (pair.upper & vu_t_bit)
        set_stop_code(k.stop_t);
    // The upper op of an I pair has read I as it was before the pair.
    if (pair.has_immediate())
        emitter_.store_context(emitter_.const_i32(pair.lower), setting_.config.i);
    if (pair.upper & vu_e_bit)
        emitter_.store_context(emitter_.const_i32(k.stop_e), setting_.config.exit_word);

    llvm::Value* new_vf = nullptr;
    if (keep_old) {
        new_vf = emitter_.load_vf(overlap);
        emitter_.store_vf(overlap, old_vf, 15);
    }
    llvm::Value* current_vi = nullptr;
    if (rule.vi != 0 && rule.branch_at == signed_address) {
        if (!saved_vi_)
            fail("integer-branch rule used before its value was saved");
        current_vi = emitter_.load_vi(rule.vi);
        emitter_.store_vi(rule.vi, saved_vi_);
    }
    const std::vector<CrossBlockSwap> swaps =
        index == 0 && is_conditional_branch(pair) ? swap_in_saved_vi(lower) : std::vector<CrossBlockSwap>{};

    // A kick starts after the pair that follows its XGKICK, or just before the next XGKICK.
    bool kicked = false;
    if (kick_pending_ && is_kick(pair)) {
        emit_xgkick();
        kicked = true;
    }
    translate_vu_lower(emitter_, VuLowerInsn{pair, address, cycle, layout, k,
                                             [this](llvm::Value* target, llvm::Value* condition) {
                                                 set_next_address(target, condition);
                                             }});
    for (const CrossBlockSwap& swap : swaps)
        emitter_.store_vi(swap.vi,
                          builder_.CreateSelect(swap.applies, swap.current, emitter_.load_vi(swap.vi)));
    if (current_vi)
        emitter_.store_vi(rule.vi, current_vi);
    if (keep_old)
        emitter_.store_vf(overlap, new_vf, 15);
    if (kick_pending_ && !kicked)
        emit_xgkick();
    kick_pending_ = is_kick(pair);
}

// The previous block may have left the register that its last pair wrote, with the value from before
// that write; a branch at the start of this block compares that value. Decided at run time, since the
// previous block is known only then.
std::vector<VuFunctionTranslator::CrossBlockSwap>
VuFunctionTranslator::swap_in_saved_vi(const VuRegUse& branch) {
    llvm::Type* i32 = emitter_.i32();
    llvm::Value* index = emitter_.load_context(i32, setting_.layout.branch_vi);
    llvm::Value* saved = emitter_.load_context(i32, setting_.layout.branch_value);
    std::vector<CrossBlockSwap> swaps;
    for (unsigned vi : {branch.vi_read1, branch.vi_read2}) {
        if (vi == 0 || (!swaps.empty() && swaps.front().vi == vi))
            continue;
        llvm::Value* applies = builder_.CreateICmpEQ(index, emitter_.const_i32(vi));
        llvm::Value* current = emitter_.load_vi(vi);
        emitter_.store_vi(vi, builder_.CreateSelect(applies, saved, current));
        swaps.push_back({vi, applies, current});
    }
    return swaps;
}

void VuFunctionTranslator::set_stop_code(std::uint32_t code) {
    const std::uint32_t word = setting_.config.exit_word;
    llvm::Value* stop = emitter_.load_context(emitter_.i32(), word);
    llvm::Value* first = builder_.CreateICmpEQ(stop, emitter_.const_i32(0));
    emitter_.store_context(builder_.CreateSelect(first, emitter_.const_i32(code), stop), word);
}

void VuFunctionTranslator::emit_xgkick() {
    llvm::Value* address = emitter_.load_context(emitter_.i32(), setting_.layout.xgkick);
    emitter_.call_with_context(1, builder_.getVoidTy(),
                               {emitter_.const_i32(setting_.constants.xgkick_code), address});
}

// Every pc the code stores stays inside micro memory.
void VuFunctionTranslator::set_next_address(llvm::Value* target, llvm::Value* condition) {
    llvm::Value* masked = builder_.CreateAnd(target, setting_.constants.addr_mask);
    next_pc_ = condition ? builder_.CreateSelect(condition, masked, next_pc_) : masked;
}

void VuFunctionTranslator::end_block(const VuBlock& block, std::int32_t cycles, std::uint32_t cleared_rows) {
    const TranslatorConfig& config = setting_.config;
    const VuConstants& k = setting_.constants;
    llvm::Type* i32 = emitter_.i32();

    llvm::Value* counter = emitter_.load_context(i32, config.ring_counter);
    emitter_.store_context(
        builder_.CreateAdd(counter, emitter_.const_i32(static_cast<std::uint32_t>(cycles))),
        config.ring_counter);

    // The lanes this block wrote that are not yet readable t cycles after its end; the rows its first
    // pairs cleared hold 0 already.
    const auto total = static_cast<std::uint32_t>(cycles);
    for (std::uint32_t t = 0; t < pending_rows; ++t) {
        std::array<std::uint32_t, 4> row{};
        for (std::uint32_t r = 0; r < 32; ++r)
            for (std::uint32_t j = 0; j < 4; ++j)
                if (block.ready[r][j] > total + t)
                    row[r / 8] |= 1u << ((4 * r + j) % 32);
        for (std::uint32_t w = 0; w < 4; ++w)
            if (t >= cleared_rows || row[w] != 0)
                emitter_.store_context(emitter_.const_i32(row[w]), pending_word(t, w));
    }

    // A microprogram that stops here leaves nothing for the next one's first branch; one cut short by
    // the budget goes on at once and keeps the rule.
    emitter_.store_context(emitter_.const_i32(stops_program(block) ? 0 : block.end_rule.vi),
                           setting_.layout.branch_vi);

    const std::uint32_t words = (block.last - block.start) / 4 + 1;
    llvm::Value* budget =
        builder_.CreateSub(emitter_.load_context(i32, config.budget), emitter_.const_i32(words));
    emitter_.store_context(budget, config.budget);
    llvm::Value* stop = emitter_.load_context(i32, config.exit_word);
    llvm::Value* exhausted = builder_.CreateICmpSLE(budget, emitter_.const_i32(0));
    stop = builder_.CreateSelect(exhausted, builder_.CreateOr(stop, k.budget_bit), stop);
    emitter_.store_context(stop, config.exit_word);

    const VuBlockExits exits = vu_block_exits({setting_.image, k}, block);
    llvm::Value* taken = builder_.CreateICmpNE(next_pc_, emitter_.const_i32(k.no_next_address));
    llvm::Value* pc = builder_.CreateSelect(taken, next_pc_, emitter_.const_i32(exits.after));
    emitter_.set_pc(pc);

    emitter_.settle_context();
    llvm::BasicBlock* go_on = llvm::BasicBlock::Create(emitter_.context(), "", function_);
    builder_.CreateCondBr(builder_.CreateICmpNE(stop, emitter_.const_i32(0)), exit_, go_on);
    emitter_.enter_block(go_on);

    if (image_function_) {
        emitter_.publish_context();
        std::vector<llvm::Value*> args;
        for (llvm::Argument& arg : function_->args())
            args.push_back(&arg);
        builder_.CreateCall(image_function_, args)->setTailCall();
        emitter_.refresh_context();
        emitter_.settle_context();
        builder_.CreateRetVoid();
        return;
    }

    if (exits.register_jump) {
        emit_start_switch(pc, {});
        return;
    }
    std::vector<std::uint32_t> successors{exits.after};
    if (exits.target)
        successors.push_back(*exits.target);
    emit_start_switch(pc, successors);
}

} // namespace qor
