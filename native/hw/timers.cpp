/*
 * Derives a timer count from the host clock and serves it for COUNT reads, with stored values for
 * the other registers.
 */
#include "native/hw/timers.h"

#include "native/base/clock.h"
#include "native/hw/ee_callbacks.h"

namespace qor {

namespace {
constexpr std::int64_t timer_steps_per_second = 9765;
constexpr std::int64_t count_step = 16;
constexpr std::uint32_t count_mask = 0xFFFF;
constexpr std::uint32_t register_in_timer = 0xFF;
} // namespace

std::uint32_t timer_count() {
    const std::int64_t steps = ticks_in_units(clock_now(), clock_frequency, timer_steps_per_second);
    // Wraps at 65536: step 4095 reads 65520 and step 4096 reads 0.
    return static_cast<std::uint32_t>(steps * count_step) & count_mask;
}

std::uint64_t timer_read(std::uint32_t address) {
    return (address & register_in_timer) == 0 ? timer_count() : stored_register(address);
}

} // namespace qor
