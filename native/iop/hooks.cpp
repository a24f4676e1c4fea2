/*
 * Stands in for selected game functions: run_hook matches the guest pc to a table row, and the
 * row's function reads its arguments from the guest registers, puts a result in v0 and continues
 * at ra. RPC calls take the longest path: bind_rpc ties a client to a server number, then call_rpc
 * copies requests out, zeroes the reply, lets the matching service fill it and runs the game's end
 * function before returning. The upcalls must be installed before end functions can run. Counters
 * and the client map persist between hooks, and some of them limit how much is logged.
 */
#include "native/iop/hooks.h"

#include "common/abi/game.h"
#include "native/base/clock.h"
#include "native/base/guest_memory.h"
#include "native/base/log.h"
#include "native/gs/gs.h"
#include "native/hw/vif1.h"
#include "native/iop/disc_files.h"
#include "native/iop/memory_card.h"
#include "native/iop/pad_server.h"
#include "native/iop/rpc.h"
#include "native/iop/streaming.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace qor {

// Server number by the guest address of the client structure; binding the same client again
// replaces its server.
std::map<std::uint32_t, std::uint32_t> rpc_clients;
std::uint64_t rpc_calls = 0;
// Calls for each pair of server (high 32 bits) and function (low 32 bits).
std::map<std::uint64_t, std::uint64_t> rpc_call_counts;
// Set while the page is open, so that repeated open messages request the overlay only once.
bool graphics_menu_active = false;
std::uint64_t vu1_start_calls = 0;
// Lines logged so far for card calls and card end functions; logging stops at card_call_lines and
// card_end_lines, the calls themselves go on.
std::int32_t mc_call_lines = 0;
std::int32_t mc_end_lines = 0;

namespace {

// Both pointers are null until install_hook_upcalls, and run_end_function tests them before use.
HookUpcalls upcalls{};

constexpr std::uint32_t bound_server_pointer = 0x1000; // any non-zero value tells the game the bind took
constexpr std::uint32_t client_server_at = 36;
constexpr std::uint32_t send_data_shown = 96;
constexpr std::uint32_t streamer_command_shown = 64;
constexpr std::uint64_t streamer_calls_shown = 3;
constexpr std::uint32_t streamer_list_bytes = 4096;
constexpr std::uint32_t streamer_reply_bytes = 288;
constexpr std::uint32_t card_info_function = 254;
constexpr std::uint32_t card_get_info_function = 1;
constexpr std::uint32_t card_request_min = 32;
constexpr std::uint32_t card_request_max = 4096;
constexpr std::int32_t card_call_lines = 200;
constexpr std::int32_t card_end_lines = 6;
// The end function runs this far below the caller's sp, clear of the frame the caller still holds.
constexpr std::uint32_t end_function_stack = 128;
constexpr std::uint64_t vu1_lines_every = 10000;

// Guest addresses and int arguments use just the low 32 bits of the register.
std::uint32_t reg32(const GuestContext& c, int r) {
    return static_cast<std::uint32_t>(c.gpr[r].lo);
}

// Sign-extends to 64 bits, as the MIPS convention for 32-bit results requires: -2 becomes
// 0xFFFFFFFFFFFFFFFE, so 64-bit compares in the game see a negative number.
void answer(GuestContext& c, std::int32_t value) {
    c.gpr[reg_v0].lo = static_cast<std::uint64_t>(std::int64_t{value});
}

// The hook runs in place of the whole function, so ra still holds the address its caller expects
// to resume at.
void return_to_caller(GuestContext& c) {
    c.pc = reg32(c, reg_ra);
}

void answer_and_return(GuestContext& c, std::int32_t value) {
    answer(c, value);
    return_to_caller(c);
}

// The bytes as "XX " each; the caller has checked that they lie in RAM.
std::string hex_bytes(std::uint32_t address, std::uint32_t count) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(3 * count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t b = host_of(address)[i];
        text += {digits[b >> 4], digits[b & 15], ' '};
    }
    return text;
}

// The game's registers of one RPC call, and what was copied out of the send buffer before the
// receive buffer (which may be the same memory) was zeroed.
struct RpcCall {
    std::uint32_t client, server;
    RpcRequest request;
    std::uint32_t end_function;
    // How often this server and function pair has been called, this call included; 1 marks the
    // first.
    std::uint64_t pair_calls;
    std::array<std::uint8_t, 32> pad_request{};
    // Stays empty unless copy_requests accepted a card request; call_card takes empty as nothing
    // to do.
    std::vector<std::uint32_t> card_request;
};

