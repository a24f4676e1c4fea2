// The EE driver of one guest function: the entry switch over re-entry places, the blocks of its
// leaders, the block walk, the stops and their counts, and control flow with the budget. It decodes,
// finds each instruction's row and calls its handler with the guest emitter; the instruction
// semantics live in ops/.
#pragma once

#include "common/r5900.h"
#include "recomp/discovery/code_map.h"
#include "recomp/translate/ee/call_summary.h"
#include "recomp/translate/guest_emitter.h"
#include "recomp/translate/ops/ops.h"
#include "recomp/translate/translator_config.h"

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Module.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor {

// The EE translator's counters, summed over translated functions.
struct TranslateStats {
    std::uint64_t translated_instructions = 0; // reached words of the translated functions
    std::uint64_t stops = 0;                   // places where translated code hands over to the runtime
    std::uint64_t direct_calls = 0;            // calls of a known function start
};

using StopReasons = std::map<std::string, std::uint64_t>;

class FunctionTranslator {
public:
    // Declares the function in the module; the three outputs belong to the caller and are only added
    // to. Instructions translate by their rows in ops. With the call summaries (of the same code map,
    // configuration and rows) a call hands over and reads back only the registers its callee
    // touches; without them, every register. Throws qor::Error for the internal fault "translated
    // twice".
    FunctionTranslator(const CodeMap& code_map, const TranslatorConfig& config, std::uint32_t ram_bound,
                       llvm::Module& module, const FunctionInfo& function, TranslateStats& stats,
                       StopReasons& stop_reasons, std::vector<std::uint32_t>& reentry_places,
                       const OpTable& ops = ee_op_table(), const CallSummaries* calls = nullptr);
    FunctionTranslator(const FunctionTranslator&) = delete;
    FunctionTranslator& operator=(const FunctionTranslator&) = delete;

    // Builds the whole function. Throws detail::Unsupported when its first instruction would stop,
    // and qor::Error for the internal faults "does not verify" and, where the function touched a
    // register that its call summary leaves out, "is not what its call summary says".
    void translate();
    // Drops the body built so far, leaving the function a declaration as before translate.
    void discard();

private:
    // The block that branches within the function go to, and the block of the code itself (the same
    // one except at re-entry places).
    llvm::BasicBlock* label(std::uint32_t address);
    llvm::BasicBlock* body(std::uint32_t address);
    std::optional<std::uint32_t> short_block_end(std::uint32_t leader) const;
    bool in_loop(std::uint32_t address) const;
    // Before an edge from the word at from to the block at to: the block's words settle, and where
    // the edge enters a loop from code in no loop the context takes everything written so far, so
    // that the loop's ways out (an exhausted budget above all) store only what the loop itself
    // writes. An edge into an inner loop runs once per pass of the outer one, and stores there cost.
    void settle_toward(std::uint32_t from, std::uint32_t to);
    llvm::BasicBlock* new_block(const char* name = "");
    void walk_block(std::uint32_t leader);
    // An entry-switch case that reads the words from the context and goes on at the place.
    void land_at(llvm::BasicBlock* landing, std::uint32_t place);
    // The branch of a loop that is one block from the head to its backward branch, with nothing in
    // it that stops, when the head is such a loop's.
    std::optional<std::uint32_t> single_block_loop(std::uint32_t head) const;
    // The landing of such a loop's head: where every register that the loop touches and the function
    // writes holds a sign-extended word, the loop is entered with those words known sign-extended (a
    // 32-bit register carried round the loop is then a 32-bit value alone); otherwise the landing
    // runs a copy of the loop's block in the general form, looping on itself.
    void land_in_loop(llvm::BasicBlock* landing, std::uint32_t head, std::uint32_t branch);
    // Where the builder stands: to the loop with the touched registers' words known sign-extended
    // where they all are, else to the general copy.
    void test_loop_words(llvm::BasicBlock* loop, std::uint32_t touched, llvm::BasicBlock* general);
    // The block that an edge from the word at from takes towards the block at to. Into a loop of one
    // block from anywhere but its own backward branch, that is a block of its own, where the words
    // are tested as at the loop's landing (enter_loops fills it once the copy exists): an inner
    // loop's bound or pointer often comes from a register that the outer loop's landing read as a
    // doubleword, and the loop would otherwise carry it and compare it in 64 bits on every pass.
    llvm::BasicBlock* edge_to(std::uint32_t from, std::uint32_t to);
    void enter_loops();
    // Whether the instruction two words before the place calls (a jal or jalr of this function).
    bool follows_call(std::uint32_t place) const;
    void stop(std::uint32_t address, std::string_view reason);
    bool is_reached(std::uint32_t address) const;
    void return_to(llvm::Value* pc);
    // Returns with the pc as it is in the context.
    void leave_function();
    void translate_insn(const Insn& insn, std::uint32_t address, bool in_delay_slot);

    // Control flow (branches.cpp). jump_to leaves the block at address towards a target: inside the
    // function, charged when backward; outside, with the pc set and, at a function start, a tail call.
    void translate_branch(std::uint32_t address, const Insn& insn);
    llvm::Value* branch_condition(const Insn& insn);
    void jump_to(std::uint32_t address, std::uint32_t target);
    // What a direct call of the target may do to the registers.
    CallEffect call_effect(std::uint32_t target) const;
    // A call and the words read back after it.
    void call_function(std::uint32_t target);
    void call_through_register(llvm::Value* target);
    // Goes on only where the callee came back to the return address.
    void after_call(std::uint32_t return_address);
    bool is_reentry_place(std::uint32_t address) const;
    bool would_stop_at_once(std::uint32_t address) const;
    bool is_polling_loop(std::uint32_t head) const;
    void translate_conditional(std::uint32_t address, const Insn& insn, const Insn& delay);
    void translate_register_jump(std::uint32_t address, const Insn& insn, const Insn& delay);
    const SwitchTable* switch_table_at(std::uint32_t address) const;
    void tail_transfer(std::uint32_t address, llvm::Value* target, llvm::Function* callee);
    void charge_budget(std::uint32_t cost, llvm::Value* target);
    llvm::Function* function_at(std::uint32_t start);
    llvm::Function* dispatcher_function();
    llvm::CallInst* call_translated(llvm::Function* callee, bool tail = false,
                                    std::uint32_t gprs = ContextWords::all_gprs);
    const Insn& insn_at(std::uint32_t address) const;

    TranslatorConfig config_;
    const CodeMap& code_map_;
    const OpTable& ops_;
    const CallSummaries* calls_;
    llvm::Module& module_;
    FunctionInfo info_;
    TranslateStats& stats_;
    StopReasons& stop_reasons_;
    std::vector<std::uint32_t>& reentry_places_;

    llvm::Function* function_;
    GuestEmitter emitter_;
    llvm::IRBuilder<>& builder_;
    std::map<std::uint32_t, llvm::BasicBlock*> labels_;
    std::map<std::uint32_t, llvm::BasicBlock*> bodies_;
    // The targets of backward branches, jumps and switch cases.
    std::set<std::uint32_t> loop_heads_;
    // From the head to the word after the delay slot of every backward transfer.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> loops_;
    std::vector<std::uint32_t> worklist_;
    // Entry-switch cases of return addresses, waiting for the call that comes back there.
    std::map<std::uint32_t, llvm::BasicBlock*> return_landings_;
    // The GPRs that some reached word of the function writes.
    std::uint32_t gprs_written_ = 0;
    // While a landing's general copy of a loop is built, branches to the head go to the copy.
    std::uint32_t copied_head_ = 0;
    llvm::BasicBlock* copied_block_ = nullptr;
    // By head: the general copy of a loop of one block and the registers its landing tests.
    struct LoopCopy {
        llvm::BasicBlock* general;
        std::uint32_t touched;
    };
    std::map<std::uint32_t, LoopCopy> loop_copies_;
    // The ways into such loops that wait for their tests, with the loops' heads.
    std::vector<std::pair<llvm::BasicBlock*, std::uint32_t>> loop_entries_;
};

} // namespace qor
