// The EE kernel's system calls, reached through the SYSCALL word, and the kernel state other parts read.
#pragma once

#include "native/base/guest_context.h"

#include <cstdint>
#include <vector>

namespace qor {

struct GuestThread;

// Every kernel call served, the game's own system calls included.
extern std::uint64_t kernel_calls;
// Logs the first kernel calls of the run (--verbose).
extern bool verbose_syscalls;

// An interrupt or DMA-completion handler the game registered.
struct HandlerEntry {
    std::int32_t id;
    std::uint32_t cause; // INTC cause or DMA channel
    std::uint32_t handler;
    std::uint32_t argument;
};
// In registration order.
extern std::vector<HandlerEntry> intc_handlers;
extern std::vector<HandlerEntry> dmac_handlers;
// Counts the handlers of both lists together.
extern std::int32_t next_handler_id;

extern std::uint32_t heap_start;
extern std::uint32_t heap_end;
// The OSD configuration word; language field 1 is English.
extern std::uint32_t osd_config;
// Where the refresh tick signals the vertical blank to the game (0 = nowhere).
extern std::uint32_t vsync_flag_address;
extern std::uint32_t vsync_csr_address;

// The game's own system calls: 256 words in guest RAM, a word that is not 0 is the handler of call n.
inline constexpr std::uint32_t game_call_table = 0x00002000;
inline constexpr std::uint32_t game_call_count = 256;

// What the kernel asks of EE execution, the floor above it, which installs them before any guest code
// runs.
struct KernelUpcalls {
    // Runs the context from its pc until the code returns to the sentinel (a game's own system call).
    void (*run_to_return)(GuestContext& context);
    // Gives a started thread its fiber, unless it has one.
    void (*ensure_fiber)(GuestThread& thread);
};
void install_kernel_upcalls(const KernelUpcalls& upcalls);
extern KernelUpcalls kernel_upcalls;

// Serves the SYSCALL at the context's pc and moves the pc past it. A negative number is the
// interrupt-safe form of the same call.
void kernel_syscall(GuestContext& context);

namespace testing {
// The kernel's objects and counters as at process start.
void reset_kernel();
} // namespace testing

} // namespace qor
