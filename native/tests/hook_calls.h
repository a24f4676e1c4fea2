// Calls of the hooked functions from tests: a prepared context, the registers of a row, the log lines
// the call wrote.
#pragma once

#include "common/abi/game.h"
#include "native/base/guest_memory.h"
#include "native/iop/hooks.h"
#include "native/tests/output_lines.h"
#include "native/tests/runtime_state.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace qor::testing {

namespace hook_calls {

inline constexpr std::uint32_t caller = 0x00123450;
inline constexpr std::uint32_t caller_sp = 0x01F00000;
inline constexpr std::uint32_t client_record = 0x00200000;
inline constexpr std::uint32_t send = 0x00210000;
inline constexpr std::uint32_t receive = 0x00220000;

enum Row : std::size_t {
    bind_row = 0,
    call_row = 1,
    other_row = 2,
    init_row = 3,
    init_row_2 = 4,
    open_row = 5,
    close_row = 6,
    lseek_row = 7,
    read_row = 8,
    page_row = 9,
    vu1_row = 10
};

struct Call {
    std::uint32_t client = client_record;
    std::uint32_t function = 0;
    std::uint32_t send = 0;
    std::uint32_t send_size = 0;
    std::uint32_t receive = 0;
    std::uint32_t receive_size = 0;
    std::uint32_t end_function = 0;
};

} // namespace hook_calls

using namespace hook_calls;

// The runtime as at start-up with no code table; each call returns to the same caller with the same stack.
class HookTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_run(nullptr);
        context = {};
        context.gpr[reg_v0].lo = 0x99;
    }

    // Runs the row's function with the registers; the log lines it wrote.
    std::vector<std::string> hook(std::size_t row,
                                  std::initializer_list<std::pair<int, std::uint64_t>> registers) {
        context.pc = hooked_functions[row];
        context.gpr[reg_ra].lo = caller;
        context.gpr[reg_sp].lo = caller_sp;
        for (auto [r, value] : registers)
            context.gpr[r].lo = value;
        ::testing::internal::CaptureStdout();
        run_hook(context);
        return qor::testing::lines_of(::testing::internal::GetCapturedStdout());
    }
    std::vector<std::string> bind(std::uint32_t record, std::uint32_t server) {
        return hook(bind_row, {{reg_a0, record}, {reg_a1, server}, {reg_a2, 0}});
    }
    std::vector<std::string> rpc(const Call& c) {
        return hook(call_row, {{reg_a0, c.client},
                               {reg_a1, c.function},
                               {reg_a2, 0},
                               {reg_a3, c.send},
                               {reg_t0, c.send_size},
                               {reg_t1, c.receive},
                               {reg_t2, c.receive_size},
                               {reg_t3, c.end_function}});
    }
    void expect_returned() {
        EXPECT_EQ(context.pc, caller);
        EXPECT_EQ(context.gpr[reg_v0].lo, 0u);
    }
    static void fill(std::uint32_t address, std::uint32_t size, std::uint8_t value) {
        std::memset(guest_ram + address, value, size);
    }
    static bool all(std::uint32_t address, std::uint32_t size, std::uint8_t value) {
        for (std::uint32_t i = 0; i < size; ++i)
            if (guest_ram[address + i] != value)
                return false;
        return true;
    }
    // The low word of v0 as the game reads a result.
    std::int32_t result() const { return static_cast<std::int32_t>(context.gpr[reg_v0].lo); }

    GuestContext context{};
};

// The first-call line of a server and function.
inline std::string first_call(std::uint32_t server, std::uint32_t function, std::uint32_t send_size,
                              std::uint32_t send_at, std::uint32_t receive_size, std::uint32_t receive_at) {
    char line[256];
    std::snprintf(
        line, sizeof line,
        "io: first call of server %08X function %u (send %u bytes at %08X, receive %u at %08X) - no host "
        "service yet, zeros returned",
        server, function, send_size, send_at, receive_size, receive_at);
    return line;
}

} // namespace qor::testing
