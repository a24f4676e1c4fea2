// The hooked functions called directly with prepared contexts and guest RAM: the RPC client side
// (bind, call, the zeroed reply, the first-call lines, the end function), the init entries, the
// Graphics Settings page and the EE's VU1 start.
#include "common/abi/callbacks.h"
#include "common/abi/game.h"
#include "native/base/guest_memory.h"
#include "native/base/log.h"
#include "native/core/dispatch.h"
#include "native/core/guest_threads.h"
#include "native/iop/hooks.h"
#include "native/iop/rpc.h"
#include "native/tests/hook_calls.h"
#include "native/tests/output_lines.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <functional>

namespace {

using namespace qor;

using namespace qor::testing::hook_calls;
using qor::testing::first_call;

// What the test's end function saw.
struct EndRun {
    std::uint32_t a0, a1, sp, pc;
};
std::vector<EndRun> end_runs;
// A hooked address the tests use as the end function: the dispatch hands it to record_end_run.
constexpr std::uint32_t end_function = hooked_functions[other_row];

void record_end_run(GuestContext& c) {
    end_runs.push_back({static_cast<std::uint32_t>(c.gpr[reg_a0].lo),
                        static_cast<std::uint32_t>(c.gpr[reg_a1].lo),
                        static_cast<std::uint32_t>(c.gpr[reg_sp].lo), c.pc});
    c.pc = static_cast<std::uint32_t>(c.gpr[reg_ra].lo);
}

class Hooks : public qor::testing::HookTest {
protected:
    void SetUp() override {
        HookTest::SetUp();
        qor::testing::set_hook_runner(record_end_run);
        end_runs.clear();
    }
    void TearDown() override { qor::testing::set_hook_runner(nullptr); }
};

// Binding records the server, marks the client record and redirects later calls.
TEST_F(Hooks, BindMarksTheClientAndRoutesItsCalls) {
    fill(receive, 16, 0xAB);
    std::vector<std::string> lines = rpc({.function = 3, .receive = receive, .receive_size = 16});
    EXPECT_EQ(lines, std::vector<std::string>{first_call(0, 3, 0, 0, 16, receive)});
    expect_returned();
    EXPECT_TRUE(all(receive, 16, 0)) << "an unserved call answers zeros";

    EXPECT_EQ(bind(client_record, 0x80000001),
              std::vector<std::string>{"io: RPC client 00200000 bound to server 80000001"});
    expect_returned();
    EXPECT_EQ(read_guest_u32(client_record + 36), 0x1000u);
    EXPECT_EQ(rpc({.function = 3}), std::vector<std::string>{first_call(0x80000001, 3, 0, 0, 0, 0)});

    bind(client_record, 0x80000002);
    EXPECT_EQ(rpc({.function = 3}), std::vector<std::string>{first_call(0x80000002, 3, 0, 0, 0, 0)});
    EXPECT_EQ(rpc({.function = 3}), std::vector<std::string>{}) << "the pair's second call";

    EXPECT_EQ(rpc_calls, 4u);
    const std::map<std::uint64_t, std::uint64_t> counts = {
        {3, 1}, {0x80000001ull << 32 | 3, 1}, {0x80000002ull << 32 | 3, 2}};
    EXPECT_EQ(rpc_call_counts, counts);
    EXPECT_EQ(rpc_clients, (std::map<std::uint32_t, std::uint32_t>{{client_record, 0x80000002}}));
}

// The first call of a pair shows up to 96 bytes of what it sent; later calls show nothing.
TEST_F(Hooks, TheFirstCallOfAPairShowsItsSendData) {
    for (std::uint32_t i = 0; i < 100; ++i)
        guest_ram[send + i] = static_cast<std::uint8_t>(i);
    bind(client_record, 0x80000003);
    std::string shown;
    for (std::uint32_t i = 0; i < 96; ++i)
        shown += fmt::format("{:02X} ", i);
    EXPECT_EQ(rpc({.function = 7, .send = send, .send_size = 100}),
              (std::vector<std::string>{first_call(0x80000003, 7, 100, send, 0, 0),
                                        "io:   send data of server 80000003 function 7: " + shown}));
    EXPECT_EQ(rpc({.function = 7, .send = send, .send_size = 100}), std::vector<std::string>{});
    EXPECT_EQ(rpc({.function = 8, .send = send, .send_size = 2}),
              (std::vector<std::string>{first_call(0x80000003, 8, 2, send, 0, 0),
                                        "io:   send data of server 80000003 function 8: 00 01 "}));
    // Send data that does not lie in RAM is not shown.
    EXPECT_EQ(rpc({.function = 9, .send = ee_ram_size - 4, .send_size = 8}),
              std::vector<std::string>{first_call(0x80000003, 9, 8, ee_ram_size - 4, 0, 0)});
}

// The streamer's first three commands of a function are shown, 64 bytes each.
TEST_F(Hooks, TheStreamersFirstCommandsAreShown) {
    bind(client_record, streamer_server);
    guest_ram[send] = 0x5A;
    std::string command = "5A ";
    for (int i = 1; i < 64; ++i)
        command += "00 ";
    for (int n = 1; n <= 4; ++n) {
        std::vector<std::string> lines = rpc({.function = 2, .send = send});
        std::vector<std::string> expected;
        if (n == 1)
            expected.push_back(first_call(streamer_server, 2, 0, send, 0, 0));
        if (n <= 3)
            expected.push_back(fmt::format("io:   streamer command #{}: {}", n, command));
        EXPECT_EQ(lines, expected) << n;
    }
}

// The receive buffer is zeroed only when it lies wholly in RAM, its size taken in 64 bits.
TEST_F(Hooks, OnlyAReceiveBufferInsideRamIsZeroed) {
    struct Case {
        const char* what;
        std::uint32_t receive, size;
        std::uint32_t zeroed_at, zeroed; // the host bytes that become zero
    } cases[] = {
        {"the last 16 bytes of RAM", ee_ram_size - 16, 16, ee_ram_size - 16, 16},
        {"one byte past the end", ee_ram_size - 16, 17, 0, 0},
        {"a mirror of the last bytes", 0x20000000 + ee_ram_size - 16, 16, ee_ram_size - 16, 16},
        {"a size near 2^32", 0x00000020, 0xFFFFFFF0, 0, 0},
        {"the largest size", ee_ram_size - 16, 0xFFFFFFFF, 0, 0},
        {"size 0", receive, 0, 0, 0},
        {"no buffer", 0, 64, 0, 0},
    };
    bind(client_record, 0x80000004);
    for (const Case& c : cases) {
        std::memset(guest_ram, 0xEE, guest_ram_area_size);
        rpc({.function = 1, .receive = c.receive, .receive_size = c.size});
        expect_returned();
        std::uint32_t zeros = 0;
        for (std::uint32_t i = 0; i < guest_ram_area_size; ++i)
            zeros += guest_ram[i] == 0;
        EXPECT_EQ(zeros, c.zeroed) << c.what;
        if (c.zeroed) {
            EXPECT_TRUE(all(c.zeroed_at, c.zeroed, 0)) << c.what;
        }
    }
}

// The end function runs before the hook returns, with the first stack word as its argument, on a
// stack 128 bytes below the caller's; the caller's context is current again afterwards.
TEST_F(Hooks, TheEndFunctionRunsBelowTheCallersStack) {
    bind(client_record, 0x80000005);
    rpc({.function = 1});
    EXPECT_TRUE(end_runs.empty()) << "t3 = 0 runs no end function";

    write_guest_u32(caller_sp, 0xC0FFEE);
    rpc({.function = 1, .end_function = end_function});
    expect_returned();
    ASSERT_EQ(end_runs.size(), 1u);
    EXPECT_EQ(end_runs[0].pc, end_function);
    EXPECT_EQ(end_runs[0].a0, 0xC0FFEEu);
    EXPECT_EQ(end_runs[0].a1, 0u);
    EXPECT_EQ(end_runs[0].sp, caller_sp - 128);
    EXPECT_EQ(current_context, &context);
    EXPECT_EQ(context.gpr[reg_sp].lo, caller_sp);

    // A stack in the scratchpad gives its argument from there.
    const std::uint32_t word = 0x5C5C5C5C;
    std::memcpy(scratchpad + 0x3F00, &word, 4);
    end_runs.clear();
    hook(call_row, {{reg_a0, client_record}, {reg_a1, 1}, {reg_t3, end_function}, {reg_sp, 0x70003F00}});
    ASSERT_EQ(end_runs.size(), 1u);
    EXPECT_EQ(end_runs[0].a0, word);
    EXPECT_EQ(end_runs[0].sp, 0x70003F00u - 128);
}

// Requests of 32 bytes and more reach the card; its replies and lines are capped.
TEST_F(Hooks, MemoryCardCallsReachTheCardFromThirtyTwoBytes) {
    bind(client_record, memory_card_server);
    const char path[] = "/SAVE01"; // up to word 7
    std::memcpy(guest_ram + send + 20, path, sizeof path);
    const std::uint32_t info = 0x00230000;
    write_guest_u32(send + 28, info); // word 7 of the request
    write_guest_u32(info, 2);
    write_guest_u32(info + 4, 8000);
    write_guest_u32(info + 0x90, 1);

    fill(receive, 8, 0x11);
    EXPECT_EQ(
        rpc({.function = 5, .send = send, .send_size = 31, .receive = receive, .receive_size = 8}).size(), 2u)
        << "the first-call and send-data lines only";
    EXPECT_TRUE(all(receive, 8, 0));

    std::vector<std::string> lines =
        rpc({.function = 5, .send = send, .send_size = 32, .receive = receive, .receive_size = 8});
    EXPECT_EQ(lines, std::vector<std::string>{"mc: fn 05 UNKNOWN -> 0 /SAVE01"});

    lines = rpc({.function = 1, .send = send, .send_size = 32, .receive = receive, .receive_size = 8});
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "mc: fn 01 UNKNOWN -> 0 /SAVE01");
    EXPECT_EQ(lines[3], fmt::format("mc:   GetInfo want f/free/type {} {} {} buffer {:08X}: type 2 free 8000 "
                                    "formatted 1",
                                    read_guest_u32(send + 12), read_guest_u32(send + 16),
                                    read_guest_u32(send + 20), info));

