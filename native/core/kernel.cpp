/*
 * Answers a system call from the number in v1, with arguments from a0 upward and the result in v0.
 */
#include "native/core/kernel.h"

#include "native/core/log.h"

#include <cstdlib>
#include <string>

namespace qor {

std::uint64_t kernel_calls = 0;

namespace {

std::uint32_t low_word(const GuestContext& c, int reg) {
    return static_cast<std::uint32_t>(c.gpr[reg].lo);
}

void set_result(GuestContext& c, std::int32_t value) {
    c.gpr[reg_v0].lo = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
}

} // namespace

// Only Exit is served so far; every other call answers 0.
void kernel_syscall(GuestContext& c) {
    const auto number = static_cast<std::int32_t>(low_word(c, reg_v1));
    ++kernel_calls;
    // Done before the call is told apart, so Exit also leaves the pc behind the SYSCALL word.
    c.pc += 4;
    // Negative call numbers select the same service: -4 and 4 both mean Exit. Widening first gives
    // even the lowest 32-bit value a representable magnitude.
    const std::int64_t n = std::llabs(static_cast<std::int64_t>(number));
    if (n == 4) {
        stop_run("the game called Exit(%d)", static_cast<std::int32_t>(low_word(c, reg_a0)));
        return;
    }
    log_once("sys" + std::to_string(n),
             "kernel: service %d (0x%02llX) is not implemented yet (a0 %08X a1 %08X); 0 returned", number,
             static_cast<unsigned long long>(n), low_word(c, reg_a0), low_word(c, reg_a1));
    set_result(c, 0);
}

} // namespace qor
