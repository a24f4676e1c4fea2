// Building one function: the entry switch, the blocks of its leaders, the block walk and the stops.
#include "recomp/translate/function_translator.h"

#include "common/error.h"
#include "recomp/translate/ops/op_handlers.h"
#include "recomp/translate/translated_function.h"
#include "recomp/translate/unsupported.h"

#include <fmt/format.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>

namespace qor {

// Turns one guest function into one LLVM function. The entry block switches on the context's pc,
// so that the same body can be entered at its start or at a re-entry place. Blocks come from a
// worklist: label makes a block the first time an address is asked for and queues it, and
// walk_block fills it, asking for further labels as it goes. Code that cannot be translated
// becomes a return with the pc set to it.
FunctionTranslator::FunctionTranslator(const CodeMap& code_map, const TranslatorConfig& config,
                                       std::uint32_t ram_bound, llvm::Module& module,
                                       const FunctionInfo& function, TranslateStats& stats,
                                       StopReasons& stop_reasons, std::vector<std::uint32_t>& reentry_places)
    : context_(module.getContext()), builder_(context_), config_(config), code_map_(code_map),
      ram_bound_(ram_bound), module_(module), info_(function), stats_(stats), stop_reasons_(stop_reasons),
      reentry_places_(reentry_places), i64_(builder_.getInt64Ty()), i32_(builder_.getInt32Ty()),
      float_(builder_.getFloatTy()), words_(builder_, config_, module.getDataLayout()) {
    // Guest memory and context fields never overlap, so LLVM may keep guest registers in host
    // registers across guest loads and stores.
    llvm::MDBuilder md(context_);
    // Both types hang under one root because TBAA only separates nodes of the same tree; accesses
    // from unrelated trees are assumed to alias.
    llvm::MDNode* root = md.createTBAARoot("qor guest state");
    llvm::MDNode* memory = md.createTBAAScalarTypeNode("guest memory", root);
    llvm::MDNode* fields = md.createTBAAScalarTypeNode("guest context", root);
    guest_memory_tag_ = md.createTBAAStructTagNode(memory, memory, 0);
    context_tag_ = md.createTBAAStructTagNode(fields, fields, 0);
}

llvm::Function* FunctionTranslator::open_function() {
    function_ = declare_translated_function(module_, fn_name(info_.start));
    // Only a body counts as translated; a bare declaration, such as discard leaves, passes.
    if (!function_->empty())
        fail("function {:08X} translated twice", info_.start);
    context_arg_ = function_->getArg(0);
    ram_arg_ = function_->getArg(1);
    scratchpad_arg_ = function_->getArg(2);
    callbacks_arg_ = function_->getArg(3);
    llvm::BasicBlock* entry = llvm::BasicBlock::Create(context_, "entry", function_);
    builder_.SetInsertPoint(entry);
    words_.open(entry, context_arg_, context_tag_, config_.function_wide_words);
    return function_;
}

void FunctionTranslator::close_function() {
    words_.close();
}

void FunctionTranslator::translate() {
    open_function();
    // This comes before the switch, so the callback gets the start address even when the pc
    // selects a re-entry place.
    if (config_.trace_entries)
        call_cop0_op(const_i32(info_.start));

    llvm::BasicBlock* start_block = label(info_.start);
    llvm::Value* pc = load_context(i32_, config_.pc);
    settle_context();
    // The start is the default target: it needs no case, and a pc without a case also runs from
    // there.
    llvm::SwitchInst* entry_switch = builder_.CreateSwitch(pc, start_block);
    // The counter has 64 bits because 0xFFFFFFFC + 4 would wrap to 0 in 32 bits and stay below the
    // end.
    for (std::uint64_t a = std::uint64_t{info_.start} + 4; a < info_.end; a += 4) {
        auto place = static_cast<std::uint32_t>(a);
        if (!is_reentry_place(place))
            continue;
        // Each re-entry reads the words it needs from the context on its own edge, so that the values
        // read at the entry are not kept alive through the whole function.
        auto* landing = llvm::BasicBlock::Create(context_, "", function_);
        entry_switch->addCase(builder_.getInt32(place), landing);
        builder_.SetInsertPoint(landing);
        refresh_context();
        // Branches inside the function go straight to the label and skip the landing's refresh.
        builder_.CreateBr(label(place));
        reentry_places_.push_back(place);
    }

    // The start's block lies at the bottom of the stack and is filled last.
    while (!worklist_.empty()) {
        std::uint32_t leader = worklist_.back();
        // Popped before the walk, which may push new leaders.
        worklist_.pop_back();
        walk_block(leader);
    }

    close_function();
    // verifyFunction returns true when the IR is broken.
    if (llvm::verifyFunction(*function_, &llvm::errs()))
        fail("translated function {:08X} does not verify", info_.start);
    for (std::uint64_t a = info_.start; a < info_.end; a += 4)
        if (code_map_.flags_at(static_cast<std::uint32_t>(a)) & CodeFlag::Reached)
            ++stats_.translated_instructions;
}

void FunctionTranslator::discard() {
    if (function_ != nullptr)
        function_->deleteBody();
    // The map points at blocks that deleteBody has destroyed.
    labels_.clear();
    worklist_.clear();
}

llvm::BasicBlock* FunctionTranslator::label(std::uint32_t address) {
    auto [it, added] = labels_.try_emplace(address, nullptr);
    if (added) {
        it->second = llvm::BasicBlock::Create(context_, fmt::format("L{:08X}", address), function_);
        worklist_.push_back(address);
    }
    return it->second;
}

// With leaders at 0x100 and 0x10C, the walk from 0x100 translates three instructions and then
// branches to L0000010C.
void FunctionTranslator::walk_block(std::uint32_t leader) {
    builder_.SetInsertPoint(labels_.at(leader));
    if (!words_.block_words().empty())
        fail("block {:08X} of function {:08X} starts with words of another block", leader, info_.start);
    // Pending flag values never cross into another block.
    pending_flags_.clear();
    for (std::uint32_t a = leader;; a += 4) {
        if (!is_reached(a))
            return stop(a, "code outside the analysed function");
        // Without the test against leader, the block would branch to itself at once.
        if (a != leader && (code_map_.flags_at(a) & CodeFlag::Leader)) {
            // Flushing stores the new ring heads as context words, so it must come before
            // settling.
            flush_flag_rings(true);
            settle_context();
            builder_.CreateBr(label(a));
            return;
        }
        const Insn& insn = insn_at(a);
        if (insn.flow != Flow::None)
            return translate_branch(a, insn);
        if (!is_translatable(insn, config_.system_ops))
            return stop(a, op_name(insn.op));
        translate_insn(insn, a, false);
    }
}

void FunctionTranslator::stop(std::uint32_t address, std::string_view reason) {
    // Returning here would leave the pc at the start with nothing executed, and another call would
    // do the same.
    if (address == info_.start)
        throw detail::Unsupported(fmt::format("its first instruction would stop: {}", reason));
    ++stats_.stops;
    ++stop_reasons_[std::string(reason)];
    return_to(const_i32(address));
}

void FunctionTranslator::return_to(llvm::Value* pc) {
    // The pending values are kept, so that another path of the same block can still write them
    // after this return.
    flush_flag_rings(false);
    set_pc(pc);
    leave_function();
}

void FunctionTranslator::leave_function() {
    publish_context();
    builder_.CreateRetVoid();
}

bool FunctionTranslator::is_reached(std::uint32_t address) const {
    return address >= info_.start && address < info_.end && code_map_.in_code(address) &&
           (code_map_.flags_at(address) & CodeFlag::Reached);
}

// The address must lie in code; walk_block makes sure of it through is_reached.
const Insn& FunctionTranslator::insn_at(std::uint32_t address) const {
    return code_map_.insns[code_map_.index_of(address)];
}

bool FunctionTranslator::is_reentry_place(std::uint32_t address) const {
    constexpr auto wanted = CodeFlag::Leader | CodeFlag::Reached;
    // Both flags are required; a leader that was never reached gets no case.
    if (!code_map_.in_code(address) || (code_map_.flags_at(address) & wanted) != wanted)
        return false;
    if (!config_.system_ops && is_polling_loop(address))
        return false;
    return !would_stop_at_once(address);
}

void FunctionTranslator::translate_insn(const Insn& insn, std::uint32_t address, bool in_delay_slot) {
    if (OpHandler handler = op_handler(insn.op))
        return (this->*handler)(insn, address, in_delay_slot);
    // walk_block has already asked is_translatable, so an instruction that neither side takes is
    // an internal fault, not a stop.
    if (!translate_vu0(insn, address))
        fail("no translation for {}", op_name(insn.op));
}

} // namespace qor
