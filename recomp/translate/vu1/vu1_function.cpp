// Building one VU1 function: the start switch, one IR block per microcode block, the pairs in order,
// and the bookkeeping at each block end.
//
// Pairs run their upper op, then their lower op. The timing model of the vector unit (stalls on writes
// of the previous block, the Q pipeline's completion before a divider op and its visibility to upper
// ops, the integer-branch rules, and the old value of a VF register that the upper op writes and the
// lower op reads) is not built yet; the pair loop in translate_vu_block and end_block are where it goes.
#include "recomp/translate/vu1/vu1_function.h"

#include "common/error.h"
#include "recomp/translate/ops/ops.h"
#include "recomp/translate/translated_function.h"
#include "recomp/translate/vu1/vu1_pairs.h"

#include <fmt/format.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>

#include <set>

namespace qor {

namespace {

// The pair's upper word as the COP2 macro word of the same op.
constexpr std::uint32_t macro_fields = 0x01FFFFFF;
constexpr std::uint32_t macro_cop2 = 0x4A000000;

std::uint32_t pair_count(const VuBlock& block) {
    return (block.last - block.start + 4) / 8;
}

bool is_kick(const VuPair& pair) {
    return !pair.has_immediate() && pair.lower_op == vl_xgkick;
}

bool is_register_jump(const VuPair& pair) {
    return !pair.has_immediate() && (pair.lower_op == vl_jr || pair.lower_op == vl_jalr);
}

} // namespace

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
        setting_.counts.pairs += pair_count(block);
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
    std::int32_t running = 0;
    for (std::uint32_t i = 0, a = block.start; a + 4 <= block.last; ++i, a += 8) {
        const VuPair pair = decode_vu_pair(word_at(a), word_at(a + 4));
        const std::int32_t cycle = running + static_cast<std::int32_t>(block.stalls.at(i));
        running = cycle + 1;
        translate_pair(a, pair, cycle);
    }
    // A kick of the block's last pair starts before the block ends.
    if (kick_pending_)
        emit_xgkick();
    end_block(block, running);
}

void VuFunctionTranslator::translate_pair(std::uint32_t address, const VuPair& pair, std::int32_t cycle) {
    const VuForm form{.mac_flags = false, .pending_clip = false, .cycle_offset = cycle};
    emitter_.set_vu_form(form);
    emitter_.set_instruction(address, {}, {});

    Insn upper;
    upper.word = (pair.upper & macro_fields) | macro_cop2;
    upper.op = pair.upper_op;
    if (!emit_vector_op(emitter_, upper, form))
        fail("no translation for the upper op {}", op_name(pair.upper_op));

    const VuConstants& k = setting_.constants;
    if (pair.upper & vu_d_bit)
        set_stop_code(k.stop_d);
    if (pair.upper & vu_t_bit)
        set_stop_code(k.stop_t);
    // The upper op of an I pair has read I as it was before the pair.
    if (pair.has_immediate())
        emitter_.store_context(emitter_.const_i32(pair.lower), setting_.config.i);
    if (pair.upper & vu_e_bit)
        emitter_.store_context(emitter_.const_i32(k.stop_e), setting_.config.exit_word);

    // A kick starts after the pair that follows its XGKICK, or just before the next XGKICK.
    bool kicked = false;
    if (kick_pending_ && is_kick(pair)) {
        emit_xgkick();
        kicked = true;
    }
    translate_vu_lower(emitter_, VuLowerInsn{pair, address, cycle, setting_.layout, setting_.constants,
                                             [this](llvm::Value* target, llvm::Value* condition) {
                                                 set_next_address(target, condition);
                                             }});
    if (kick_pending_ && !kicked)
        emit_xgkick();
    kick_pending_ = is_kick(pair);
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

void VuFunctionTranslator::end_block(const VuBlock& block, std::int32_t cycles) {
    const TranslatorConfig& config = setting_.config;
    const VuConstants& k = setting_.constants;
    llvm::Type* i32 = emitter_.i32();

    llvm::Value* counter = emitter_.load_context(i32, config.ring_counter);
    emitter_.store_context(
        builder_.CreateAdd(counter, emitter_.const_i32(static_cast<std::uint32_t>(cycles))),
        config.ring_counter);

    const std::uint32_t words = (block.last - block.start) / 4 + 1;
    llvm::Value* budget =
        builder_.CreateSub(emitter_.load_context(i32, config.budget), emitter_.const_i32(words));
    emitter_.store_context(budget, config.budget);
    llvm::Value* stop = emitter_.load_context(i32, config.exit_word);
    llvm::Value* exhausted = builder_.CreateICmpSLE(budget, emitter_.const_i32(0));
    stop = builder_.CreateSelect(exhausted, builder_.CreateOr(stop, k.budget_bit), stop);
    emitter_.store_context(stop, config.exit_word);

    const std::uint32_t after = (block.last + 4) & k.addr_mask;
    llvm::Value* taken = builder_.CreateICmpNE(next_pc_, emitter_.const_i32(k.no_next_address));
    llvm::Value* pc = builder_.CreateSelect(taken, next_pc_, emitter_.const_i32(after));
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

    std::vector<std::uint32_t> successors;
    const bool two_pairs = block.last - block.start >= 12;
    const VuPair branch =
        two_pairs ? decode_vu_pair(word_at(block.last - 12), word_at(block.last - 8)) : VuPair{};
    if (two_pairs && is_register_jump(branch)) {
        emit_start_switch(pc, {});
        return;
    }
    successors.push_back(after);
    if (two_pairs && branch.is_branch())
        successors.push_back(vu_branch_target(block.last - 12, branch.lower) & k.addr_mask);
    emit_start_switch(pc, successors);
}

} // namespace qor