// The whole receive buffer has to lie in RAM, not just the at_least bytes, because its full size
// is handed on to the service.
bool receive_in_ram(const RpcRequest& r, std::uint64_t at_least) {
    return r.receive != 0 && r.receive_size >= at_least && in_guest_ram(r.receive, r.receive_size);
}

// The commands are read from the send buffer itself after the reply was zeroed, so the two must
// not overlap here.
void serve_streamer(RpcCall& call) {
    const RpcRequest& r = call.request;
    if (r.function == 0 && receive_in_ram(r, streamer_reply_bytes) &&
        in_guest_ram(r.send, streamer_list_bytes))
        streamer_commands(r.send, r.receive, r.receive_size);
}

// Works from the copied request, which survives the zeroing even when the send and receive buffers
// are the same memory.
void serve_pad(RpcCall& call) {
    if (call.request.function == 1)
        pad_server_call(call.pad_request, call.request.receive, call.request.receive_size);
}

// Answers only card_info_function. The other card functions were already answered by call_card,
// and returning early leaves that reply as it is.
void serve_card(RpcCall& call) {
    const RpcRequest& r = call.request;
    if (r.function != card_info_function || r.receive == 0 || r.receive_size < 12 ||
        !in_guest_ram(r.receive, 12))
        return;
    const std::uint32_t info[] = {0, 0x20A, 0x20E};
    std::memcpy(host_of(r.receive), info, sizeof info);
}

// Adapts a service that needs only the request to the signature of the table below; the service is
// a template argument, so each one gets its own plain function.
template <void (*serve)(const RpcRequest&)> void serve_disc(RpcCall& call) {
    serve(call.request);
}

struct RpcServer {
    std::uint32_t id;
    void (*serve)(RpcCall& call);
};

// The services behind the call hook; any other server, and any function a service leaves alone, keeps
// the zeroed reply.
constexpr RpcServer rpc_servers[] = {
    {streamer_server, serve_streamer},
    {pad_server, serve_pad},
    {memory_card_server, serve_card},
    {disc_status_server, serve_disc<disc_status_call>},
    {disc_read_server, serve_disc<disc_read_call>},
    {disc_search_server, serve_disc<disc_search_call>},
};

// The first-call line, the send data and the streamer's commands; all before the reply is zeroed.
void log_call(const RpcCall& call) {
    const RpcRequest& r = call.request;
    if (call.pair_calls == 1) {
        log_line("io: first call of server %08X function %u (send %u bytes at %08X, receive %u at %08X) - no "
                 "host service yet, zeros returned",
                 call.server, r.function, r.send_size, r.send, r.receive_size, r.receive);
        // The shown length is capped before the range check, so a large send buffer is still
        // logged when its first 96 bytes lie in RAM.
        const std::uint32_t shown = std::min(r.send_size, send_data_shown);
        if (r.send != 0 && r.send_size != 0 && in_guest_ram(r.send, shown))
            log_line("io:   send data of server %08X function %u: %s", call.server, r.function,
                     hex_bytes(r.send, shown).c_str());
    }
    if (call.server == streamer_server && call.pair_calls <= streamer_calls_shown &&
        in_guest_ram(r.send, streamer_command_shown))
        log_line("io:   streamer command #%llu: %s", static_cast<unsigned long long>(call.pair_calls),
                 hex_bytes(r.send, streamer_command_shown).c_str());
}

// The pad's request block and the memory card's request words, copied out of the send buffer.
void copy_requests(RpcCall& call) {
    const RpcRequest& r = call.request;
    // If the block does not lie in RAM, pad_request keeps its zeros and the pad server still gets
    // 32 defined bytes.
    if (call.server == pad_server && r.send != 0 && in_guest_ram(r.send, call.pad_request.size()))
        std::memcpy(call.pad_request.data(), host_of(r.send), call.pad_request.size());
    if (call.server == memory_card_server && r.function != card_info_function && r.send != 0 &&
        r.send_size >= card_request_min && in_guest_ram(r.send, r.send_size)) {
        // Rounds up to whole words: 33 bytes give 9 words, the last padded with zeros. The minimum
        // of 32 bytes means a non-empty request has at least 8 words, so words[7] exists.
        const std::uint32_t bytes = std::min(r.send_size, card_request_max);
        call.card_request.assign((bytes + 3) / 4, 0);
        std::memcpy(call.card_request.data(), host_of(r.send), bytes);
    }
}

