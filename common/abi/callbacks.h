// What generated code and the runtime agree on about calls between them: the callback tables that
// translated code calls and the function types of the code it is made of. Both sides use the
// platform's C calling convention; no exception ever crosses these calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qor {

// The runtime's guest context is opaque here: its fields lie at the offsets of the ContextLayout.
using GuestContextPtr = void*;

// The runtime's answers to EE code. Slot n lies 8 × n bytes from the table's start.
struct EeCallbacks {
    // A load that the fast paths do not serve; the value in the low size bytes of the result.
    std::uint64_t (*hw_read)(GuestContextPtr context, std::uint32_t address, std::uint32_t size) noexcept;
    // A store that the fast paths do not serve; the value arrives zero-extended from size bytes.
    void (*hw_write)(GuestContextPtr context, std::uint32_t address, std::uint64_t value,
                     std::uint32_t size) noexcept;
    // A COP0 instruction word, or the start address of a function entered with entry tracing on.
    void (*cop0_op)(GuestContextPtr context, std::uint32_t word) noexcept;
};

// The runtime's answers to VU1 microcode, passed to every VU1 image and entry function.
struct VuCallbacks {
    std::int32_t (*vu1_read_vif_reg)(GuestContextPtr state, std::uint32_t code) noexcept;
    void (*vu1_xgkick)(GuestContextPtr state, std::uint32_t code, std::uint32_t vi_value) noexcept;
};

// Every translated EE function (fn_XXXXXXXX), the dispatchers and the stubs: it runs guest code from
// the pc in the context and returns with the pc at which execution continues.
using EeFunction = void (*)(GuestContextPtr context, std::uint8_t* ram, std::uint8_t* scratchpad,
                            const EeCallbacks* callbacks) noexcept;

// Every translated VU1 image and entry function.
using VuFunction = void (*)(GuestContextPtr state, std::uint8_t* vu_data,
                            const VuCallbacks* callbacks) noexcept;

// Sizes of the areas behind the RAM and scratchpad arguments. The RAM area is larger than guest RAM,
// and the scratchpad area larger than 16 KiB, so that an access starting near the end of either
// never leaves its area.
inline constexpr std::uint32_t guest_ram_area_size = 0x2010000;
inline constexpr std::uint32_t scratchpad_area_size = 0x10000;

// Slot numbers as generated code reads them.
enum EeCallbackSlot : unsigned { hw_read_slot = 0, hw_write_slot = 1, cop0_op_slot = 2 };
static_assert(offsetof(EeCallbacks, hw_read) == 8 * hw_read_slot &&
              offsetof(EeCallbacks, hw_write) == 8 * hw_write_slot &&
              offsetof(EeCallbacks, cop0_op) == 8 * cop0_op_slot);
static_assert(sizeof(EeCallbacks) == 24 && sizeof(VuCallbacks) == 16, "callback slots are 8 bytes apart");

} // namespace qor
