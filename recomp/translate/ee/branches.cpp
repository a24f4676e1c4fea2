// Control flow with its delay slots: conditional branches and jumps, calls and returns, switch jumps
// through recognised tables, the instruction budget charged by backward transfers, and polling loops.
#include "recomp/translate/ee/function_translator.h"

#include "common/error.h"
#include "recomp/translate/ops/ops.h"
#include "recomp/translate/translated_function.h"

#include <llvm/IR/MDBuilder.h>

#include <algorithm>
#include <array>
#include <set>

namespace qor {

namespace {

// The instructions a polling loop may contain, each writing one register; the registers each reads
// and writes come from the decoder.
constexpr std::uint16_t polling_ops[] = {op_sll,   op_dsll32, op_dsrl32, op_addu, op_slt, op_sltu, op_addiu,
                                         op_sltiu, op_xori,   op_lq,     op_lw,   op_lbu, op_lui};

constexpr std::array<bool, op_count> make_polling_table() {
    std::array<bool, op_count> table{};
    for (std::uint16_t op : polling_ops)
        table[op] = true;
    return table;
}
constexpr std::array<bool, op_count> may_poll = make_polling_table();

// The constant a link register receives: the return address sign-extended from 32 bits.
std::uint64_t link_value(std::uint32_t return_address) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(return_address)));
}

bool is_stop_kind(Flow flow) {
    return flow == Flow::Syscall || flow == Flow::Break || flow == Flow::Eret;
}

bool is_break_in_likely_slot(const Insn& insn, const Insn& delay) {
    return insn.likely && insn.has_branch_condition() && delay.flow == Flow::Break;
}

} // namespace

llvm::Value* FunctionTranslator::branch_condition(const Insn& insn) {
    const BranchCondition compare = insn.branch_condition();
    if (compare == BranchCondition::none)
        fail("unexpected branch {}", op_name(insn.op));
    // The FPU branches read no GPR (their rs field is part of the opcode).
    if (compare == BranchCondition::fpu_true || compare == BranchCondition::fpu_false) {
        llvm::Value* set = emitter_.fpu_condition();
        return compare == BranchCondition::fpu_true ? set : builder_.CreateNot(set);
    }
    llvm::Value* rs = emitter_.read_gpr(insn.rs());
    llvm::Value* zero = emitter_.const_i64(0);
    // Sign-extended words compare as the words themselves.
    llvm::Value* rt = compare == BranchCondition::eq || compare == BranchCondition::ne
                          ? emitter_.read_gpr(insn.rt())
                          : zero;
    llvm::Value* narrow_rs = emitter_.narrow_of(rs);
    llvm::Value* narrow_rt = narrow_rs ? emitter_.narrow_of(rt) : nullptr;
    if (narrow_rt) {
        rs = narrow_rs;
        zero = emitter_.const_i32(0);
        rt = narrow_rt;
    }
    switch (compare) {
    case BranchCondition::ltz:
        return builder_.CreateICmpSLT(rs, zero);
    case BranchCondition::gez:
        return builder_.CreateICmpSGE(rs, zero);
    case BranchCondition::lez:
        return builder_.CreateICmpSLE(rs, zero);
    case BranchCondition::gtz:
        return builder_.CreateICmpSGT(rs, zero);
    case BranchCondition::eq:
        return builder_.CreateICmpEQ(rs, rt);
    case BranchCondition::ne:
        return builder_.CreateICmpNE(rs, rt);
    case BranchCondition::none:
    case BranchCondition::fpu_true:
    case BranchCondition::fpu_false:
        break;
    }
    fail("unexpected branch {}", op_name(insn.op));
}