    // Function 254 answers its three words, and no card call is made for it.
    lines = rpc({.function = 254, .send = send, .send_size = 32, .receive = receive, .receive_size = 12});
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(read_guest_u32(receive), 0u);
    EXPECT_EQ(read_guest_u32(receive + 4), 0x20Au);
    EXPECT_EQ(read_guest_u32(receive + 8), 0x20Eu);

    // The card's variables, read through the game's pointers, follow each end function of GetInfo.
    for (std::size_t i = 0; i < card_variables.size(); ++i) {
        write_guest_u32(card_variables[i].address, 0x00240000 + 4 * static_cast<std::uint32_t>(i));
        write_guest_u32(0x00240000 + 4 * static_cast<std::uint32_t>(i), 10 + static_cast<std::uint32_t>(i));
    }
    write_guest_u32(caller_sp, 0xA5);
    lines = rpc({.function = 1,
                 .send = send,
                 .send_size = 32,
                 .receive = receive,
                 .receive_size = 8,
                 .end_function = end_function});
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], fmt::format("mc:   RPC caller stack {:08X}", caller_sp));
    EXPECT_EQ(lines[3], fmt::format("mc:   end function {:08X}(arg 000000A5): game variables type 10 free 11 "
                                    "format 12",
                                    end_function));

    // 200 call lines in all, 6 end-function lines, the stack line once.
    int call_lines = 0, end_lines = 0, stack_lines = 0;
    for (int i = 0; i < 300; ++i)
        for (const std::string& line : rpc({.function = 1,
                                       .send = send,
                                       .send_size = 32,
                                       .receive = receive,
                                       .receive_size = 8,
                                       .end_function = end_function})) {
            call_lines += line.starts_with("mc: fn");
            end_lines += line.starts_with("mc:   end function");
            stack_lines += line.starts_with("mc:   RPC caller stack");
        }
    EXPECT_EQ(call_lines, 200 - 3);
    EXPECT_EQ(end_lines, 6 - 1);
    EXPECT_EQ(stack_lines, 0);
}

