// The IR emitter of one guest function: blocks, the entry switch over re-entry places, stops, and the
// accessors and memory emitters through which every instruction reaches guest state. The instruction
// semantics are operations of this class too; they live in ops/, one file per instruction class.
#pragma once

#include "common/r5900.h"
#include "recomp/discovery/code_map.h"
#include "recomp/translate/context_words.h"
#include "recomp/translate/translator_config.h"

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Module.h>

#include <cstdint>
#include <map>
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

// Whether a straight-line instruction has a translation.
bool is_translatable(const Insn& insn, bool system_ops);

// Whether the instruction at this address takes its immediate from guest memory at run time (the
// runtime rewrites these halfwords for the 16:9 picture and the frame interval).
bool reads_patched_immediate(std::uint32_t address);

// Picks which of the two 128-bit load forms is meant: a GPR, or a context slot by its offset.
struct GprIndex {
    unsigned n;
};

// The three flag histories of the vector unit, in the order their pending values are written.
enum class FlagRing : std::uint8_t { mac, status, clip };

// How the vector-unit operations behave for their caller. EE macro code computes MAC flags and holds
// clip values pending per block, with no cycle offset; VU1 code does neither and times Q and clip
// results by the cycle of the pair being translated.
struct VuForm {
    bool mac_flags = true;
    bool pending_clip = true;
    std::int32_t cycle_offset = 0;
};

struct VuArithForm; // an arithmetic member of the vector unit (ops/vu.cpp)

// The pointer in slot n of a callback table.
llvm::Value* load_callback(llvm::IRBuilder<>& builder, llvm::Value* callbacks, unsigned n);

class FunctionTranslator {
public:
    // The EE form; the three outputs belong to the caller and are only added to.
    FunctionTranslator(const CodeMap& code_map, const TranslatorConfig& config, std::uint32_t ram_bound,
                       llvm::Module& module, const FunctionInfo& function, TranslateStats& stats,
                       StopReasons& stop_reasons, std::vector<std::uint32_t>& reentry_places);
    FunctionTranslator(const FunctionTranslator&) = delete;
    FunctionTranslator& operator=(const FunctionTranslator&) = delete;

    // Builds the whole function. Throws detail::Unsupported when its first instruction would stop,
    // and qor::Error for the internal faults "translated twice" and "does not verify".
    void translate();
    // Drops the body built so far, leaving the function a declaration as before translate.
    void discard();

    // Declares the function, takes its parameters and makes "entry" the insertion point; the first
    // step of translate, also used on its own to emit hand-made bodies, which then end with
    // close_function once every block is complete.
    llvm::Function* open_function();
    void close_function();

    // Blocks and hand-overs.
    llvm::BasicBlock* label(std::uint32_t address);
    void stop(std::uint32_t address, std::string_view reason);
    bool is_reached(std::uint32_t address) const;
    void return_to(llvm::Value* pc);
    // Returns with the pc as it is in the context.
    void leave_function();
    void flush_flag_rings(bool clear);

