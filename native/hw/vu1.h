// VU1 microprogram runs. The microcode is never interpreted: the code library holds a translated
// function for every microprogram image of the executable, and a run finds the image that micro memory
// holds at the start address and calls its code until the microprogram stops. The code calls back for
// the VIF registers TOP and ITOP and for XGKICK.
#pragma once

#include "common/abi/callbacks.h"
#include "common/abi/code_table.h"
#include "native/base/guest_context.h"

#include <cstdint>
#include <vector>

namespace qor {

// The record translated VU1 code keeps VU1's registers in: pc at +0 (a micro-memory byte address), the
// stop word at +8 and the budget at +12.
extern GuestContext vu1_state;

// Per image of the code library: 0 not compared with micro memory since the last MPG, 1 equal, -1 not.
extern std::vector<std::int32_t> vu1_image_match;

// Instructions one call of translated VU1 code may run before it returns.
inline constexpr std::int32_t vu1_budget = 0x100000;
// Calls of translated code in one run at the most: a microprogram that never stops is cut there.
inline constexpr std::uint32_t vu1_call_limit = 200000;

// The image table of the code library the runtime took; null and 0 without one.
void vu1_use_images(const QorVuImageTable* images, std::uint32_t count);

// After an upload to micro memory every image is compared again.
void vu1_micro_memory_changed();

// Runs VU1 microcode from the micro-memory byte address until it stops.
void vu1_run(std::uint32_t address);

// TOP for the layout's XTOP code, ITOP for its XITOP code, else 0.
std::int32_t vu1_read_vif_reg(GuestContextPtr state, std::uint32_t code) noexcept;

// The callbacks handed to every translated VU1 function, in the slot order of VuCallbacks.
extern const VuCallbacks vu1_callbacks;

namespace testing {
// No run made, the state and the matches cleared; the image table stays.
void reset_vu1();
} // namespace testing

} // namespace qor
