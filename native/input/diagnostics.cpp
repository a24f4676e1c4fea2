/*
 * Does the once-per-refresh side jobs of a running game: dumps, menu text patches and performance
 * lines. refresh_diagnostics reads the switches on its first call and then decides from the
 * refresh number which jobs are due. Scheduled dumps and the primitive log follow the script
 * clock, refresh_count less script_mark, which under fast boot doesn't run until the mark is set;
 * the other jobs go by refresh_count alone. The switches, the schedule and the last counters share
 * one Diagnostics object, while run_counters stands apart and survives a reset.
 */
#include "native/input/diagnostics.h"

#include "native/base/clock.h"
#include "native/base/debug_files.h"
#include "native/base/guest_memory.h"
#include "native/base/log.h"
#include "native/base/switches.h"
#include "native/gs/gpu/gpu.h"
#include "native/gs/gs.h"
#include "native/hw/gif.h"
#include "native/hw/vif1.h"
#include "native/kernel/threads.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <optional>

namespace qor {

namespace {

// performance_lines divides by 600 in many places and counts on this interval; change them
// together.
constexpr std::uint64_t perf_every = 600;
constexpr std::uint64_t menu_patch_every = 600;
// Patching falls on refreshes 300, 900, 1500 and so on, never on one that writes performance
// lines.
constexpr std::uint64_t menu_patch_at = 300;
constexpr std::size_t menu_scan_end = 0x1FFFF80;
constexpr std::size_t menu_text_cap = 128;
constexpr std::size_t waits_text_limit = 256;

struct MenuText {
    std::string_view from, to;
};
// Each replacement must stay shorter than its original: 17 bytes for 24 and 29 for 30. That way at
// least one zero is left behind it as the terminator.
constexpr MenuText menu_texts[] = {
    {"Calibrate Display Offset", "Graphics Settings"},
    {"Adjust the picture's alignment", "Display and picture settings."},
};

constexpr std::size_t menu_text_count = std::size(menu_texts);
using MenuPlaces = std::array<std::vector<std::size_t>, menu_text_count>;

bool text_at(const std::uint8_t* ram, std::size_t at, std::string_view text) {
    return std::memcmp(ram + at, text.data(), text.size()) == 0;
}

// The places below ends[t] where text t begins, from position at on, one position at a time.
void find_menu_texts_from(const std::uint8_t* ram, std::size_t at,
                          const std::array<std::size_t, menu_text_count>& ends, MenuPlaces& places) {
    // The texts differ in length and so in their ends; the loop runs to the furthest one and each
    // text checks its own.
    const std::size_t last = *std::max_element(ends.begin(), ends.end());
    for (; at < last; ++at)
        for (std::size_t t = 0; t < menu_text_count; ++t)
            if (at < ends[t] && ram[at] == menu_texts[t].from[0] && text_at(ram, at, menu_texts[t].from))
                places[t].push_back(at);
}

// 32 positions a step: a place is looked at only where the first two and the last byte of a text match
// (the machines the code library runs on have AVX2).
__attribute__((target("avx2"))) void
find_menu_texts_avx2(const std::uint8_t* ram, std::size_t size,
                     const std::array<std::size_t, menu_text_count>& ends, MenuPlaces& places) {
    // The vector code below is written out for two texts; a third needs its own set of compares.
    static_assert(menu_text_count == 2);
    const std::size_t k0 = menu_texts[0].from.size() - 1, k1 = menu_texts[1].from.size() - 1;
    // The furthest byte a step touches: with last bytes at offsets 23 and 29, a step at position
    // at reads up to at + 61.
    const std::size_t reach = std::max(k0, k1) + 32;
    const std::size_t last = *std::max_element(ends.begin(), ends.end());
    // Keeps each load inside the RAM: with a reach of 61 the last step may start at size - 61. A
    // buffer no larger than the reach leaves stop at 0, and the scalar scan does it all.
    const std::size_t stop = size > reach ? std::min(last, size - reach + 1) : 0;
    const __m256i first0 = _mm256_set1_epi8(menu_texts[0].from[0]);
    const __m256i second0 = _mm256_set1_epi8(menu_texts[0].from[1]);
    const __m256i final0 = _mm256_set1_epi8(menu_texts[0].from[k0]);
    const __m256i first1 = _mm256_set1_epi8(menu_texts[1].from[0]);
    const __m256i second1 = _mm256_set1_epi8(menu_texts[1].from[1]);
    const __m256i final1 = _mm256_set1_epi8(menu_texts[1].from[k1]);
    std::size_t at = 0;
    for (; at < stop; at += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ram + at));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ram + at + 1));
        const __m256i hit0 = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpeq_epi8(a, first0), _mm256_cmpeq_epi8(b, second0)),
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ram + at + k0)), final0));
        const __m256i hit1 = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpeq_epi8(a, first1), _mm256_cmpeq_epi8(b, second1)),
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ram + at + k1)), final1));
        // Bit i stands for position at + i. Both texts share the mask, so each candidate is still
        // compared in full with each text.
        auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(hit0, hit1)));
        // Clearing the lowest set bit each time visits the positions in ascending order, the same
        // order the scalar scan gives.
        for (; mask != 0; mask &= mask - 1) {
            const std::size_t p = at + static_cast<std::size_t>(std::countr_zero(mask));
            // The last step can run past the end of a text's range, so the limit is checked per
            // position.
            for (std::size_t t = 0; t < menu_text_count; ++t)
                if (p < ends[t] && text_at(ram, p, menu_texts[t].from))
                    places[t].push_back(p);
        }
    }
    // Finishes the positions too close to the end for a whole step; if the steps already passed
    // the last end, this finds nothing to do.
    find_menu_texts_from(ram, at, ends, places);
}