// Runs for every RPC call but acts only when a card request was copied. The copy is used because
// the reply may lie over the original request.
void call_card(const RpcCall& call) {
    const RpcRequest& r = call.request;
    const std::vector<std::uint32_t>& words = call.card_request;
    if (words.empty() || !receive_in_ram(r, 4))
        return;
    const bool served = mc_server_call(r.function, reinterpret_cast<const std::uint8_t*>(words.data()),
                                       static_cast<std::uint32_t>(4 * words.size()),
                                       reinterpret_cast<std::int32_t*>(host_of(r.receive)), r.receive_size,
                                       guest_ram, ee_ram_size);
    // The call has been served by now; past the limit only the logging is skipped.
    if (mc_call_lines >= card_call_lines)
        return;
    ++mc_call_lines;
    // Byte 20 of the request is word 5. The text is read from guest RAM for the log line alone.
    const std::string path = words.size() > 5 ? guest_string(r.send + 20, 64) : std::string();
    log_line("mc: fn %02X %s -> %d%s%s", r.function, served ? "served" : "UNKNOWN",
             static_cast<std::int32_t>(read_guest_u32(r.receive)), path.empty() ? "" : " ", path.c_str());
    if (r.function == card_get_info_function && words.size() >= 8) {
        const std::uint32_t p = words[7];
        log_line("mc:   GetInfo want f/free/type %u %u %u buffer %08X: type %u free %u formatted %u",
                 words[3], words[4], words[5], p, read_guest_u32(p), read_guest_u32(p + 4),
                 read_guest_u32(p + 0x90));
    }
}

// The end function's argument: the first stack word, which may lie in the scratchpad.
std::uint32_t end_argument(std::uint32_t sp) {
    if ((sp & 0xF0000000) != 0x70000000)
        return read_guest_u32(sp);
    std::uint32_t word = 0;
    // The mask keeps a word-aligned offset inside the 16 KB scratchpad: sp 0x70003FF4 reads offset
    // 0x3FF4.
    std::memcpy(&word, scratchpad + (sp & 0x3FFC), 4);
    return word;
}

// Runs the end function to completion on a copy of the caller's context, below the caller's stack.
void run_end_function(GuestContext& c, const RpcCall& call) {
    const std::uint32_t sp = reg32(c, reg_sp);
    // Read from the caller's own sp, before the copied context gets its lowered one.
    const std::uint32_t argument = end_argument(sp);
    const bool card_info =
        call.server == memory_card_server && call.request.function == card_get_info_function;
    if (card_info)
        log_once("mcsp", "mc:   RPC caller stack %08X", sp);
    // Without both upcalls the end function is skipped and the call still returns normally to the
    // game.
    if (!upcalls.call_guest || !upcalls.switch_context) {
        log_once("no_end_functions", "io: end function %08X not run: no guest execution installed",
                 call.end_function);
        return;
    }
    // Registers the end function changes stay in the copy, so the caller's sp, ra and saved
    // registers are intact when call_rpc returns through them.
    GuestContext end_context = c;
    end_context.gpr[reg_sp].lo = c.gpr[reg_sp].lo - end_function_stack;
    upcalls.call_guest(end_context, call.end_function, argument, 0);
    // Makes the caller's context the current one again after the nested guest run.
    upcalls.switch_context(c);
    if (card_info && mc_end_lines < card_end_lines) {
        ++mc_end_lines;
        // Each table address holds a pointer, hence the double read. Logged after the end function
        // so that the line shows what it left in the variables.
        log_line("mc:   end function %08X(arg %08X): game variables type %u free %u format %u",
                 call.end_function, argument, read_guest_u32(read_guest_u32(card_variables[0].address)),
                 read_guest_u32(read_guest_u32(card_variables[1].address)),
                 read_guest_u32(read_guest_u32(card_variables[2].address)));
    }
}