void FunctionTranslator::translate_branch(std::uint32_t address, const Insn& insn) {
    if (is_stop_kind(insn.flow))
        return stop(address, op_name(insn.op));
    const std::uint32_t delay_slot = address + 4;
    if (!is_reached(delay_slot))
        return stop(address, "delay slot outside the function");
    const Insn& delay = insn_at(delay_slot);

    // A taken branch-likely runs the break; the stop names the break word itself, so that the runtime
    // reports the missing code there instead of entering the branch again and again.
    if (is_break_in_likely_slot(insn, delay) && address != info_.start) {
        llvm::Value* condition = branch_condition(insn);
        auto* taken = new_block();
        emitter_.flush_flag_rings(true);
        emitter_.settle_context();
        builder_.CreateCondBr(condition, taken, edge_to(address, address + 8));
        builder_.SetInsertPoint(taken);
        return stop(delay_slot, "break");
    }
    if (delay.flow != Flow::None)
        return stop(address, "branch in a delay slot");
    if (!ops_.is_translatable(delay, config_.system_ops))
        return stop(address, op_name(delay.op));

    switch (insn.flow) {
    case Flow::Branch:
        return translate_conditional(address, insn, delay);
    case Flow::Jump:
        translate_insn(delay, delay_slot, true);
        return jump_to(address, branch_target(address, insn));
    case Flow::JumpLink: {
        const std::uint32_t target = branch_target(address, insn);
        emitter_.write_gpr(31, emitter_.const_i64(link_value(address + 8)));
        translate_insn(delay, delay_slot, true);
        emitter_.set_pc(target);
        call_function(target);
        ++stats_.direct_calls;
        return after_call(address + 8);
    }
    case Flow::JumpReg:
        return translate_register_jump(address, insn, delay);
    case Flow::JumpLinkReg: {
        llvm::Value* target = emitter_.read_gpr32(insn.rs());
        emitter_.write_gpr(insn.rd(), emitter_.const_i64(link_value(address + 8)));
        translate_insn(delay, delay_slot, true);
        emitter_.set_pc(target);
        call_through_register(target);
        return after_call(address + 8);
    }
    default:
        // The branch-and-link forms.
        return stop(address, op_name(insn.op));
    }
}

void FunctionTranslator::translate_conditional(std::uint32_t address, const Insn& insn, const Insn& delay) {
    if (!insn.has_branch_condition())
        return stop(address, op_name(insn.op));
    const std::uint32_t target = branch_target(address, insn);
    // Computed before the delay slot can change a register it reads.
    llvm::Value* condition = branch_condition(insn);
    auto* taken = new_block();
    if (insn.likely) {
        emitter_.flush_flag_rings(true);
        emitter_.settle_context();
        builder_.CreateCondBr(condition, taken, edge_to(address, address + 8));
        builder_.SetInsertPoint(taken);
        translate_insn(delay, address + 4, true);
    } else {
        translate_insn(delay, address + 4, true);
        emitter_.flush_flag_rings(true);
        emitter_.settle_context();
        builder_.CreateCondBr(condition, taken, edge_to(address, address + 8));
        builder_.SetInsertPoint(taken);
    }
    jump_to(address, target);
}

void FunctionTranslator::translate_register_jump(std::uint32_t address, const Insn& insn, const Insn& delay) {
    // The target is read before the delay slot can change the register.
    llvm::Value* target = emitter_.read_gpr32(insn.rs());
    translate_insn(delay, address + 4, true);
    if (insn.rs() == 31)
        return return_to(target);
    emitter_.flush_flag_rings(true);

    if (const SwitchTable* table = switch_table_at(address)) {
        auto* outside = new_block();
        emitter_.settle_context();
        llvm::SwitchInst* cases = builder_.CreateSwitch(target, outside);
        std::set<std::uint32_t> seen;
        for (std::uint32_t t : table->targets) {
            if (!is_reached(t) || !seen.insert(t).second)
                continue;
            if (t > address) {
                cases->addCase(builder_.getInt32(t), label(t));
                continue;
            }
            // A case behind the jump closes a loop: it is charged like a backward branch.
            auto* backward = new_block();
            cases->addCase(builder_.getInt32(t), backward);
            builder_.SetInsertPoint(backward);
            jump_to(address, t);
        }
        builder_.SetInsertPoint(outside);
    }
    emitter_.set_pc(target);
    tail_transfer(address, target, dispatcher_function());
}

// The table recorded last for the jump at this address, if any.
const SwitchTable* FunctionTranslator::switch_table_at(std::uint32_t address) const {
    const std::vector<SwitchTable>& tables = code_map_.switch_tables;
    auto after =
        std::upper_bound(tables.begin(), tables.end(), address,
                         [](std::uint32_t a, const SwitchTable& table) { return a < table.jr_address; });
    if (after == tables.begin() || std::prev(after)->jr_address != address)
        return nullptr;
    return &*std::prev(after);
}