void find_menu_texts(const std::uint8_t* ram, std::size_t size,
                     const std::array<std::size_t, menu_text_count>& ends, MenuPlaces& places) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        find_menu_texts_avx2(ram, size, ends, places);
    else
        find_menu_texts_from(ram, 0, ends, places);
}

// The counters a performance line reads as a difference over its window of 600 refreshes.
struct PerfCounters {
    // The same moment on two clocks: q in ticks of clock_frequency, t in cycles. Their ratio over
    // a window converts cycle counts to milliseconds.
    std::int64_t q = 0;
    std::uint64_t t = 0;
    // Indexed by the numbers of gs::GetStats, which performance_lines uses directly.
    std::array<std::uint64_t, 32> gs{};
    std::int64_t idle = 0;
    std::uint64_t native = 0;
    std::uint64_t vu1 = 0;
    std::uint64_t vertices = 0, kicks = 0, xgkicks = 0, vu1_runs = 0;
};

struct Diagnostics {
    bool read = false;
    std::uint64_t dump_every = 0;
    std::uint64_t primlog_at = 0;
    std::vector<DumpEntry> schedule;
    bool window = false; // a previous performance window exists
    PerfCounters previous;
};

Diagnostics& diagnostics() {
    static Diagnostics d;
    return d;
}

// Both start as functions that return 0, so the counters can be read before anything is installed.
// They are called without a null check, so an installed set must fill both.
RunCounters run_counters{[] { return std::int64_t{0}; }, [] { return std::uint64_t{0}; }};

// A string_view must not be built from a null pointer, so an unset switch becomes an empty text.
std::string_view text_of(const char* text) {
    return text ? std::string_view(text) : std::string_view();
}

void read_switches(Diagnostics& d) {
    d.read = true;
    d.dump_every = switch_value(Switch::dump_every).count;
    d.primlog_at = switch_value(Switch::primlog_at).count;
    d.schedule =
        parse_dump_schedule(text_of(switch_text(Switch::dump_at)), text_of(switch_text(Switch::shot_at)));
}

// Splits at commas and skips empty items: "12.5,,30" with the prefix "at_" gives two entries,
// whose files end in at_12.5.bmp and at_30.bmp.
void append_schedule(std::vector<DumpEntry>& out, std::string_view text, const char* prefix,
                     bool screenshot) {
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        if (!item.empty())
            out.push_back({refreshes_of_game_seconds(parse_real(item)),
                           std::string(debug_folder) + prefix + std::string(item) + ".bmp", screenshot});
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
}

void write_prim_log() {
    // Logging stops before the text is fetched. If the file can't be opened the text is dropped,
    // but the two pictures have been requested by then.
    gs::SetPrimLog(false);
    gs::DumpMemoryBmp(0, 8, 512, 448, 0, debug_file_path("at_page0.bmp"));
    gs::DumpMemoryBmp(128, 8, 512, 448, 0, debug_file_path("at_page128.bmp"));
    const std::string text = gs::PrimLogText();
    if (std::FILE* file = open_debug_file("primlog.txt", "w")) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
}

