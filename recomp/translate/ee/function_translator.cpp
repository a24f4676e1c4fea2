// Building one function: the entry switch, the blocks of its leaders, the block walk and the stops.
#include "recomp/translate/ee/function_translator.h"

#include "common/error.h"
#include "recomp/translate/ops/ops.h"
#include "recomp/translate/translated_function.h"
#include "recomp/translate/unsupported.h"

#include <algorithm>
#include <bit>
#include <fmt/format.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/MDBuilder.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>

namespace qor {

namespace {

llvm::Function& fresh_function(llvm::Module& module, std::uint32_t start) {
    llvm::Function* function = declare_translated_function(module, fn_name(start));
    if (!function->empty())
        fail("function {:08X} translated twice", start);
    return *function;
}

// From the target to the word after the delay slot of every backward branch, jump and switch case
// of the function.
std::vector<std::pair<std::uint32_t, std::uint32_t>> backward_transfers(const CodeMap& code_map,
                                                                        const FunctionInfo& function) {
    auto inside = [&](std::uint32_t address) {
        return address >= function.start && address < function.end && code_map.in_code(address) &&
               (code_map.flags_at(address) & CodeFlag::Reached);
    };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> loops;
    for (std::uint64_t a = function.start; a < function.end; a += 4) {
        const auto address = static_cast<std::uint32_t>(a);
        if (!inside(address))
            continue;
        const Insn& insn = code_map.insns[code_map.index_of(address)];
        if ((insn.flow == Flow::Branch || insn.flow == Flow::Jump) && branch_target(address, insn) <= address)
            loops.emplace_back(branch_target(address, insn), address + 4);
    }
    for (const SwitchTable& table : code_map.switch_tables)
        if (inside(table.jr_address))
            for (std::uint32_t target : table.targets)
                if (target <= table.jr_address && target >= function.start)
                    loops.emplace_back(target, table.jr_address + 4);
    return loops;
}

// The low-word copies serve loops only; a function without one does without them.
TranslatorConfig emitter_config(TranslatorConfig config, const CodeMap& code_map,
                                const FunctionInfo& function) {
    if (backward_transfers(code_map, function).empty())
        config.low_words = false;
    return config;
}

} // namespace

FunctionTranslator::FunctionTranslator(const CodeMap& code_map, const TranslatorConfig& config,
                                       std::uint32_t ram_bound, llvm::Module& module,
                                       const FunctionInfo& function, TranslateStats& stats,
                                       StopReasons& stop_reasons, std::vector<std::uint32_t>& reentry_places,
                                       const OpTable& ops, const CallSummaries* calls)
    : config_(config), code_map_(code_map), ops_(ops), calls_(calls), module_(module), info_(function),
      stats_(stats), stop_reasons_(stop_reasons), reentry_places_(reentry_places),
      function_(&fresh_function(module, function.start)),
      emitter_(module, emitter_config(config, code_map, function), ram_bound, *function_),
      builder_(emitter_.builder()) {}

void FunctionTranslator::translate() {
    if (config_.trace_entries)
        emitter_.call_cop0_op(emitter_.const_i32(info_.start));

    loops_ = backward_transfers(code_map_, info_);
    for (const auto& loop : loops_)
        loop_heads_.insert(loop.first);
    for (std::uint64_t a = info_.start; a < info_.end; a += 4)
        if (is_reached(static_cast<std::uint32_t>(a)))
            gprs_written_ |= insn_at(static_cast<std::uint32_t>(a)).destination_bit();
    gprs_written_ &= ~1u;
    llvm::BasicBlock* start_block = label(info_.start);
    llvm::Value* pc = emitter_.load_context(builder_.getInt32Ty(), config_.pc);
    emitter_.settle_context();
    std::vector<std::uint32_t> places;
    for (std::uint64_t a = std::uint64_t{info_.start} + 4; a < info_.end; a += 4)
        if (is_reentry_place(static_cast<std::uint32_t>(a)))
            places.push_back(static_cast<std::uint32_t>(a));
    // Places lie at least 4 bytes apart, too sparse for a jump table, so the code generator would
    // build a tree of compares and blocks over many of them. Their word offsets from the start,
    // rotated so that a pc off a word boundary lands beyond every case, are dense enough for a table.
    // Fewer places than a table needs keep the plain compare.
    const bool rotated = places.size() >= 4;
    auto case_value = [&](std::uint32_t place) {
        return rotated ? std::rotr(place - info_.start, 2) : place;
    };
    if (rotated) {
        llvm::Value* offset = builder_.CreateSub(pc, builder_.getInt32(info_.start));
        pc = builder_.CreateIntrinsic(llvm::Intrinsic::fshr, {builder_.getInt32Ty()},
                                      {offset, offset, builder_.getInt32(2)});
    }
    llvm::SwitchInst* entry_switch = builder_.CreateSwitch(pc, start_block);
    for (std::uint32_t place : places) {
        // Each re-entry reads the words it needs from the context on its own edge, so that the values
        // read at the entry are not kept alive through the whole function.
        llvm::BasicBlock* landing = new_block();
        entry_switch->addCase(builder_.getInt32(case_value(place)), landing);
        reentry_places_.push_back(place);
        // A call's return address is entered where the call comes back (after_call), where every
        // word is read from the context anyway: the place itself then keeps a single predecessor,
        // and its words need no merge with the entry's.
        if (follows_call(place))
            return_landings_.emplace(place, landing);
        else
            land_at(landing, place);
    }
    // Calls come in at the start; a place is entered only when the runtime resumes the function.
    // Without this the code generator takes every way in as equally likely, and with a jump table
    // it lays the loops out and spills their registers as if the landings were as hot as the start.
    // 2000 to 1 is the weight LLVM gives a likely branch (MDBuilder::createLikelyBranchWeights).
    if (!places.empty()) {
        std::vector<std::uint32_t> weights(places.size() + 1, 1);
        weights[0] = 2000;
        entry_switch->setMetadata(llvm::LLVMContext::MD_prof,
                                  llvm::MDBuilder(module_.getContext()).createBranchWeights(weights));
    }

    // The start's block lies at the bottom of the stack and is filled last. A return address whose
    // call was not translated as a call is entered at the place itself.
    for (;;) {
        while (!worklist_.empty()) {
            std::uint32_t leader = worklist_.back();
            worklist_.pop_back();
            walk_block(leader);
        }
        if (return_landings_.empty())
            break;
        for (const auto& [place, landing] : return_landings_)
            land_at(landing, place);
        return_landings_.clear();
    }

    enter_loops();
    emitter_.close_function();
    if (llvm::verifyFunction(*function_, &llvm::errs()))
        fail("translated function {:08X} does not verify", info_.start);
    // Its callers trust the summary: a register it touches beyond it would be stale on one side.
    if (calls_) {
        const CallEffect own = calls_->own(info_.start);
        if ((emitter_.gprs_used() & ~own.touched) != 0 || (emitter_.gprs_written() & ~own.written) != 0 ||
            (emitter_.calls_runtime() && own != CallEffect{}))
            fail("translated function {:08X} is not what its call summary says (registers {:08X} written "
                 "{:08X}, summary {:08X} written {:08X})",
                 info_.start, emitter_.gprs_used(), emitter_.gprs_written(), own.touched, own.written);
    }
    for (std::uint64_t a = info_.start; a < info_.end; a += 4)
        if (code_map_.flags_at(static_cast<std::uint32_t>(a)) & CodeFlag::Reached)
            ++stats_.translated_instructions;
}

void FunctionTranslator::land_at(llvm::BasicBlock* landing, std::uint32_t place) {
    builder_.SetInsertPoint(landing);
    emitter_.refresh_context();
    if (const std::optional<std::uint32_t> branch = single_block_loop(place))
        return land_in_loop(landing, place, *branch);
    const std::optional<std::uint32_t> end = short_block_end(place);
    if (!end) {
        builder_.CreateBr(body(place));
        return;
    }
    label(place);
    emitter_.enter_block(landing);
    emitter_.read_low_words(in_loop(place));
    for (std::uint32_t a = place; a < *end; a += 4)
        translate_insn(insn_at(a), a, false);
    emitter_.flush_flag_rings(true);
    settle_toward(*end - 4, *end);
    builder_.CreateBr(body(*end));
}

std::optional<std::uint32_t> FunctionTranslator::single_block_loop(std::uint32_t head) const {
    // Hot inner loops are short; a copy of a longer one would cost compile time for little.
    constexpr std::uint32_t longest = 16;
    if (!config_.low_words || !loop_heads_.contains(head))
        return std::nullopt;
    for (std::uint32_t a = head; a < head + 4 * longest; a += 4) {
        if (!is_reached(a) || (a != head && (code_map_.flags_at(a) & CodeFlag::Leader)))
            return std::nullopt;
        const Insn& insn = insn_at(a);
        if (insn.flow == Flow::None) {
            if (!ops_.is_translatable(insn, config_.system_ops))
                return std::nullopt;
            continue;
        }
        const bool branches =
            (insn.flow == Flow::Branch && insn.has_branch_condition()) || insn.flow == Flow::Jump;
        if (!branches || branch_target(a, insn) != head || !is_reached(a + 4) || is_polling_loop(head))
            return std::nullopt;
        const Insn& delay = insn_at(a + 4);
        if (delay.flow != Flow::None || !ops_.is_translatable(delay, config_.system_ops))
            return std::nullopt;
        return a;
    }
    return std::nullopt;
}

void FunctionTranslator::land_in_loop(llvm::BasicBlock* landing, std::uint32_t head, std::uint32_t branch) {
    std::uint32_t touched = 0;
    for (std::uint32_t a = head; a <= branch + 4; a += 4)
        touched |= insn_at(a).source_bits() | insn_at(a).destination_bit();
    touched &= gprs_written_;
    llvm::BasicBlock* loop = label(head);
    if (touched == 0) {
        builder_.CreateBr(loop);
        return;
    }
    auto* general = new_block("general");
    loop_copies_.emplace(head, LoopCopy{general, touched});
    emitter_.enter_block(landing);
    test_loop_words(loop, touched, general);

    emitter_.enter_block(general);
    emitter_.read_low_words(true);
    copied_head_ = head;
    copied_block_ = general;
    for (std::uint32_t a = head; a < branch; a += 4)
        translate_insn(insn_at(a), a, false);
    translate_branch(branch, insn_at(branch));
    copied_block_ = nullptr;
}

void FunctionTranslator::test_loop_words(llvm::BasicBlock* loop, std::uint32_t touched,
                                         llvm::BasicBlock* general) {
    llvm::Value* words = builder_.getTrue();
    for (unsigned n = 1; n < 32; ++n) {
        if (!(touched & (1u << n)))
            continue;
        llvm::Value* wide = emitter_.read_gpr(n);
        llvm::Value* word =
            builder_.CreateSExt(builder_.CreateTrunc(wide, builder_.getInt32Ty()), wide->getType());
        words = builder_.CreateAnd(words, builder_.CreateICmpEQ(word, wide));
    }
    auto* known = new_block();
    emitter_.settle_context();
    builder_.CreateCondBr(words, known, general);

    // The same values, now as the sign extensions of their words.
    emitter_.enter_block(known);
    emitter_.read_low_words(false);
    for (unsigned n = 1; n < 32; ++n)
        if (touched & (1u << n))
            emitter_.write_gpr_sext(n, emitter_.read_gpr32(n));
    emitter_.settle_context();
    builder_.CreateBr(loop);
}

llvm::BasicBlock* FunctionTranslator::edge_to(std::uint32_t from, std::uint32_t to) {
    // Inside a loop's general copy the head is the copy itself (label), reached by its own branch.
    llvm::BasicBlock* head = label(to);
    const std::optional<std::uint32_t> branch = single_block_loop(to);
    if (!branch || *branch == from)
        return head;
    auto* edge = new_block();
    loop_entries_.emplace_back(edge, to);
    return edge;
}

void FunctionTranslator::enter_loops() {
    for (const auto& [edge, head] : loop_entries_) {
        emitter_.enter_block(edge);
        const auto copy = loop_copies_.find(head);
        if (copy == loop_copies_.end()) {
            builder_.CreateBr(label(head));
            continue;
        }
        test_loop_words(label(head), copy->second.touched, copy->second.general);
    }
    loop_entries_.clear();
}

bool FunctionTranslator::follows_call(std::uint32_t place) const {
    if (place < info_.start + 8 || !is_reached(place - 8))
        return false;
    const Flow flow = insn_at(place - 8).flow;
    return flow == Flow::JumpLink || flow == Flow::JumpLinkReg;
}

void FunctionTranslator::discard() {
    if (function_ != nullptr)
        function_->deleteBody();
    labels_.clear();
    bodies_.clear();
    loop_heads_.clear();
    loops_.clear();
    worklist_.clear();
    return_landings_.clear();
    loop_entries_.clear();
    loop_copies_.clear();
}

llvm::BasicBlock* FunctionTranslator::label(std::uint32_t address) {
    if (copied_block_ && address == copied_head_)
        return copied_block_;
    auto [it, added] = labels_.try_emplace(address, nullptr);
    if (added) {
        it->second =
            llvm::BasicBlock::Create(module_.getContext(), fmt::format("L{:08X}", address), function_);
        // The code of a re-entry place has a block of its own, below the one its predecessors in the
        // guest code branch to: the predecessors' values then merge before the entry switch's, so a
        // short branch around one or two instructions still becomes a select. A loop head keeps one
        // block, so that the loop keeps the head as its only way in.
        llvm::BasicBlock* body = it->second;
        if (is_reentry_place(address) && !loop_heads_.contains(address)) {
            body = llvm::BasicBlock::Create(module_.getContext(), "", function_);
            llvm::BranchInst::Create(body, it->second);
        }
        bodies_.emplace(address, body);
        worklist_.push_back(address);
    }
    return it->second;
}

bool FunctionTranslator::in_loop(std::uint32_t address) const {
    return std::any_of(loops_.begin(), loops_.end(),
                       [&](const auto& loop) { return address >= loop.first && address <= loop.second; });
}

void FunctionTranslator::settle_toward(std::uint32_t from, std::uint32_t to) {
    const bool enters = std::any_of(loops_.begin(), loops_.end(), [&](const auto& loop) {
        return to >= loop.first && to <= loop.second && (from < loop.first || from > loop.second);
    });
    if (enters && !in_loop(from))
        emitter_.publish_context();
    else
        emitter_.settle_context();
}

llvm::BasicBlock* FunctionTranslator::body(std::uint32_t address) {
    label(address);
    return bodies_.at(address);
}

// At most two instructions that fall through into the next block: an entry there runs its own copy
// of them, so that the block keeps its single predecessor in the guest code.
std::optional<std::uint32_t> FunctionTranslator::short_block_end(std::uint32_t leader) const {
    constexpr std::uint32_t longest = 2;
    for (std::uint32_t a = leader; a < leader + 4 * (longest + 1); a += 4) {
        if (!is_reached(a))
            return std::nullopt;
        if (a != leader && (code_map_.flags_at(a) & CodeFlag::Leader))
            return a;
        const Insn& insn = insn_at(a);
        if (insn.flow != Flow::None || !ops_.is_translatable(insn, config_.system_ops))
            return std::nullopt;
    }
    return std::nullopt;
}

llvm::BasicBlock* FunctionTranslator::new_block(const char* name) {
    return llvm::BasicBlock::Create(module_.getContext(), name, function_);
}

void FunctionTranslator::walk_block(std::uint32_t leader) {
    if (!emitter_.settled())
        fail("block {:08X} of function {:08X} starts with words of another block", leader, info_.start);
    emitter_.enter_block(bodies_.at(leader));
    emitter_.read_low_words(in_loop(leader));
    for (std::uint32_t a = leader;; a += 4) {
        if (!is_reached(a))
            return stop(a, "code outside the analysed function");
        if (a != leader && (code_map_.flags_at(a) & CodeFlag::Leader)) {
            emitter_.flush_flag_rings(true);
            settle_toward(a - 4, a);
            builder_.CreateBr(edge_to(a - 4, a));
            return;
        }
        const Insn& insn = insn_at(a);
        if (insn.flow != Flow::None)
            return translate_branch(a, insn);
        if (!ops_.is_translatable(insn, config_.system_ops))
            return stop(a, op_name(insn.op));
        translate_insn(insn, a, false);
    }
}

void FunctionTranslator::stop(std::uint32_t address, std::string_view reason) {
    if (address == info_.start)
        throw detail::Unsupported(fmt::format("its first instruction would stop: {}", reason));
    ++stats_.stops;
    ++stop_reasons_[std::string(reason)];
    return_to(emitter_.const_i32(address));
}

void FunctionTranslator::return_to(llvm::Value* pc) {
    emitter_.flush_flag_rings(false);
    emitter_.set_pc(pc);
    leave_function();
}

void FunctionTranslator::leave_function() {
    emitter_.publish_context();
    builder_.CreateRetVoid();
}

bool FunctionTranslator::is_reached(std::uint32_t address) const {
    return address >= info_.start && address < info_.end && code_map_.in_code(address) &&
           (code_map_.flags_at(address) & CodeFlag::Reached);
}

const Insn& FunctionTranslator::insn_at(std::uint32_t address) const {
    return code_map_.insns[code_map_.index_of(address)];
}

bool FunctionTranslator::is_reentry_place(std::uint32_t address) const {
    constexpr auto wanted = CodeFlag::Leader | CodeFlag::Reached;
    if (!code_map_.in_code(address) || (code_map_.flags_at(address) & wanted) != wanted)
        return false;
    if (!config_.system_ops && is_polling_loop(address))
        return false;
    return !would_stop_at_once(address);
}

// A store whose hardware write asks for an exit leaves with the pc of the next instruction; one in a
// delay slot cannot leave (its branch has not run yet), nor one before the end of the function. A
// trap whose condition holds hands back with the pc at the trap, where the runtime stops the run.
void FunctionTranslator::translate_insn(const Insn& insn, std::uint32_t address, bool in_delay_slot) {
    const OpRow* row = ops_.row(insn.op);
    if (row == nullptr)
        fail("no translation for {}", op_name(insn.op));
    GuestEmitter::ExitHook exit;
    if (!in_delay_slot && is_reached(address + 4))
        exit = [this, next = address + 4] { return_to(emitter_.const_i32(next)); };
    emitter_.set_instruction(address, std::move(exit),
                             [this, address] { return_to(emitter_.const_i32(address)); });
    row->handler(emitter_, insn);
}

} // namespace qor
