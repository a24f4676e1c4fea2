/*
 * Dispatches the guest's system calls. kernel_syscall takes the number from v1, drops its sign and
 * looks first in the game's own table in guest RAM, then in serve_table, which is filled once at
 * static initialization from the rows of the other kernel sources plus Exit and SetSyscall. A
 * number found in neither is logged and answered with 0. Game handlers run through kernel_upcalls,
 * so install_kernel_upcalls must come before the first of them. The globals defined here are
 * shared state that the services read and change.
 */
#include "native/kernel/kernel.h"

#include "native/base/guest_memory.h"
#include "native/base/log.h"
#include "native/kernel/kernel_call.h"
#include "native/kernel/semaphores.h"

#include <array>
#include <cstdlib>
#include <string>

namespace qor {

namespace {
constexpr std::uint32_t osd_english = 0x00012010;
} // namespace

std::uint64_t kernel_calls = 0;
bool verbose_syscalls = false;
KernelUpcalls kernel_upcalls{};
std::uint32_t heap_start = 0;
std::uint32_t heap_end = 0;
std::uint32_t osd_config = osd_english;
std::uint32_t vsync_flag_address = 0;
std::uint32_t vsync_csr_address = 0;

namespace {

// The counter goes up before it is compared, so calls 1 to 1999 are logged.
constexpr std::uint64_t verbose_call_limit = 2000;
constexpr std::size_t served_numbers = 128;

void exit_game(GuestContext& c) {
    stop_run("the game called Exit(%d)", signed_arg(c, reg_a0));
}

std::uint32_t game_call_word(std::uint32_t n) {
    return read_guest_u32(game_call_table + 4 * n);
}

void set_syscall(GuestContext& c) {
    // The mask keeps the index inside the 256-word table and works because the count is a power of
    // two: 261 selects entry 5.
    const std::uint32_t n = arg(c, reg_a0) & (game_call_count - 1);
    const std::uint32_t old = game_call_word(n);
    write_guest_u32(game_call_table + 4 * n, arg(c, reg_a1));
    log_line("kernel: game system call %d installed at %08X", signed_arg(c, reg_a0), arg(c, reg_a1));
    set_result(c, old);
}

constexpr KernelCall own_calls[] = {
    {4, "Exit", exit_game},
    {116, "SetSyscall", set_syscall},
};

using ServeTable = std::array<KernelServe, served_numbers>;

// A row's number is used as an index without a check, so it must lie in 0 to 127. If two rows
// share a number, the later one wins, and own_calls comes last.
const ServeTable serve_table = [] {
    ServeTable table{};
    for (std::span<const KernelCall> rows : {thread_calls(), semaphore_calls(), handler_calls(),
                                             system_calls(), std::span<const KernelCall>(own_calls)})
        for (const KernelCall& row : rows)
            table[static_cast<std::size_t>(row.number)] = row.serve;
    return table;
}();

// The game's handler runs on the caller's context in place of the kernel; v0 is what it leaves.
void run_game_call(GuestContext& c, std::uint32_t handler) {
    // The pc is already past the SYSCALL here, so restoring it resumes the caller at the next
    // instruction. The handler returns through ra, which must hold the sentinel for run_to_return
    // to stop.
    const std::uint32_t pc = c.pc;
    const std::uint32_t ra = arg(c, reg_ra);
    c.pc = handler;
    c.gpr[reg_ra].lo = return_sentinel;
    kernel_upcalls.run_to_return(c);
    c.pc = pc;
    c.gpr[reg_ra].lo = ra;
}

void not_implemented(GuestContext& c, std::int32_t number, std::int64_t n) {
    // The key uses the number without its sign, so both forms of a call share it.
    log_once("sys" + std::to_string(n),
             "kernel: service %d (0x%02llX) is not implemented yet (a0 %08X a1 %08X); 0 returned", number,
             static_cast<unsigned long long>(n), arg(c, reg_a0), arg(c, reg_a1));
    set_result(c, 0);
}

} // namespace

void install_kernel_upcalls(const KernelUpcalls& upcalls) {
    kernel_upcalls = upcalls;
}

void kernel_syscall(GuestContext& c) {
    const std::int32_t number = signed_arg(c, reg_v1);
    ++kernel_calls;
    const std::uint32_t at = c.pc;
    c.pc += 4;
    if (verbose_syscalls && kernel_calls < verbose_call_limit)
        log_line("  syscall %d at %08X (a0 %08X a1 %08X a2 %08X) from %08X", number, at, arg(c, reg_a0),
                 arg(c, reg_a1), arg(c, reg_a2), arg(c, reg_ra));
    // In 64 bits: the lowest 32-bit number has no 32-bit absolute value.
    const std::int64_t n = std::llabs(static_cast<std::int64_t>(number));
    // The game's table comes first, so an installed handler replaces even a service the kernel has
    // itself. Numbers 128 to 255 can be served only this way.
    if (n < game_call_count) {
        if (const std::uint32_t handler = game_call_word(static_cast<std::uint32_t>(n))) {
            run_game_call(c, handler);
            return;
        }
    }
    if (n < static_cast<std::int64_t>(served_numbers) && serve_table[static_cast<std::size_t>(n)])
        serve_table[static_cast<std::size_t>(n)](c);
    else
        not_implemented(c, number, n);
}

namespace testing {

// The upcalls, the verbose switch and the game's call table in guest RAM are left as they are.
// Clearing sif_log makes the next SifSetDma read its switch again.
void reset_kernel() {
    kernel_calls = 0;
    semaphores.assign(1, GuestSemaphore{});
    intc_handlers.clear();
    dmac_handlers.clear();
    next_handler_id = 1;
    heap_start = heap_end = 0;
    osd_config = osd_english;
    vsync_flag_address = vsync_csr_address = 0;
    sif_log.reset();
}

} // namespace testing

} // namespace qor