PerfCounters read_counters() {
    PerfCounters c;
    c.q = clock_counter();
    c.t = clock_cycles();
    // Copies 32 counters of 8 bytes, so GetStats must point to at least that many.
    std::memcpy(c.gs.data(), gs::GetStats(), sizeof c.gs);
    c.idle = run_counters.idle_ticks();
    c.native = run_counters.native_cycles();
    c.vu1 = vif1_stats.vu1_ticks;
    c.vertices = gif_stats.vertices;
    c.kicks = gif_stats.kicks;
    c.xgkicks = gif_stats.xgkicks;
    c.vu1_runs = vif1_stats.vu1_runs;
    return c;
}

std::string thread_text() {
    std::string text;
    char piece[64];
    for (const auto& t : guest_threads) {
        if (!t || !t->active)
            continue;
        // Stays empty unless the thread waits on a semaphore or sleeps; the semaphore wins if both
        // hold.
        char suffix[24] = "";
        if (t->status == GuestThreadStatus::wait && t->semaphore >= 0)
            std::snprintf(suffix, sizeof suffix, " s%d", t->semaphore);
        else if (t->sleeping)
            std::snprintf(suffix, sizeof suffix, " sleep");
        std::snprintf(piece, sizeof piece, " t%d:%d@%08X%s", t->id, static_cast<int>(t->status),
                      t->context.pc, suffix);
        text += piece;
    }
    return text;
}

void performance_lines(Diagnostics& d) {
    const PerfCounters now = read_counters();
    const PerfCounters& was = d.previous;
    const double f = static_cast<double>(clock_frequency);
    // Turns clock ticks over a window into milliseconds per refresh. At 10,000,000 ticks a second,
    // a window of 100,000,000 ticks gives 1000 / 10,000,000 / 600 * 100,000,000, about 16.7 ms.
    const double l = 1000.0 / f / 600.0;
    const double dq = static_cast<double>(now.q - was.q);
    const auto dt = static_cast<double>(now.t - was.t);
    // Milliseconds per refresh for one cycle of the window. It is 0 without an earlier window or
    // when the cycle count didn't advance, which avoids a division by zero.
    const double m = d.window && dt > 0 ? dq * l / dt : 0.0;
    const auto delta = [&](int k) { return now.gs[k] - was.gs[k]; };
    const auto ms = [&](int k) { return static_cast<double>(delta(k)) * l; };
    const auto count = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    const unsigned long long refresh = refresh_count;

    if (d.window)
        log_line(
            "perf: vblank %llu, %.1f refreshes/s; per refresh: total %.1f ms, GS set-up %.1f ms (textures "
            "%.1f ms, %llu decodes), present %.1f ms, transfers %.1f ms, waiting for GS workers %.1f ms, "
            "%llu tris %llu sprites",
            refresh, dq > 0 ? 600.0 * f / dq : 0.0, dq * l, ms(10), ms(11), count(delta(12)), ms(13), ms(14),
            ms(15), count(delta(0) / 600), count(delta(1) / 600));
    const double seconds = dq / f;
    log_line("perf:   game frames: %.1f per second (real time); textures with changed pages %llu, of those "
             "unchanged bytes %llu",
             d.window && seconds > 0 ? static_cast<double>(delta(29)) / seconds : 0.0, count(delta(30)),
             count(delta(31)));

    static constexpr const char* wait_names[] = {"texture", "upload", "palette", "display", "full"};
    std::string waits;
    char piece[96];
    // Waiting times are at indexes 16 to 20 and their counts at 21 to 25, both in the order of
    // wait_names.
    for (int k = 0; k < 5; ++k) {
        std::snprintf(piece, sizeof piece, " %s %.2f ms (%.1f)", wait_names[k], ms(16 + k),
                      static_cast<double>(delta(21 + k)) / 600.0);
        // Stops before a piece that would pass the limit, so no piece is cut in the middle.
        if (waits.size() + std::strlen(piece) > waits_text_limit)
            break;
        waits += piece;
    }
    // Dividing by 600000 takes the 600 refreshes and the thousand pixels in one step.
    log_line("perf:   GS waits per refresh:%s; shaded %.0f, written %.0f thousand pixels per refresh; direct "
             "copies %.1f",
             waits.c_str(), static_cast<double>(delta(26)) / 600000.0,
             static_cast<double>(delta(4)) / 600000.0, static_cast<double>(delta(27)) / 600.0);
    log_line(
        "perf:   threads%s; idle %.1f ms, in game code %.1f ms, in VU1 %.1f ms per refresh (both with the "
        "GS work they start)",
        thread_text().c_str(), static_cast<double>(now.idle - was.idle) * l,
        static_cast<double>(now.native - was.native) * m, static_cast<double>(now.vu1 - was.vu1) * m);
    log_line("perf:   targets%s", gs::PageStatsText().c_str());
    log_line("perf:   gpu: %s", gpu::StatsText().c_str());
    log_line("perf:   per refresh: %llu GIF vertices, %llu drawing kicks, %llu XGKICKs, %llu VU1 runs",
             count((now.vertices - was.vertices) / 600), count((now.kicks - was.kicks) / 600),
             count((now.xgkicks - was.xgkicks) / 600), count((now.vu1_runs - was.vu1_runs) / 600));
    // Stored only after all lines are written, because was refers to this same object.
    d.previous = now;
    d.window = true;
}

} // namespace