// Both entries of the init function set the ready flag; the line is written once.
TEST_F(Hooks, BothInitEntriesSetTheReadyFlag) {
    std::vector<std::string> lines;
    for (Row row : {init_row, init_row_2, init_row}) {
        write_guest_u32(sif_init_flag.address, 0);
        for (const std::string& line : hook(row, {}))
            lines.push_back(line);
        EXPECT_EQ(read_guest_u32(sif_init_flag.address), 1u) << row;
        expect_returned();
    }
    EXPECT_EQ(lines, std::vector<std::string>{
                         "io: sceSifInitRpc served by the runtime (no I/O processor to wait for)"});
    hook(other_row, {});
    expect_returned();
}

// The Graphics Settings page: the overlay opens on 11, message 1 goes on to the Display page.
TEST_F(Hooks, TheGraphicsSettingsPageFollowsItsMessages) {
    constexpr std::uint32_t page = 0x00250000;
    constexpr std::uint32_t gp = 0x00338000;
    const std::uint32_t page_global = gp + static_cast<std::uint32_t>(menu_page_from_gp);
    write_guest_u32(page, 0x00260000);
    struct Step {
        std::uint32_t message;
        std::uint32_t answer; // the word at page + 12
        bool active;
        std::vector<std::string> lines;
    } steps[] = {
        {11, 0, true, {"menu: Options > Display > Graphics Settings opened (vblank 0)"}},
        {11, 0, true, {}},
        {17, 6, true, {}},
        {14, 5, false, {}},
        {3, 0, false, {}},
        {11, 0, true, {"menu: Options > Display > Graphics Settings opened (vblank 0)"}},
        {1, 5, false, {"menu: Graphics Settings closed, back to Display (vblank 0)"}},
    };
    for (const Step& s : steps) {
        write_guest_u32(page + 12, 0x77);
        write_guest_u32(page_global, 0);
        EXPECT_EQ(hook(page_row, {{reg_a0, s.message}, {reg_a1, page}, {reg_gp, gp}}), s.lines) << s.message;
        EXPECT_EQ(read_guest_u32(page + 12), s.answer) << s.message;
        EXPECT_EQ(graphics_menu_active, s.active) << s.message;
        EXPECT_EQ(read_guest_u32(page_global), s.message == 11 ? 0x00260000u : 0u) << s.message;
        EXPECT_EQ(context.gpr[reg_v0].lo, 0u);
        if (s.message == 1) {
            EXPECT_EQ(context.pc, display_page.address);
            EXPECT_EQ(context.gpr[reg_a0].lo, 1u);
            EXPECT_EQ(context.gpr[reg_ra].lo, caller);
        } else {
            EXPECT_EQ(context.pc, caller) << s.message;
        }
    }
}

// The VU1 start logs its first five calls and every 10000th.
TEST_F(Hooks, TheVu1StartLogsItsRhythm) {
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 20001; ++i) {
        context.pc = hooked_functions[vu1_row];
        context.gpr[reg_ra].lo = caller;
        context.gpr[reg_a0].lo = 0x10003;
        run_hook(context);
    }
    // vu1_run's own lines (no microcode is loaded here) are its tests' to check.
    std::vector<std::string> lines;
    for (const std::string& line : qor::testing::lines_of(::testing::internal::GetCapturedStdout()))
        if (line.starts_with("vu1: started by"))
            lines.push_back(line);
    std::vector<std::string> expected;
    for (int call : {1, 2, 3, 4, 5, 10000, 20000})
        expected.push_back(fmt::format("vu1: started by the EE at 0018 (call {}, vblank 0)", call));
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(vu1_start_calls, 20001u);
    expect_returned();
}

} // namespace
