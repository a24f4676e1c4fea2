/*
 * Writes the report at the end of a run: what stopped it, how long it ran, and the counters that
 * the processor, graphics, sound and I/O code kept meanwhile. write_report runs the steps in
 * order, sending most of them to the log and the long lists, the last frame and the RAM image to
 * debug files. The entry counts are sorted once and serve both the file and the log. Addresses
 * found in guest registers may be anything, so they are read through readable and report_read,
 * which keep to guest RAM.
 */
#include "native/run/report.h"

#include "common/abi/game.h"
#include "native/audio/audio.h"
#include "native/base/debug_files.h"
#include "native/base/guest_memory.h"
#include "native/base/log.h"
#include "native/base/switches.h"
#include "native/core/dispatch.h"
#include "native/core/guest_threads.h"
#include "native/core/interrupts.h"
#include "native/core/refresh_tick.h"
#include "native/gs/gs.h"
#include "native/hw/gif.h"
#include "native/hw/intc.h"
#include "native/hw/vif1.h"
#include "native/iop/disc_files.h"
#include "native/iop/hooks.h"
#include "native/kernel/kernel.h"
#include "native/run/profiler.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace qor {

namespace {

using ull = unsigned long long;

// Limits the log only; entries.txt gets the full list.
constexpr std::size_t most_entered_lines = 24;

// The format %llu needs exactly unsigned long long, while std::uint64_t is unsigned long on some
// platforms.
ull u(std::uint64_t v) {
    return static_cast<ull>(v);
}

std::uint32_t low_word(const GuestContext& c, int reg) {
    return static_cast<std::uint32_t>(c.gpr[reg].lo);
}

// A guest word for the report: 0 outside RAM.
bool readable(std::uint32_t address) {
    // The pointer is tested first, so a run that stopped before RAM was set up can still be
    // reported.
    return guest_ram && in_guest_ram(address, 4);
}

std::uint32_t report_read(std::uint32_t address) {
    return readable(address) ? read_guest_u32(address) : 0;
}

// (count, pc), most entered first; equal counts put the higher pc first.
std::vector<std::pair<std::uint64_t, std::uint32_t>> entries_by_count() {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> list;
    // The pair is turned round so that the count leads, since pairs compare by their first member
    // first.
    for (const auto& [pc, count] : entry_counts())
        list.emplace_back(count, pc);
    std::sort(list.begin(), list.end(), std::greater<>());
    return list;
}

void write_entries_file(const std::vector<std::pair<std::uint64_t, std::uint32_t>>& entries) {
    // A debug file that cannot be opened is skipped, and the rest of the report goes on.
    std::FILE* f = open_debug_file("entries.txt", "w");
    if (!f)
        return;
    for (const auto& [count, pc] : entries)
        std::fprintf(f, "%08X\t%llu\n", pc, u(count));
    std::fclose(f);
}

void write_functions_file() {
    // Without traced functions no file is made. Otherwise the lines follow the order list, not the
    // counts.
    if (traced_functions.order.empty())
        return;
    std::FILE* f = open_debug_file("functions.txt", "w");
    if (!f)
        return;
    for (std::uint32_t address : traced_functions.order)
        std::fprintf(f, "%08X\t%llu\n", address, u(traced_functions.counts[address]));
    std::fclose(f);
}

void write_ram_file() {
    if (!guest_ram)
        return;
    std::FILE* f = open_debug_file("ee-ram.bin", "wb");
    if (!f)
        return;
    // The plain bytes from guest address 0 up, so an offset in the file is a guest address.
    std::fwrite(guest_ram, 1, ee_ram_size, f);
    std::fclose(f);
}

void log_most_entered(const std::vector<std::pair<std::uint64_t, std::uint32_t>>& entries) {
    log_line("  distinct entry places: %zu; most entered:", entries.size());
    for (std::size_t i = 0; i < entries.size() && i < most_entered_lines; ++i)
        log_line("    %08X: %llu", entries[i].second, u(entries[i].first));
}

void log_vif_and_vu() {
    const Vif1Stats& s = vif1_stats;
    // Every microprogram start is run; the words "(not run)" are kept as the line has always read.
    log_line(
        "  VIF1: %llu codes, %llu interrupts requested, %llu VU1 starts (not run), mark %04X; INTC stat %04X "
        "mask %04X pending %04X; disc reads %llu",
        u(s.codes), u(s.interrupts), u(s.microprogram_starts), vif1_mark, intc_stat, intc_mask, intc_pending,
        u(disc_reads));
    log_line("  VIF1: %llu commands continued across DMA transfers, %zu bytes still waiting", u(s.continued),
             vif1_pending_bytes());
    log_line("  VU1: %llu runs, %llu translated calls, %llu without translated microcode, %llu XGKICKs",
             u(s.vu1_runs), u(s.vu1_translated_calls), u(s.vu1_untranslated_runs), u(gif_stats.xgkicks));
}

void log_gs_events() {
    log_line("GS event registers, last activity (F FINISH written, W CSR write, R CSR read, M IMR):");
    const std::string text = gs::EventLogText();
    // Only a view, so text must live until the loop ends.
    std::string_view rest = text;
    while (!rest.empty()) {
        // Without a further newline, find gives npos, and min turns that into the end of the text.
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        // The copy adds the terminating zero that %s needs and a string_view lacks.
        const std::string piece(rest.substr(0, end));
        log_line("%s", piece.c_str());
        // Skips the newline too, but not past the end: for "a\nb" the first step removes two
        // characters, the second only the one left.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
}

void log_gs_and_gif() {
    const gs::Stats& s = *gs::GetStats();
    log_line(
        "  GS: %llu frames shown, %llu triangles, %llu sprites, %llu pixels (%llu textured), %llu transfers "
        "(%llu bytes), %llu unsupported",
        u(s.frames_shown), u(s.triangles), u(s.sprites), u(s.pixels), u(s.textured_pixels), u(s.transfers),
        u(s.transfer_bytes), u(s.unsupported));
    const GifStats& g = gif_stats;
    log_line("  GIF: %llu tags, %llu image bytes, %llu PRIM writes, %llu vertices (%llu kicks)", u(g.tags),
             u(g.image_bytes), u(g.prim_writes), u(g.vertices), u(g.kicks));
    for (std::size_t r = 0; r < gs_register_count; ++r)
        if (gs_register_writes.counts[r] != 0)
            log_line("    GS reg %02zX: %llu writes, last %016llX", r, u(gs_register_writes.counts[r]),
                     u(gs_register_writes.last[r]));
}

// Counted from the program's start, so a run with sound off shows what its commands uploaded.
void log_sound() {
    const audio::Stats s = audio::stats();
    log_line("  Sound: %llu bytes into sound RAM, %llu key-ons, %llu voice frames, %llu stream frames",
             u(s.bytes_uploaded), u(s.key_ons), u(s.voice_frames), u(s.stream_frames));
}

void log_rpc_calls() {
    // The key packs two numbers, the server in the upper 32 bits and the function in the lower:
    // 0000001200000003 is server 00000012, function 3.
    for (const auto& [key, count] : rpc_call_counts)
        log_line("  rpc server %08X function %u: %llu calls", static_cast<std::uint32_t>(key >> 32),
                 static_cast<std::uint32_t>(key), u(count));
}

// The state the game's waiting loop looks at: v1 points at its target, a3 at the object it waits on.
void log_wait_loop(const GuestContext& c) {
    const WaitLoopOffsets& o = wait_loop_offsets;
    const std::uint32_t x = low_word(c, reg_v1);
    const std::uint32_t obj = low_word(c, reg_a3);
    // Checks the far ends of both structures before printing, so that a register holding something
    // else gives no line of misleading zeros.
    if (readable(x + o.target_end) && readable(obj + o.object_end))
        log_line("    loop: v1=%08X target=%08X obj=%08X state292=%u state376=%08X", x,
                 report_read(x + o.target), obj, report_read(obj + o.state_292),
                 report_read(obj + o.state_376));
    // The object's word list has its own, separate bound and can be printed even when the line
    // above was not.
    if (!readable(obj + o.words_end))
        return;
    std::string words = "    obj words:";
    // Steps through whole words up to and including words_last and prints those that are not zero,
    // the offset in decimal and the value in hex: 1F at offset 16 becomes " +16=1F".
    for (std::uint32_t at = 0; at <= o.words_last; at += 4)
        if (std::uint32_t w = report_read(obj + at))
            words += fmt::format(" +{}={:X}", at, w);
    log_line("%s", words.c_str());
    // The object's inner pointer is followed only when its own far end lies in RAM.
    const std::uint32_t inner = report_read(obj + o.inner);
    if (readable(inner + o.inner_end))
        log_line("    obj380=%08X +1160=%08X +1168=%08X", inner, report_read(inner + o.inner_a),
                 report_read(inner + o.inner_b));
}

void log_threads() {
    for (std::size_t i = 1; i < guest_threads.size(); ++i) {
        const GuestThread& t = *guest_threads[i];
        if (!t.active)
            continue;
        // A semaphore of -1 means none, so 0 or more is a wait; it is tested before sleeping.
        const char* note = t.semaphore >= 0 ? " waiting for a semaphore" : t.sleeping ? " sleeping" : "";
        log_line("  thread %zu: status %d, priority %d, at %08X (called from %08X)%s", i,
                 static_cast<int>(t.status), t.priority, t.context.pc, low_word(t.context, reg_ra), note);
        // A thread found in the game's waiting loop gets the state it waits on.
        if (t.context.pc == game_wait_loop.address)
            log_wait_loop(t.context);
    }
}

} // namespace

void write_report() {
    // Taken first, so the time spent on the report does not count as running time. Ticks divided
    // by the clock's frequency give seconds.
    const std::int64_t end = clock_now();
    log_line("---");
    log_line("Stopped: %s", stop_reason().c_str());
    log_line(
        "Ran %.1f s: %llu refreshes, %llu entries into native game code, %llu kernel calls, %llu I/O calls",
        static_cast<double>(end - run_start) / static_cast<double>(clock_frequency), u(refresh_count),
        u(native_entries), u(kernel_calls), u(rpc_calls));
    // Stops and joins the sampling thread, so the work that follows is not sampled. It logs
    // nothing if the profiler never started.
    profile_report();
    if (switch_set(Switch::log_waits))
        log_line("%s", gs::WaitLogText().c_str());
    // Sorted once for both uses below.
    const auto entries = entries_by_count();
    write_entries_file(entries);
    write_functions_file();
    log_most_entered(entries);
    log_vif_and_vu();
    gs::DumpFrameBmp(debug_file_path("frame.bmp"));
    log_gs_events();
    // Only on request, as it writes the whole of guest RAM.
    if (switch_set(Switch::dump_ram))
        write_ram_file();
    log_gs_and_gif();
    log_sound();
    log_rpc_calls();
    log_threads();
}

} // namespace qor
