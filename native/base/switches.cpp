/*
 * Holds the table of runtime switches, the parsers that turn their text into numbers, and the
 * lookups for the values read. The table pairs each row with its Switch so that the compiler can
 * check the order; rows keeps the rows alone, and both it and the SwitchSet built from it are
 * indexed by the enum's number. read_runtime_switches has the set read its values, which
 * switch_value and switch_text then look up. The parsers take the text of a SwitchValue and leave
 * their result in its count or real.
 */
#include "native/base/switches.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <string_view>

namespace qor {

namespace {

// The id serves only the order check below; lookups go by position and never search for it.
struct RuntimeSwitch {
    Switch id;
    SwitchRow row;
};

// A new switch is one row here (and its name in the enum and in the README's list).
constexpr RuntimeSwitch table[] = {
    {Switch::turbo,
     {"QOR_TURBO", parse_turbo_factor, "refresh tick",
      "refreshes run faster than real time: a factor of at least 1, or max (8, and a refresh at once "
      "whenever every thread waits); sound starts when turbo ends"}},
    {Switch::turbo_until,
     {"QOR_TURBO_UNTIL", parse_turbo_until, "refresh tick",
      "with QOR_TURBO: the game second at which turbo ends, or menu (when the main menu's music starts)"}},
    {Switch::mute, {"QOR_MUTE", parse_flag, "run", "no sound for the whole run"}},
    {Switch::fast_boot,
     {"QOR_FAST_BOOT", parse_flag, "refresh tick",
      "script seconds count from the main menu that the fast boot reaches"}},
    {Switch::bench_at,
     {"QOR_BENCH_AT", parse_game_seconds, "refresh tick", "refreshes 4x faster from this script second"}},
    {Switch::sample,
     {"QOR_SAMPLE", parse_game_seconds, "profiler",
      "samples the runtime's threads every millisecond from this script second; the report logs where"}},
    {Switch::gs_filltest,
     {"QOR_GS_FILLTEST", parse_flag, "run", "runs the GS fill test instead of the game"}},
    {Switch::log_waits, {"QOR_LOG_WAITS", parse_flag, "report", "the report logs the GS's long waits"}},
    {Switch::dump_ram,
     {"QOR_DUMP_RAM", parse_flag, "report", "the report writes the game's RAM to .cache/native/ee-ram.bin"}},
    {Switch::sif_log, {"QOR_SIF_LOG", parse_flag, "kernel", "logs the transfer lists of SifSetDma"}},
    {Switch::audio_silent,
     {"QOR_AUDIO_SILENT", parse_on_unless_zero, "sound",
      "output gain 0 unless empty or beginning with 0; everything else goes on"}},
    {Switch::audio_only,
     {"QOR_AUDIO_ONLY", parse_audio_only, "sound", "the mixer adds only streams or only voices"}},
    {Switch::audio_dump,
     {"QOR_AUDIO_DUMP", parse_flag, "sound",
      "the mix into .cache/native/audio.raw (48 kHz stereo 16-bit, at most 10 minutes)"}},
    {Switch::spu_dump,
     {"QOR_SPU_DUMP", parse_flag, "sound", "sound RAM into .cache/native/spu.bin after each upload"}},
    {Switch::readback_log,
     {"QOR_READBACK_LOG", parse_flag, "GS",
      "a line per GS read-back in .cache/native/gs_readback.txt (when that folder exists)"}},
    {Switch::no_texture_cache,
     {"QOR_NOTEXCACHE", parse_flag, "GS", "every texture lookup decodes the texture again"}},
    {Switch::no_gs, {"QOR_NOGS", parse_flag, "GS", "the GS draws no sprite and no triangle"}},
    {Switch::keep_depth_fog,
     {"QOR_KEEP_DEPTH_FOG", parse_flag, "GS",
      "the GS draws the sprites it skips otherwise: blended PSMT8H ones and alpha-failing ones from depth "
      "textures"}},
    {Switch::force_fbp,
     {"QOR_FORCE_FBP", parse_count, "GS",
      "the software read-out shows this frame-buffer page instead of DISPFB's"}},
    {Switch::gpu,
     {"QOR_GPU", parse_flag, "GS",
      "1: the GPU renderer draws, 0: the software GS draws, whatever the renderer setting says"}},
    {Switch::gpu_scale, {"QOR_GPU_SCALE", parse_count, "GS", "the GPU renderer's internal scale"}},
    {Switch::depth_read_wait,
     {"QOR_DEPTH_READ_WAIT", parse_flag, "GS", "GPU depth read-backs wait for their own values"}},
    {Switch::gdi, {"QOR_GDI", parse_flag, "window", "the window shows frames without the presenter"}},
    {Switch::menu, {"QOR_MENU", parse_flag, "window", "the settings overlay is open at start"}},
    {Switch::movie_box_log,
     {"QOR_MOVIE_BOX_LOG", parse_flag, "window",
      "the presenter's movie picture box, one line a frame (at most 300), in .cache/native/movie_box.txt "
      "(when that folder exists)"}},
    {Switch::present_shot,
     {"QOR_PRESENT_SHOT", parse_count, "window",
      "the presented picture of this present (counted from 1) into .cache/native/present.bmp"}},
    {Switch::press,
     {"QOR_PRESS", parse_flag, "input",
      "scripted presses: comma-separated name@from-to items in script seconds (start@8-8.5 holds Start)"}},
    {Switch::press_pressure,
     {"QOR_PRESS_PRESSURE", parse_pressure, "input",
      "the pressure of scripted presses, 1-255 (above 255 is 255)"}},
    {Switch::streamer_log,
     {"QOR_STREAMER_LOG", parse_count, "streaming",
      "0: the streaming commands that start, stop and queue sound are logged (400 lines); 1: all commands "
      "but 9 and 14; 2 and above: all commands (200000 lines)"}},
    {Switch::dump_every,
     {"QOR_DUMP_EVERY", parse_count, "diagnostics",
      "every n x 60 refreshes the frame shown into .cache/native/frame_<refresh / 60>.bmp"}},
    {Switch::dump_at,
     {"QOR_DUMP_AT", parse_flag, "diagnostics",
      "comma-separated script seconds: the frame shown at each into .cache/native/at_<second>.bmp"}},
    {Switch::shot_at,
     {"QOR_SHOT_AT", parse_flag, "diagnostics",
      "comma-separated script seconds: the next presented picture after each into "
      ".cache/native/shot_<second>.bmp"}},
    {Switch::primlog_at,
     {"QOR_PRIMLOG_AT", parse_game_seconds, "diagnostics",
      "at this script second the primitives of two refreshes into .cache/native/primlog.txt and GS pages 0 "
      "and 128 into at_page0.bmp and at_page128.bmp"}},
    {Switch::gs_threads,
     {"QOR_GS_THREADS", parse_flag, "GS",
      "GS drawing threads: job workers (below 2: none, above 16: 16) and parallel-for threads (at most 15)"}},
    {Switch::gs_async,
     {"QOR_GS_ASYNC", parse_flag, "GS",
      "0 (first character): GS commands are applied on the game thread instead of the \"gs\" thread"}},
};

// Two swapped rows would give each switch the other's name and parser without any error at run
// time, so the order is proved while compiling.
constexpr bool rows_in_order() {
    for (std::size_t i = 0; i < std::size(table); ++i)
        if (static_cast<std::size_t>(table[i].id) != i)
            return false;
    return true;
}
static_assert(rows_in_order(), "the rows of the switch table follow the order of Switch");
// A name without its row would be read past the table's end.
static_assert(std::size(table) == static_cast<std::size_t>(Switch::count), "every Switch has its row");

// The same rows without their ids, in the same order, so that a Switch's number is still the right
// index.
const std::array<SwitchRow, std::size(table)> rows = [] {
    std::array<SwitchRow, std::size(table)> r{};
    for (std::size_t i = 0; i < r.size(); ++i)
        r[i] = table[i].row;
    return r;
}();

// Built from rows on the first call and shared by all later ones; C++ makes that first
// construction safe when several threads arrive together.
SwitchSet& runtime_set() {
    static SwitchSet set(rows);
    return set;
}

} // namespace

// The span points at a static array, so it may be kept for the whole run.
std::span<const SwitchRow> runtime_switches() {
    return rows;
}

// There is no range check: s has to be a real switch, not Switch::count.
const SwitchRow& switch_row(Switch s) {
    return rows[static_cast<std::size_t>(s)];
}

// The accessors below do not read anything themselves, so what they return reflects the last call
// of this function.
void read_runtime_switches() {
    runtime_set().read();
}

const SwitchValue& switch_value(Switch s) {
    return runtime_set().value(static_cast<std::size_t>(s));
}

// Null means the switch was not given, which keeps it apart from one given as empty text. The
// pointer refers to the stored string and holds only while that string is unchanged.
const char* switch_text(Switch s) {
    const SwitchValue& v = switch_value(s);
    return v.set ? v.text.c_str() : nullptr;
}

// The refresh rate is 60000 / 1001, about 59.94 a second: 10 seconds are about 599.4 refreshes
// before saturating_count makes a whole number of them, and 1001 seconds are 60000.
std::uint64_t refreshes_of_game_seconds(double seconds) {
    return saturating_count(seconds * 60000.0 / 1001.0);
}

// From here on the switch counts refreshes, not seconds, so its value can be compared with other
// refresh counts without converting again.
void parse_game_seconds(SwitchValue& value) {
    value.count = refreshes_of_game_seconds(parse_real(value.text));
}

// A factor below 1 is raised to 1, so 0.5 does not slow the run. Both "max" and "8" give 8.0; only
// the text still tells them apart.
void parse_turbo_factor(SwitchValue& value) {
    value.real = value.text == "max" ? 8.0 : std::max(parse_real(value.text), 1.0);
}

// turbo_until_menu is a marker rather than a time. Times are capped one below it, so even a huge
// number of seconds is not mistaken for "menu".
void parse_turbo_until(SwitchValue& value) {
    value.count = value.text == "menu"
                      ? turbo_until_menu
                      : std::min(refreshes_of_game_seconds(parse_real(value.text)), turbo_until_menu - 1);
}

// Only the first character decides: "0", "01" and "0.5" give 0, while "1" and "no" give 1. Empty
// text gives 0.
void parse_on_unless_zero(SwitchValue& value) {
    value.count = !value.text.empty() && value.text[0] != '0' ? 1 : 0;
}

// Reads a whole number and holds it within 0 to 255: " +300" gives 255, "-5" gives 0 and "120abc"
// gives 120, since whatever follows the digits is ignored.
void parse_pressure(SwitchValue& value) {
    std::string_view text = value.text;
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are removed first.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    long long number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // On overflow from_chars leaves number untouched at 0, so the sign has to choose the end of
    // the range. The text cannot be empty here, because this error needs digits.
    if (error == std::errc::result_out_of_range)
        number = text.front() == '-' ? 0 : 255; // a count that saturates
    else if (error != std::errc{})
        number = 0;
    // Clamping comes before the cast, as a negative number would otherwise turn into a huge
    // unsigned count.
    value.count = static_cast<std::uint64_t>(std::clamp<long long>(number, 0, 255));
}

// 1 selects streams and 2 voices. The match is exact, including case, so "Streams", "voice" and
// empty text all give 0, which singles out neither.
void parse_audio_only(SwitchValue& value) {
    value.count = value.text == "streams" ? 1 : value.text == "voices" ? 2 : 0;
}

} // namespace qor