    // Instructions.
    void translate_insn(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_branch(std::uint32_t address, const Insn& insn);

    // Control flow (branches.cpp). jump_to leaves the block at address towards a target: inside the
    // function, charged when backward; outside, with the pc set and, at a function start, a tail call.
    llvm::Value* branch_condition(const Insn& insn);
    void jump_to(std::uint32_t address, std::uint32_t target);
    void call_function(std::uint32_t target);
    void call_dispatcher();
    void after_call(std::uint32_t return_address);
    bool translate_vu0(const Insn& insn, std::uint32_t address);

    // The instruction classes (ops/), chosen by opcode id through the table of ops/op_handlers.
    // Integer (ops/integer.cpp).
    void translate_arith(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_set_less(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_lui(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_move_if(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_shift(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_load(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_store(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_lq(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_sq(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_unaligned(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_cop0(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_nothing(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    // The 16-bit immediate, read from guest memory at run time where reads_patched_immediate says so.
    llvm::Value* immediate16(const Insn& insn, std::uint32_t address);
    void translate_muldiv(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_hilo_move(const Insn& insn, std::uint32_t address, bool in_delay_slot);

    // Multiply and divide on pipeline 0 (HI, LO) or 1 (HI1, LO1).
    void multiply(const Insn& insn, bool is_signed, unsigned pipeline, bool accumulate);
    void divide(const Insn& insn, bool is_signed, unsigned pipeline);
    // A 64-bit value from two 32-bit halves.
    llvm::Value* pack_words(llvm::Value* low, llvm::Value* high);
    void translate_fpu_transfer(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_fpu_memory(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_fpu_sign(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_fpu_arithmetic(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_fpu_divide(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_fpu_sqrt(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_fpu_select(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_fpu_compare(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_fpu_convert(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_mmi_lanes(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_mmi_shuffle(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_mmi_hilo(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_pmulth(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_shift_amount(const Insn& insn, std::uint32_t address, bool in_delay_slot);

    // The FPU registers and condition (ops/fpu.cpp). read_fpr is the clamped value for arithmetic;
    // clamp_float takes raw bits, a word or a vector of words, and gives the clamped float or floats.
    llvm::Value* read_fpr_bits(unsigned n);
    llvm::Value* read_fpr(unsigned n);
    llvm::Value* clamp_float(llvm::Value* bits);
    llvm::Value* fpu_condition();
    void set_fpu_condition(llvm::Value* condition);
    // The value unchanged, but opaque to LLVM: an operation on it is computed by the host in the
    // runtime's floating-point mode, never folded at compile time in another mode.
    llvm::Value* runtime_value(llvm::Value* value);
    // The float operation, marked as never giving an infinity or a NaN (true in the runtime's mode).
    llvm::Value* finite_result(llvm::Value* value);

    // Transfers between the EE and VU0 (ops/vu.cpp).
    void translate_qmfc2(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_qmtc2(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_lqc2(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_sqc2(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_cfc2(const Insn& insn, std::uint32_t address, bool in_delay_slot);
    void translate_ctc2(const Insn& insn, std::uint32_t address, bool in_delay_slot);

    // Vector-unit operations (ops/vu.cpp), shared by EE macro code and VU1 microcode. The registers
    // are those of the context the function works on: VU0 in EE code, the VU1 state in VU1 code.
    const VuForm& vu_form() const { return vu_form_; }
    void set_vu_form(const VuForm& form) { vu_form_ = form; }
    llvm::Value* load_vf(unsigned n);
    llvm::Value* load_vf_lane(unsigned n, unsigned lane);
    void store_vf_masked(std::uint32_t offset, llvm::Value* value, unsigned dest);
    void store_vf(unsigned n, llvm::Value* value, unsigned dest);
    llvm::Value* load_vi(unsigned n);
    void store_vi(unsigned n, llvm::Value* value);
    llvm::Value* clamp_vector(llvm::Value* lanes);
    void vector_arith(const Insn& insn, const VuArithForm& form);
    void start_q_operation(unsigned latency, llvm::Value* result, llvm::Value* zero_test);

    // The vector-unit operations by kind, chosen by opcode id through the table of ops/vu.cpp.
    void vu_arith(const Insn& insn);
    void vu_max_min(const Insn& insn);
    void vu_opmula(const Insn& insn);
    void vu_opmsub(const Insn& insn);
    void vu_itof(const Insn& insn);
    void vu_ftoi(const Insn& insn);
    void vu_abs(const Insn& insn);
    void vu_clip(const Insn& insn);
    void vu_nop(const Insn& insn);
    void vu_move(const Insn& insn);
    void vu_mr32(const Insn& insn);
    void vu_q_operation(const Insn& insn);
    void vu_waitq(const Insn& insn);
    void vu_mtir(const Insn& insn);
    void vu_mfir(const Insn& insn);
    void vu_integer(const Insn& insn);
    void vu_iaddi(const Insn& insn);

    // MAC, status and clip flags (ops/flags.cpp).
    void set_mac_flags(llvm::Value* result, unsigned dest);
    void push_flag(FlagRing ring, llvm::Value* value);
    llvm::Value* latest_flag(FlagRing ring);
    void set_clip_flag(llvm::Value* value);
    void resolve_flag(FlagRing ring, std::uint32_t flag_word);
    void resolve_clip_at(std::int32_t pair_cycle);
    llvm::Value* ring_entry(FlagRing ring, std::uint32_t field, llvm::Value* slot);
    llvm::Value* time_reached(llvm::Value* time, llvm::Value* now);

    // Context and registers (see ContextWords: every terminator is preceded by settle_context, every
    // call and return by publish_context, and every call followed by refresh_context).
    llvm::Value* context_ptr(std::uint32_t offset);
    llvm::Value* load_context(llvm::Type* type, std::uint32_t offset);
    void store_context(llvm::Value* value, std::uint32_t offset);
    void settle_context();
    void publish_context();
    void refresh_context();
    void set_pc(std::uint32_t pc);
    void set_pc(llvm::Value* pc);
    llvm::Value* read_gpr(unsigned n);
    llvm::Value* read_gpr_hi(unsigned n);
    llvm::Value* read_gpr32(unsigned n);
    void write_gpr(unsigned n, llvm::Value* value);
    void write_gpr_hi(unsigned n, llvm::Value* value);
    void write_gpr_sext(unsigned n, llvm::Value* value);
    void write_fpr(unsigned n, llvm::Value* value);
    llvm::Value* address(const Insn& insn);
    llvm::Value* callback_slot(unsigned n);
    void call_cop0_op(llvm::Value* word);

    // Small value helpers.
    llvm::Constant* const_i64(std::uint64_t value);
    llvm::Constant* const_i32(std::uint32_t value);
    llvm::Value* to_float(llvm::Value* value);
    llvm::Value* to_int(llvm::Value* value);
    llvm::Value* splat_float(llvm::Value* value);
    llvm::Value* splat_int(llvm::Value* value);
    llvm::Value* load_acc();

    // Guest memory. Addresses are 32-bit values as the program computed them.
    llvm::Value* load_sized(llvm::Value* address, unsigned n);
    void load128(llvm::Value* address, std::uint32_t context_offset);
    void load128(llvm::Value* address, GprIndex gpr);
    void store_sized(llvm::Value* address, llvm::Value* value, unsigned n, std::uint32_t next_address,
                     bool in_delay_slot);
    void store128(llvm::Value* address, llvm::Value* low, llvm::Value* high, std::uint32_t next_address,
                  bool in_delay_slot);
    llvm::Value* emit_load(llvm::Value* address, unsigned n);
    void emit_store(llvm::Value* address, llvm::Value* value, unsigned n, std::uint32_t next_address,
                    bool in_delay_slot);

    llvm::IRBuilder<>& builder() { return builder_; }
    const TranslatorConfig& config() const { return config_; }
    const FunctionInfo& function_info() const { return info_; }

private:
    struct Paths; // where a guest access can go

    void walk_block(std::uint32_t leader);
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
    llvm::CallInst* call_translated(llvm::Function* callee, bool tail = false);
    const Insn& insn_at(std::uint32_t address) const;
    Paths map_address(llvm::Value* address, unsigned n);
    llvm::Function* outside_access(bool store, unsigned n);
    std::pair<llvm::Value*, llvm::Value*> load_quadword(llvm::Value* address);
    void tag_guest_memory(llvm::Instruction* access);
    void tag_context(llvm::Instruction* access);

    llvm::Value* vu_second_operand(const Insn& insn, unsigned operand);
    std::uint32_t ring_offset(FlagRing ring) const;
    void resolve_ring(FlagRing ring, std::uint32_t flag_word, llvm::Value* now);

    llvm::LLVMContext& context_;
    llvm::IRBuilder<> builder_;
    TranslatorConfig config_;
    const CodeMap& code_map_;
    std::uint32_t ram_bound_;
    llvm::Module& module_;
    FunctionInfo info_;
    TranslateStats& stats_;
    StopReasons& stop_reasons_;
    std::vector<std::uint32_t>& reentry_places_;

    llvm::Type* i64_;
    llvm::Type* i32_;
    llvm::Type* float_;
    llvm::MDNode* guest_memory_tag_;
    llvm::MDNode* context_tag_;

    llvm::Function* function_ = nullptr;
    llvm::Value* context_arg_ = nullptr;
    llvm::Value* ram_arg_ = nullptr;
    llvm::Value* scratchpad_arg_ = nullptr;
    llvm::Value* callbacks_arg_ = nullptr;
    ContextWords words_;
    std::map<std::uint32_t, llvm::BasicBlock*> labels_;
    std::vector<std::uint32_t> worklist_;

    // Flag values of the current block that are not in their rings yet: the ring's head as read at
    // the first of them, and the values in order.
    struct PendingFlags {
        llvm::Value* head = nullptr;
        std::vector<llvm::Value*> values;
    };
    VuForm vu_form_;
    std::map<FlagRing, PendingFlags> pending_flags_;
};

} // namespace qor
