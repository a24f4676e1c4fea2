// Kernel calls made directly on a prepared context, as a SYSCALL word would make them.
#pragma once

#include "native/base/guest_context.h"
#include "native/base/guest_memory.h"
#include "native/kernel/kernel.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace qor::testing {

inline constexpr std::uint32_t syscall_pc = 0x00180000;

// Serves call `number` with the arguments and returns v0.
inline std::int64_t syscall(GuestContext& c, std::int32_t number, std::uint32_t a0 = 0, std::uint32_t a1 = 0,
                            std::uint32_t a2 = 0, std::uint32_t a3 = 0) {
    c.pc = syscall_pc;
    c.gpr[reg_v1].lo = static_cast<std::uint64_t>(static_cast<std::int64_t>(number));
    const std::uint32_t args[] = {a0, a1, a2, a3};
    for (int i = 0; i < 4; ++i)
        c.gpr[reg_a0 + i].lo = args[i];
    kernel_syscall(c);
    return static_cast<std::int64_t>(c.gpr[reg_v0].lo);
}

inline void put_words(std::uint32_t address, std::initializer_list<std::uint32_t> words) {
    for (std::uint32_t w : words) {
        write_guest_u32(address, w);
        address += 4;
    }
}

} // namespace qor::testing