std::vector<DumpEntry> parse_dump_schedule(std::string_view dump_at, std::string_view shot_at) {
    std::vector<DumpEntry> schedule;
    append_schedule(schedule, dump_at, "at_", false);
    append_schedule(schedule, shot_at, "shot_", true);
    return schedule;
}

void patch_menu_texts(std::uint8_t* ram, std::size_t size) {
    const std::size_t limit = std::min(size, menu_scan_end);
    // The ends are exclusive and leave room for the whole text, so text_at never reads past the
    // limit. A limit no larger than the text gives 0, an empty range.
    std::array<std::size_t, menu_text_count> ends{};
    for (std::size_t t = 0; t < menu_text_count; ++t)
        ends[t] = limit > menu_texts[t].from.size() ? limit - menu_texts[t].from.size() : 0;
    // One pass finds the places of both texts; they are then patched one text after the other, each place
    // looked at again, as a scan of each text in turn would find them.
    MenuPlaces places;
    find_menu_texts(ram, size, ends, places);
    for (std::size_t t = 0; t < menu_text_count; ++t) {
        const MenuText& text = menu_texts[t];
        for (const std::size_t at : places[t]) {
            // Patching an earlier place may have cleared this one, when both lay in the same run
            // of nonzero bytes.
            if (!text_at(ram, at, text.from))
                continue;
            // Takes in whatever follows the text up to its zero byte, at most 128 bytes in all, so
            // that no tail of the old string shows behind the new one.
            std::size_t n = text.from.size();
            while (n < menu_text_cap && at + n < size && ram[at + n] != 0)
                ++n;
            std::memset(ram + at, 0, n);
            std::memcpy(ram + at, text.to.data(), std::min(n, text.to.size()));
            log_once(text.from, "menu text at %08X: \"%.*s\" -> \"%.*s\"", static_cast<unsigned>(at),
                     static_cast<int>(text.from.size()), text.from.data(), static_cast<int>(text.to.size()),
                     text.to.data());
        }
    }
}

void refresh_diagnostics() {
    Diagnostics& d = diagnostics();
    if (!d.read)
        read_switches(d);
    // Without fast boot the script clock runs from the start; with it, times count only once the
    // main menu has set script_mark.
    const bool clock_runs = !switch_set(Switch::fast_boot) || script_mark != 0;
    const std::uint64_t clock = refresh_count - script_mark;

    // The switch counts in units of 60 refreshes; the division guards the multiplication against
    // overflow, and the zero test guards the remainder.
    if (d.dump_every > 0 && d.dump_every <= ~std::uint64_t{0} / 60 &&
        refresh_count % (d.dump_every * 60) == 0)
        gs::DumpFrameBmp(debug_file_path(("frame_" + std::to_string(refresh_count / 60) + ".bmp").c_str()));

    // Logging is on from the chosen refresh until two refreshes later. The extra comparison
    // rejects wrapped differences: clock 1 less the largest 64-bit value is also 2.
    if (d.primlog_at != 0 && clock_runs) {
        if (clock == d.primlog_at)
            gs::SetPrimLog(true);
        else if (clock - d.primlog_at == 2 && clock > d.primlog_at)
            write_prim_log();
    }

    // Offsets must equal the clock exactly, so an entry whose refresh has passed is not made up
    // for. Several entries may share one refresh.
    if (clock_runs)
        for (const DumpEntry& e : d.schedule)
            if (e.offset == clock) {
                if (e.screenshot)
                    gs::RequestPresentDump(e.path);
                else
                    gs::DumpFrameBmp(e.path);
            }

    // Repeated through the run, so a text that enters RAM later is still caught at the next pass.
    if (refresh_count % menu_patch_every == menu_patch_at && guest_ram)
        patch_menu_texts(guest_ram, ee_ram_size);

    if (refresh_count % perf_every == 0)
        performance_lines(d);
}

void install_run_counters(const RunCounters& counters) {
    run_counters = counters;
}

namespace testing {

void reset_diagnostics() {
    diagnostics() = Diagnostics{};
}

} // namespace testing

} // namespace qor
