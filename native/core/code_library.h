// The code library: loading it, refusing one that does not fit, and the package check.
#pragma once

#include "common/abi/context_layout.h"
#include "native/base/guest_context.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

namespace qor {

// The game program's file name in the ROM folder.
inline constexpr const char* program_file_name = "SLUS_990.01";

// The layout of this runtime's GuestContext, with the constants the translated code relies on.
constexpr ContextLayout make_context_layout() {
    return ContextLayout{
        .pc = offsetof(GuestContext, pc),
        .gpr_base = offsetof(GuestContext, gpr),
        .gpr_stride = sizeof(GuestGpr),
        .hi = offsetof(GuestContext, hi),
        .lo = offsetof(GuestContext, lo),
        .hi1 = offsetof(GuestContext, hi1),
        .lo1 = offsetof(GuestContext, lo1),
        .fpr_base = offsetof(GuestContext, fpr),
        .fcr31 = offsetof(GuestContext, fcr31),
        .fpu_acc = offsetof(GuestContext, fpu_acc),
        .vf_base = offsetof(GuestContext, vf),
        .budget = offsetof(GuestContext, budget),
        .exit_word = offsetof(GuestContext, exit_request),
        .vu_acc = offsetof(GuestContext, vu_acc),
        .vi_base = offsetof(GuestContext, vi),
        .q = offsetof(GuestContext, vu_q),
        .i = offsetof(GuestContext, vu_i),
        .r = offsetof(GuestContext, vu_r),
        .clip_flag = offsetof(GuestContext, vu_clip),
        .mac_flag = offsetof(GuestContext, vu_mac),
        .q_divide_flag = offsetof(GuestContext, vu_status),
        .vu_scratch = offsetof(GuestContext, vu_status2),
        .mac_ring = offsetof(GuestContext, mac_ring),
        .status_ring = offsetof(GuestContext, status_ring),
        .clip_ring = offsetof(GuestContext, clip_ring),
        .ring_counter = offsetof(GuestContext, ring_counter),
        .q_pipeline = offsetof(GuestContext, q_pipeline),
        .vu_unused = offsetof(GuestContext, reserved_4),
        .vu_pending = offsetof(GuestContext, pending_masks),
        .vu_branch_vi = offsetof(GuestContext, saved_vi_index),
        .vu_branch_value = offsetof(GuestContext, saved_vi_value),
        .vu_xgkick = offsetof(GuestContext, xgkick_address),
        .sa = offsetof(GuestContext, sa),
        .vu_mem_size = 0x4000,
        .vu_addr_mask = 0x3FFF,
        .xtop_code = 0x8400,
        .xgkick_code = 0x8410,
        .xitop_code = 0x8420,
        .stop_d = 8,
        .stop_t = 9,
        .stop_e = 10,
        .budget_stop_bit = 128,
        .no_next_address = 1,
        .ram_size = 0x2000000,
    };
}

// The context the runtime lays out is the one the package was built for.
static_assert(layout_words(make_context_layout()) == layout_words(package_layout));
static_assert(sizeof(GuestContext) >= 1760);

// Loads the library for good and checks it against the program file's bytes as read; every
// refusal throws. Afterwards dispatch searches its table.
void load_code_library(const std::filesystem::path& library, std::span<const std::uint8_t> program_file);

// 0 when the library is current for the program in the ROM folder, 5 when either file is missing,
// 6 when the library cannot be loaded or is out of date; prints "package ok" or "package out of date".
int check_package(const std::filesystem::path& rom, const std::filesystem::path& library);

} // namespace qor