void FunctionTranslator::jump_to(std::uint32_t address, std::uint32_t target) {
    emitter_.flush_flag_rings(true);
    if (is_reached(target)) {
        if (target > address) {
            settle_toward(address, target);
            builder_.CreateBr(edge_to(address, target));
            return;
        }
        if (is_polling_loop(target))
            return return_to(emitter_.const_i32(target));
        // The words from the target up to and including the delay slot.
        charge_budget(((address - target) >> 2) + 2, emitter_.const_i32(target));
        emitter_.settle_context();
        builder_.CreateBr(edge_to(address, target));
        return;
    }
    if ((code_map_.flags_at(target) & CodeFlag::FunctionStart) == 0)
        return return_to(emitter_.const_i32(target));
    emitter_.set_pc(target);
    ++stats_.direct_calls;
    tail_transfer(address, emitter_.const_i32(target), function_at(target));
}

// A transfer to another function's start that never comes back here: a guaranteed tail call, so that
// a cycle of such transfers keeps the native stack flat, and charged as a backward branch to this
// function's start would be, so that the cycle hands back to the runtime when the budget runs out.
void FunctionTranslator::tail_transfer(std::uint32_t address, llvm::Value* target, llvm::Function* callee) {
    charge_budget(((address - info_.start) >> 2) + 2, target);
    emitter_.flush_flag_rings(true);
    call_translated(callee, true);
    builder_.CreateRetVoid();
}

void FunctionTranslator::charge_budget(std::uint32_t cost, llvm::Value* target) {
    // The runtime hands out budgets far from the 32-bit limits and every function leaves once its
    // budget reaches 0, so the charge never wraps: saying so lets the test use the flags of the
    // subtraction itself.
    llvm::Value* left = builder_.CreateNSWSub(emitter_.load_context(builder_.getInt32Ty(), config_.budget),
                                              emitter_.const_i32(cost));
    emitter_.store_context(left, config_.budget);
    auto* exhausted = new_block("budget");
    auto* go_on = new_block();
    llvm::MDNode* rarely = llvm::MDBuilder(module_.getContext()).createUnlikelyBranchWeights();
    emitter_.settle_context();
    builder_.CreateCondBr(builder_.CreateICmpSLE(left, emitter_.const_i32(0)), exhausted, go_on, rarely);
    builder_.SetInsertPoint(exhausted);
    return_to(target);
    builder_.SetInsertPoint(go_on);
}

llvm::Function* FunctionTranslator::function_at(std::uint32_t start) {
    return declare_translated_function(module_, fn_name(start));
}

llvm::Function* FunctionTranslator::dispatcher_function() {
    return declare_translated_function(module_, config_.dispatcher);
}

CallEffect FunctionTranslator::call_effect(std::uint32_t target) const {
    return calls_ ? calls_->of_call(target) : CallEffect{};
}

// The call hands over the registers the callee touches and reads back those it may write.
void FunctionTranslator::call_function(std::uint32_t target) {
    const CallEffect effect = call_effect(target);
    emitter_.flush_flag_rings(true);
    llvm::CallInst* call = call_translated(function_at(target), false, effect.touched);
    // The same IR in the caller: what the callee reads of the words handed over, its pc at the entry
    // switch among them, comes straight from the caller's values.
    if (calls_ && config_.inline_leaves && calls_->inlined(target))
        call->addFnAttr(llvm::Attribute::AlwaysInline);
    emitter_.refresh_context(effect.written);
}

// The program's few code pointers are tried first, each called as directly as its start would be
// from the dispatcher; any other target goes through the dispatcher with every register.
void FunctionTranslator::call_through_register(llvm::Value* target) {
    emitter_.flush_flag_rings(true);
    static const std::vector<std::uint32_t> none;
    const std::vector<std::uint32_t>& guesses = calls_ ? calls_->code_pointers() : none;
    if (guesses.empty()) {
        call_translated(dispatcher_function());
        emitter_.refresh_context();
        return;
    }
    auto* other = new_block();
    auto* join = new_block();
    emitter_.settle_context();
    llvm::SwitchInst* cases = builder_.CreateSwitch(target, other);
    for (std::uint32_t start : guesses) {
        auto* direct = new_block();
        cases->addCase(builder_.getInt32(start), direct);
        builder_.SetInsertPoint(direct);
        call_function(start);
        builder_.CreateBr(join);
    }
    builder_.SetInsertPoint(other);
    call_translated(dispatcher_function());
    emitter_.refresh_context();
    builder_.CreateBr(join);
    builder_.SetInsertPoint(join);
}

