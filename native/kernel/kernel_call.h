// What the kernel's calls share: the row of the call table, arguments and results, and the objects
// the calls name by id.
#pragma once

#include "native/base/guest_context.h"
#include "native/kernel/threads.h"

#include <cstdint>
#include <optional>
#include <span>

namespace qor {

using KernelServe = void (*)(GuestContext& context);

struct KernelCall {
    std::int32_t number;
    const char* name; // the console's name of the call
    KernelServe serve;
};

// The rows, by the file that serves them.
std::span<const KernelCall> thread_calls();
std::span<const KernelCall> semaphore_calls();
std::span<const KernelCall> handler_calls();
std::span<const KernelCall> system_calls();

inline std::uint32_t arg(const GuestContext& c, int reg) {
    return static_cast<std::uint32_t>(c.gpr[reg].lo);
}
inline std::int32_t signed_arg(const GuestContext& c, int reg) {
    return static_cast<std::int32_t>(arg(c, reg));
}
// Results go to v0 sign-extended from 32 bits. A call that blocks sets its result before it switches
// away, since a thread started anew meanwhile has a fresh context.
inline void set_result(GuestContext& c, std::int32_t value) {
    c.gpr[reg_v0].lo = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
}
inline void set_result(GuestContext& c, std::uint32_t value) {
    set_result(c, static_cast<std::int32_t>(value));
}

// The QOR_SIF_LOG switch, read at the first SifSetDma.
extern std::optional<bool> sif_log;

// The created thread with that id, else null.
GuestThread* valid_thread(std::int32_t id);
// The thread waits for nothing any more: it leaves every semaphore's waiters and its sleep.
void forget_waits(GuestThread& thread);

} // namespace qor