void bind_rpc(GuestContext& c) {
    const std::uint32_t client = reg32(c, reg_a0);
    const std::uint32_t server = reg32(c, reg_a1);
    rpc_clients[client] = server;
    write_guest_u32(client + client_server_at, bound_server_pointer);
    log_line("io: RPC client %08X bound to server %08X", client, server);
    answer_and_return(c, 0);
}

void call_rpc(GuestContext& c) {
    RpcCall call{};
    call.client = reg32(c, reg_a0);
    // A client that was never bound gets an entry with server 0 here instead of failing.
    call.server = rpc_clients[call.client];
    // The order is function, send buffer and size, receive buffer and size; a2 is not read.
    call.request = {reg32(c, reg_a1), reg32(c, reg_a3), reg32(c, reg_t0), reg32(c, reg_t1), reg32(c, reg_t2)};
    call.end_function = reg32(c, reg_t3);
    ++rpc_calls;
    // Server 2 with function 3 counts under 0x0000000200000003. The increment comes first, so the
    // first call sees 1.
    call.pair_calls = ++rpc_call_counts[std::uint64_t{call.server} << 32 | call.request.function];

    log_call(call);
    // Has to come before the memset below, which would wipe the request when the game uses one
    // buffer for both directions.
    copy_requests(call);
    const RpcRequest& r = call.request;
    // A service that refuses a call just returns, and the game then reads zeros instead of stale
    // bytes.
    if (r.receive != 0 && r.receive_size != 0 && in_guest_ram(r.receive, r.receive_size))
        std::memset(host_of(r.receive), 0, r.receive_size);
    call_card(call);
    for (const RpcServer& s : rpc_servers)
        if (s.id == call.server)
            s.serve(call);
    // The reply is complete at this point, so the end function can read it. It runs before the RPC
    // call returns, which makes each call finished by the time the game continues.
    if (call.end_function != 0)
        run_end_function(c, call);
    answer_and_return(c, 0);
}

void answer_zero(GuestContext& c) {
    answer_and_return(c, 0);
}

// Sets the game's own flag as the replaced function would. Two table rows lead here, for entry at
// the function's start and four bytes after it.
void init_rpc(GuestContext& c) {
    write_guest_u32(sif_init_flag.address, 1);
    log_once("sifinit", "io: sceSifInitRpc served by the runtime (no I/O processor to wait for)");
    answer_and_return(c, 0);
}

void serve_open(GuestContext& c) {
    answer_and_return(c, io_open(reg32(c, reg_a0)));
}

// Answers 0 even for a descriptor that is not open.
void serve_close(GuestContext& c) {
    io_close(static_cast<std::int32_t>(reg32(c, reg_a0)));
    answer_and_return(c, 0);
}

// The offset is taken as signed so that backward seeks work.
void serve_lseek(GuestContext& c) {
    answer_and_return(c, io_lseek(static_cast<std::int32_t>(reg32(c, reg_a0)),
                                  static_cast<std::int32_t>(reg32(c, reg_a1)), reg32(c, reg_a2)));
}

void serve_read(GuestContext& c) {
    answer_and_return(
        c, io_read(static_cast<std::int32_t>(reg32(c, reg_a0)), reg32(c, reg_a1), reg32(c, reg_a2)));
}

// The game's display-calibration page, which the menu shows as Graphics Settings: the runtime's overlay
// stands in for it. The page answers each message in the word at record + 12.
void graphics_settings_page(GuestContext& c) {
    const std::uint32_t message = reg32(c, reg_a0);
    const std::uint32_t page = reg32(c, reg_a1);
    const std::uint32_t page_answer = page + 12;
    // Zero is the default answer; the cases below overwrite it where the page has something else
    // to say.
    write_guest_u32(page_answer, 0);
    answer(c, 0);
    switch (message) {
    case 11: // the page opens
        // The variable lies at a fixed distance from the game's gp and receives the first word of
        // the page record.
        write_guest_u32(reg32(c, reg_gp) + static_cast<std::uint32_t>(menu_page_from_gp),
                        read_guest_u32(page));
        if (!graphics_menu_active) {
            graphics_menu_active = true;
            gs::RequestOverlay();
            log_line("menu: Options > Display > Graphics Settings opened (vblank %llu)",
                     static_cast<unsigned long long>(refresh_count));
        }
        break;
    case 1: // leave the page: the Display page runs as a tail call, returning to this page's caller
        write_guest_u32(page_answer, 5);
        graphics_menu_active = false;
        log_line("menu: Graphics Settings closed, back to Display (vblank %llu)",
                 static_cast<unsigned long long>(refresh_count));
        // ra is left alone, so the Display page returns straight to this page's caller. The early
        // return matters: return_to_caller would replace the pc just set.
        c.gpr[reg_a0].lo = 1;
        c.pc = display_page.address;
        return;
    // Gives the same answer as message 1 and closes the page, but goes back to the caller without
    // running the Display page.
    case 14:
        write_guest_u32(page_answer, 5);
        graphics_menu_active = false;
        break;
    case 17:
        write_guest_u32(page_answer, 6);
        break;
    default:
        break;
    }
    return_to_caller(c);
}