// A tail call is followed by the return alone, so it hands over every word; after any other call,
// after_call reads back the words.
llvm::CallInst* FunctionTranslator::call_translated(llvm::Function* callee, bool tail, std::uint32_t gprs) {
    emitter_.publish_context(tail ? ContextWords::all_gprs : gprs);
    llvm::CallInst* call = builder_.CreateCall(
        callee, {function_->getArg(0), function_->getArg(1), function_->getArg(2), function_->getArg(3)});
    call->setDoesNotThrow();
    if (tail)
        call->setTailCallKind(llvm::CallInst::TCK_MustTail);
    return call;
}

// A caller goes on only when the callee came back to the return address; any other pc (a stop, an
// exhausted budget, a jump elsewhere) travels back through every caller to the runtime.
void FunctionTranslator::after_call(std::uint32_t return_address) {
    if (!is_reached(return_address))
        return leave_function();
    // The entry switch's case of the return address joins here: it comes with the pc at the return
    // address, as the call does when it comes back, and with every word as the entry read it.
    if (auto landing = return_landings_.extract(return_address)) {
        auto* resume = new_block();
        builder_.CreateBr(resume);
        builder_.SetInsertPoint(landing.mapped());
        builder_.CreateBr(resume);
        builder_.SetInsertPoint(resume);
    }
    auto* elsewhere = new_block();
    llvm::Value* back = builder_.CreateICmpEQ(emitter_.load_context(builder_.getInt32Ty(), config_.pc),
                                              emitter_.const_i32(return_address));
    emitter_.settle_context();
    builder_.CreateCondBr(back, edge_to(return_address - 4, return_address), elsewhere);
    builder_.SetInsertPoint(elsewhere);
    leave_function();
}

// A loop that recomputes everything it tests from memory on every pass and carries no register from
// one pass to the next: it waits for something outside the guest thread, so it hands back at once.
bool FunctionTranslator::is_polling_loop(std::uint32_t head) const {
    std::uint32_t branch_address = head;
    for (;; branch_address += 4) {
        if (!is_reached(branch_address))
            return false;
        if (insn_at(branch_address).flow != Flow::None)
            break;
    }
    const Insn& branch = insn_at(branch_address);
    if ((branch.op != op_beq && branch.op != op_bne) || branch_target(branch_address, branch) != head ||
        !is_reached(branch_address + 4))
        return false;

    std::uint32_t written = 0, inputs = 0;
    for (std::uint64_t a = head; a <= branch_address + 4; a += 4) {
        const Insn& insn = insn_at(static_cast<std::uint32_t>(a));
        if (a == branch_address || insn.word == 0)
            continue;
        if (!may_poll[insn.op])
            return false;
        inputs |= insn.source_bits() & ~written;
        const std::uint32_t destination = insn.destination_bit();
        if (inputs & destination)
            return false;
        written |= destination;
    }
    return (written & ((1u << branch.rs()) | (1u << branch.rt()))) != 0;
}

// Re-entering at such a place would run no instruction at all before handing over again.
bool FunctionTranslator::would_stop_at_once(std::uint32_t address) const {
    const Insn& insn = insn_at(address);
    if (insn.flow == Flow::None)
        return !ops_.is_translatable(insn, config_.system_ops);
    if (is_stop_kind(insn.flow) || insn.flow == Flow::BranchLink ||
        (insn.flow == Flow::Branch && !insn.has_branch_condition()))
        return true;
    if (!is_reached(address + 4))
        return true;
    const Insn& delay = insn_at(address + 4);
    if (is_break_in_likely_slot(insn, delay))
        return false;
    return delay.flow != Flow::None || !ops_.is_translatable(delay, config_.system_ops);
}

} // namespace qor
