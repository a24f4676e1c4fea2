// The IR of guest state and guest memory for one function being emitted: the context words, typed
// access to the registers (GPRs, HI/LO, FPRs and FCR31, VF/VI, the flag rings), loads and stores with
// their fast and slow paths, constants, alias tags and callback slots. Instruction handlers (ops/)
// reach the guest only through it. It knows no code map, no block structure and no stops: the driver
// that walks the guest code makes the blocks, and hands over an exit hook where an operation may
// have to leave the block.
#pragma once

#include "common/r5900.h"
#include "recomp/translate/context_words.h"
#include "recomp/translate/translator_config.h"

#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Module.h>

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace qor {

// Whether the instruction at this address takes its immediate from guest memory at run time (the
// runtime rewrites these halfwords for the 16:9 picture and the frame interval).
bool reads_patched_immediate(std::uint32_t address);

// Picks which of the two 128-bit load forms is meant: a GPR, or a context slot by its offset.
struct GprIndex {
    unsigned n;
};

// The three flag histories of the vector unit, in the order their pending values are written.
enum class FlagRing : std::uint8_t { mac, status, clip };

// A flag ring in the context: the head (the entry the next write uses), then eight values from byte 4
// and eight times from byte 36. A flag value becomes visible four cycles after the operation that
// made it.
namespace flag_ring {
inline constexpr std::uint32_t values = 4;
inline constexpr std::uint32_t times = 36;
inline constexpr std::uint32_t size = 8;
inline constexpr std::uint32_t mask = size - 1;
inline constexpr std::uint32_t delay = 4;
} // namespace flag_ring

// How the vector-unit operations behave for their caller. EE macro code computes MAC flags and holds
// clip values pending per block, with no cycle offset; VU1 code does neither and times Q and clip
// results by the cycle of the pair being translated.
struct VuForm {
    bool mac_flags = true;
    bool pending_clip = true;
    std::int32_t cycle_offset = 0;
};

// The pointer in slot n of a callback table.
llvm::Value* load_callback(llvm::IRBuilder<>& builder, llvm::Value* callbacks, unsigned n);

class GuestEmitter {
public:
    // Leaves the block after the current instruction: called with the insertion point on a side path,
    // it must end that path.
    using ExitHook = std::function<void()>;

    // function is an empty declaration with the signature of translated functions; the emitter gives
    // it an "entry" block and makes that the insertion point. ram_bound is the size of guest RAM. A
    // function of three parameters is VU1 code: the VU1 state, its data memory and the VuCallbacks.
    GuestEmitter(llvm::Module& module, const TranslatorConfig& config, std::uint32_t ram_bound,
                 llvm::Function& function);
    GuestEmitter(const GuestEmitter&) = delete;
    GuestEmitter& operator=(const GuestEmitter&) = delete;

    llvm::IRBuilder<>& builder() { return builder_; }
    const TranslatorConfig& config() const { return config_; }
    llvm::Function* function() const { return function_; }
    llvm::LLVMContext& context() { return context_; }
    llvm::Type* i64() const { return i64_; }
    llvm::Type* i32() const { return i32_; }
    llvm::Type* float_type() const { return float_; }

    // The instruction being emitted: its address, the driver's way out of the block after it (none
    // where it cannot leave: a delay slot, the last word of the function), and its way back to the
    // runtime with the pc at the instruction itself.
    void set_instruction(std::uint32_t address, ExitHook exit, ExitHook hand_back);
    std::uint32_t instruction_address() const { return address_; }
    // Where the condition holds, hands back to the runtime at the current instruction on an unlikely
    // side path; the block goes on where it does not.
    void hand_back_if(llvm::Value* condition);

    // Makes the block the insertion point for a new run of instructions; pending flag values of the
    // previous block are dropped (the driver flushed them when it ended that block).
    void enter_block(llvm::BasicBlock* block);
    // Whether 32-bit reads of registers that the block has not touched take the registers' 32-bit
    // low-word copies (ContextWords::load_low).
    void read_low_words(bool on) { words_.read_low_words(on); }

    // Context and registers (see ContextWords: every terminator is preceded by settle_context, every
    // call of other code and every return by publish_context, and every call is followed by
    // refresh_context; close_function ends the function once all its blocks are complete).
    llvm::Value* context_ptr(std::uint32_t offset);
    llvm::Value* load_context(llvm::Type* type, std::uint32_t offset);
    void store_context(llvm::Value* value, std::uint32_t offset);
    void settle_context();
    // With a mask, only the GPRs in it (bit n for GPR n) besides every word that is no GPR's: the
    // registers that a callee may touch, or may write.
    void publish_context(std::uint32_t gprs = ContextWords::all_gprs);
    void refresh_context(std::uint32_t gprs = ContextWords::all_gprs);
    void close_function();
    // The GPRs whose words the function read or wrote, and those it wrote; whether it called the
    // runtime with the context.
    std::uint32_t gprs_used() const { return words_.gprs_used(); }
    std::uint32_t gprs_written() const { return words_.gprs_written(); }
    bool calls_runtime() const { return calls_runtime_; }
    // Whether the block holds no context words yet (nothing loaded or written since the last settle).
    bool settled() const { return words_.block_words().empty(); }
    void set_pc(std::uint32_t pc);
    void set_pc(llvm::Value* pc);
    llvm::Value* read_gpr(unsigned n);
    llvm::Value* read_gpr_hi(unsigned n);
    llvm::Value* read_gpr32(unsigned n);
    // The 32-bit value whose sign extension a 64-bit register value is, where the IR shows it (a
    // 32-bit result or a narrow load written in this block, a small constant), else null: 32-bit
    // code then stays in 32-bit operations, with one sign extension where a result is written.
    llvm::Value* narrow_of(llvm::Value* wide);
    void write_gpr(unsigned n, llvm::Value* value);
    void write_gpr_hi(unsigned n, llvm::Value* value);
    void write_gpr_sext(unsigned n, llvm::Value* value);
    llvm::Value* read_fpr_bits(unsigned n);
    void write_fpr(unsigned n, llvm::Value* value);
    // The condition bit of FCR31, as an i1.
    llvm::Value* fpu_condition();
    void set_fpu_condition(llvm::Value* condition);

    // The vector-unit registers of the context the function works on: VU0 in EE code, the VU1 state
    // in VU1 code. VF0 reads as (0, 0, 0, 1) and VI0 as 0; neither is ever written.
    std::uint32_t vf_offset(unsigned n) const { return config_.vf_base + 16 * n; }
    llvm::Value* load_vf(unsigned n);
    llvm::Value* load_vf_lane(unsigned n, unsigned lane);
    void store_vf_masked(std::uint32_t offset, llvm::Value* value, unsigned dest);
    void store_vf(unsigned n, llvm::Value* value, unsigned dest);
    llvm::Value* load_vi(unsigned n);
    void store_vi(unsigned n, llvm::Value* value);
    llvm::Value* load_acc();

    // The flag rings. Flag values of the current block are held as IR values until flush_flag_rings
    // writes them; the driver flushes before every block end and every call.
    const VuForm& vu_form() const { return vu_form_; }
    void set_vu_form(const VuForm& form) { vu_form_ = form; }
    std::uint32_t ring_offset(FlagRing ring) const;
    llvm::Value* ring_entry(FlagRing ring, std::uint32_t field, llvm::Value* slot);
    void push_flag(FlagRing ring, llvm::Value* value);
    llvm::Value* latest_flag(FlagRing ring);
    void flush_flag_rings(bool clear);
    // The word takes the newest ring value visible at now.
    void resolve_ring(FlagRing ring, std::uint32_t flag_word, llvm::Value* now);
    llvm::Value* time_reached(llvm::Value* time, llvm::Value* now);

    // Guest memory. Addresses are 32-bit values as the program computed them. A store whose hardware
    // write asks for an exit leaves through the current instruction's exit hook.
    llvm::Value* load(llvm::Value* address, unsigned n);
    void store(llvm::Value* address, llvm::Value* value, unsigned n);
    void load128(llvm::Value* address, std::uint32_t context_offset);
    void load128(llvm::Value* address, GprIndex gpr);
    void store128(llvm::Value* address, llvm::Value* low, llvm::Value* high);
    // rs + the signed offset, the address of a load or store.
    llvm::Value* address(const Insn& insn);
    // The 16-bit immediate, read from guest memory at run time where reads_patched_immediate says so.
    llvm::Value* immediate16(const Insn& insn);

    // VU1 data memory: a pointer at a byte address that the caller has kept inside the 16 KiB, and the
    // alias tag of its accesses (the data memory overlaps neither the state nor guest memory).
    llvm::Value* vu_data_ptr(llvm::Value* address);
    void tag_vu_data(llvm::Instruction* access);

    // Callbacks into the runtime.
    llvm::Value* callback_slot(unsigned n);
    // Calls slot n with the context (or VU1 state) and the arguments; the runtime may read and write
    // the context words, so they are published before and refreshed after.
    llvm::Value* call_with_context(unsigned n, llvm::Type* result, llvm::ArrayRef<llvm::Value*> args);
    void call_cop0_op(llvm::Value* word);

    // Values.
    llvm::Constant* const_i64(std::uint64_t value);
    llvm::Constant* const_i32(std::uint32_t value);
    llvm::Value* to_float(llvm::Value* value);
    llvm::Value* to_int(llvm::Value* value);
    llvm::Value* splat_float(llvm::Value* value);
    llvm::Value* splat_int(llvm::Value* value);
    // A word's bits as a float, clamped for arithmetic: +infinity and positive NaNs become +Fmax,
    // -infinity and negative NaNs -Fmax, every other pattern (denormals included) stays. The pipeline
    // drops the clamp where the value is known finite, also across a loop's back edges.
    llvm::Value* clamped_float(llvm::Value* bits);
    // The value unchanged, but opaque to LLVM: an operation on it is computed by the host in the
    // runtime's floating-point mode, never folded at compile time in another mode.
    llvm::Value* runtime_value(llvm::Value* value);
    // The float operation, marked as never giving an infinity or a NaN (true in the runtime's mode).
    llvm::Value* finite_result(llvm::Value* value);

    // Alias tags: guest memory and context fields never overlap.
    void tag_guest_memory(llvm::Instruction* access);
    void tag_context(llvm::Instruction* access);

private:
    struct Paths; // where a guest access can go

    Paths map_address(llvm::Value* address, unsigned n);
    llvm::Function* outside_access(bool store, unsigned n);
    std::pair<llvm::Value*, llvm::Value*> load_quadword(llvm::Value* address);
    void store_sized(llvm::Value* address, llvm::Value* value, unsigned n, bool may_leave);
    // Branches to a side path that the hook ends where the condition holds, else to go_on, which
    // becomes the insertion point with the block's words as they were before the side path.
    void side_exit(llvm::Value* condition, const ExitHook& hook, llvm::BasicBlock* go_on,
                   llvm::MDNode* weights = nullptr);

    llvm::LLVMContext& context_;
    llvm::IRBuilder<> builder_;
    TranslatorConfig config_;
    std::uint32_t ram_bound_;
    llvm::Module& module_;

    llvm::Type* i64_;
    llvm::Type* i32_;
    llvm::Type* float_;
    llvm::MDNode* guest_memory_tag_;
    llvm::MDNode* context_tag_;
    llvm::MDNode* vu_data_tag_;

    llvm::Function* function_;
    llvm::Value* context_arg_;
    llvm::Value* ram_arg_;
    llvm::Value* scratchpad_arg_;
    llvm::Value* callbacks_arg_;
    llvm::Value* vu_data_arg_;
    ContextWords words_;
    bool calls_runtime_ = false;

    std::uint32_t address_ = 0;
    ExitHook exit_;
    ExitHook hand_back_;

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