void start_vu1(GuestContext& c) {
    // The argument counts 8-byte VU instructions, of which the low 16 bits are used: 0x10 starts
    // at byte 0x80.
    const std::uint32_t address = (reg32(c, reg_a0) & 0xFFFF) * 8;
    ++vu1_start_calls;
    // Logs the first five starts and then each 10000th, since this hook can run many times per
    // refresh.
    if (vu1_start_calls <= 5 || vu1_start_calls % vu1_lines_every == 0)
        log_line("vu1: started by the EE at %04X (call %llu, vblank %llu)", address,
                 static_cast<unsigned long long>(vu1_start_calls),
                 static_cast<unsigned long long>(refresh_count));
    vu1_run(address);
    answer_and_return(c, 0);
}

// The order must follow hooked_function_places row by row. The assertion below compares only the
// lengths, so two swapped entries would compile and serve the wrong functions.
constexpr HookServe serves[] = {
    bind_rpc,               // sif_bind_rpc
    call_rpc,               // sif_call_rpc
    answer_zero,            // sif_rpc_other
    init_rpc,               // sceSifInitRpc
    init_rpc,               // sceSifInitRpc+4
    serve_open,             // sceOpen
    serve_close,            // close
    serve_lseek,            // lseek
    serve_read,             // read
    graphics_settings_page, // display_calibration_page
    start_vu1,              // vu1_start
};
static_assert(std::size(serves) == hooked_function_places.size(), "one serve per hooked function");

// Joins each place with its serve at compile time, so the table is ready before any hook can run.
constexpr std::array<HookedFunction, hooked_function_places.size()> table = [] {
    std::array<HookedFunction, hooked_function_places.size()> rows{};
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = {hooked_function_places[i].address, hooked_function_places[i].name, serves[i]};
    return rows;
}();

} // namespace

void install_hook_upcalls(const HookUpcalls& installed) {
    upcalls = installed;
}

// Expects c.pc to hold the hooked function's entry address, which is the only key for the lookup.
void run_hook(GuestContext& c) {
    auto row =
        std::find_if(table.begin(), table.end(), [&](const HookedFunction& h) { return h.address == c.pc; });
    const char* name = row != table.end() ? row->name : "hook";
    // A hook never lets an exception out into the dispatch: a failure answers 0 and returns.
    try {
        if (row != table.end()) {
            // The row has set v0 and pc itself, so nothing may be answered after it; the page's
            // tail call depends on that.
            row->serve(c);
            return;
        }
        log_once(name, "hook %08X: no such hooked function; 0 returned", c.pc);
    } catch (const std::exception& e) {
        log_once(name, "hook %08X (%s) failed: %s; 0 returned", c.pc, name, e.what());
    } catch (...) {
        log_once(name, "hook %08X (%s) failed; 0 returned", c.pc, name);
    }
    // Reached by a failed hook or an unknown address. It overwrites v0 and pc, so a half-finished
    // hook still returns to its caller, but guest memory it already wrote stays changed.
    answer_and_return(c, 0);
}

namespace testing {

// Clearing the line counters lets the limited log lines appear again. The installed upcalls are
// kept.
void reset_hooks() {
    rpc_clients.clear();
    rpc_calls = 0;
    rpc_call_counts.clear();
    graphics_menu_active = false;
    vu1_start_calls = 0;
    mc_call_lines = 0;
    mc_end_lines = 0;
}

} // namespace testing

} // namespace qor
