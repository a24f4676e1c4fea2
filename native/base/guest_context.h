// The guest processor state that translated code reads and writes at the offsets of the context layout.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qor {

// A 128-bit general-purpose register: the low doubleword holds 32- and 64-bit values.
struct GuestGpr {
    std::uint64_t lo;
    std::uint64_t hi;
};

struct alignas(16) GuestContext {
    std::uint32_t pc;           // where execution continues
    std::uint32_t reserved_4;   // 1 after a reset
    std::uint32_t exit_request; // never set by the runtime
    std::int32_t budget;        // instructions left before translated code returns
    GuestGpr gpr[32];
    std::uint64_t hi, lo, hi1, lo1;
    float fpr[32];
    float fpu_acc;
    std::uint32_t fcr31;
    std::uint32_t cop0[32]; // as MTC0 writes them; Status, PRId and Count are answered elsewhere
    std::uint8_t reserved_824[8];
    // From here to saved_vi_index: the one VU0 of the console, carried from context to context.
    float vf[32][4];
    std::uint8_t reserved_1344[16];
    float vu_acc[4];
    std::uint32_t vi[16];
    std::uint32_t vu_q, vu_i, vu_r, vu_clip, vu_mac, vu_status, vu_status2;
    std::uint8_t q_pipeline[8];
    std::uint8_t mac_ring[68];
    std::uint8_t status_ring[68];
    std::uint8_t clip_ring[68];
    std::uint32_t ring_counter;
    std::uint8_t reserved_1684[12];
    std::uint8_t pending_masks[48];
    std::uint32_t saved_vi_index;
    std::uint32_t saved_vi_value;
    std::uint32_t xgkick_address;
    std::uint32_t sa;
};

inline constexpr std::size_t shared_vu0_offset = offsetof(GuestContext, vf);
inline constexpr std::size_t shared_vu0_size = offsetof(GuestContext, saved_vi_index) - shared_vu0_offset;

static_assert(sizeof(GuestContext) == 1760);
static_assert(shared_vu0_offset == 832 && shared_vu0_size == 912);

// Registers by their role in calls.
enum GuestReg : int {
    reg_v0 = 2,
    reg_v1 = 3,
    reg_a0 = 4,
    reg_a1 = 5,
    reg_a2 = 6,
    reg_a3 = 7,
    reg_t0 = 8, // arguments 5 to 8 in the game's calls
    reg_t1 = 9,
    reg_t2 = 10,
    reg_t3 = 11,
    reg_s0 = 16,
    reg_gp = 28,
    reg_sp = 29,
    reg_ra = 31,
};

// The return address every runner of a guest function starts with; returning to it ends the function.
inline constexpr std::uint32_t return_sentinel = 0xFFFFFFF0;

// The function returned to its runner: it went to the sentinel with ra still naming it. A guest jump to
// the sentinel's address from anywhere else (ra names its caller there) is a jump outside memory.
inline bool returned_to_runner(const GuestContext& context) {
    return context.pc == return_sentinel && static_cast<std::uint32_t>(context.gpr[31].lo) == return_sentinel;
}

// Pc 0, +4 = 1 and everything else zero.
void reset_context(GuestContext& context);

} // namespace qor
