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
        offsetof(GuestContext, pc),
        offsetof(GuestContext, gpr),
        sizeof(GuestGpr),
        offsetof(GuestContext, hi),
        offsetof(GuestContext, lo),
        offsetof(GuestContext, hi1),
        offsetof(GuestContext, lo1),
        offsetof(GuestContext, fpr),
        offsetof(GuestContext, fcr31),
        offsetof(GuestContext, fpu_acc),
        offsetof(GuestContext, vf),
        offsetof(GuestContext, budget),
        offsetof(GuestContext, exit_request),
        offsetof(GuestContext, vu_acc),
        offsetof(GuestContext, vi),
        offsetof(GuestContext, vu_q),
        offsetof(GuestContext, vu_i),
        offsetof(GuestContext, vu_r),
        offsetof(GuestContext, vu_clip),
        offsetof(GuestContext, vu_mac),
        offsetof(GuestContext, vu_status),
        offsetof(GuestContext, vu_status2),
        offsetof(GuestContext, mac_ring),
        offsetof(GuestContext, status_ring),
        offsetof(GuestContext, clip_ring),
        offsetof(GuestContext, ring_counter),
        offsetof(GuestContext, q_pipeline),
        offsetof(GuestContext, reserved_4),
        offsetof(GuestContext, pending_masks),
        offsetof(GuestContext, saved_vi_index),
        offsetof(GuestContext, saved_vi_value),
        offsetof(GuestContext, xgkick_address),
        offsetof(GuestContext, sa),
        0x4000,
        0x3FFF,
        0x8400,
        0x8410,
        0x8420,
        8,
        9,
        10,
        128,
        1,
        0x2000000,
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
