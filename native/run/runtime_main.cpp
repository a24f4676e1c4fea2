/*
 * Brings the runtime up, runs the game and takes everything down again. runtime_main reads the
 * switches and the words, then prints the usage, checks the package or calls run, inside
 * run_guarded so that an exception becomes an exit code. run opens the log first, then the disc,
 * guest memory, the program, the callbacks and the code library, and only after these makes the
 * first guest thread and enters the scheduler. When the scheduler returns, the report reads the
 * state the run left, so the units are stopped after it.
 */
#include "native/run/runtime.h"

#include "common/elf_image.h"
#include "common/error.h"
#include "common/files.h"
#include "host/fiber.h"
#include "host/process.h"
#include "native/audio/audio.h"
#include "native/base/guest_memory.h"
#include "native/base/log.h"
#include "native/base/switches.h"
#include "native/core/code_library.h"
#include "native/core/dispatch.h"
#include "native/core/guest_threads.h"
#include "native/core/interrupts.h"
#include "native/core/refresh_tick.h"
#include "native/disc/virtual_disc.h"
#include "native/gs/gs.h"
#include "native/input/diagnostics.h"
#include "native/input/host_input.h"
#include "native/iop/disc_files.h"
#include "native/iop/hooks.h"
#include "native/iop/memory_card.h"
#include "native/kernel/kernel.h"
#include "native/run/profiler.h"
#include "native/run/report.h"
#include "native/run/run_options.h"
#include "native/run/scheduler.h"
#include "native/run/watchdog.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

namespace qor {

double run_seconds = 0;

namespace {

// Also the thread's index in guest_threads, because make_threads puts a filler into slot 0 first.
constexpr std::uint32_t main_thread_id = 1;

// Leaves the turbo globals as they are when the switch is unset. It has to run before start_audio,
// which decides by turbo_factor whether sound starts now.
void read_turbo() {
    const char* turbo = switch_text(Switch::turbo);
    if (!turbo)
        return;
    const TurboSwitches t = parse_turbo(turbo, switch_text(Switch::turbo_until));
    turbo_factor = t.factor;
    turbo_max = t.max;
    turbo_until = t.until;
    log_line("Turbo: refreshes x%.0f%s (no audio)", turbo_factor,
             turbo_max ? " and as soon as the game waits" : "");
}

// With turbo, sound starts when turbo ends.
void start_audio() {
    muted = switch_set(Switch::mute);
    if (!muted && turbo_factor == 1.0)
        start_sound();
}

void log_switches() {
    // Relies on the enumerators of Switch numbering the table's rows from 0 without a gap.
    for (std::size_t i = 0; i < runtime_switches().size(); ++i) {
        const auto s = static_cast<Switch>(i);
        log_line("switch %s", describe_switch(switch_row(s), switch_value(s)).c_str());
    }
}

void start_memory_card(const std::filesystem::path& exe_folder) {
    mc_set_root(exe_folder / "saves");
    log_line("Memory card: %s", path_to_utf8(mc_root_path()).c_str());
}

// Measures twice and labels the first pass as a warm-up, so the unlabelled line is the one to
// read. The GS and the log are closed here because run returns right after it instead of going on
// to shut_down.
void run_fill_test() {
    gs::Reset();
    for (const char* pass : {" (warm-up)", ""}) {
        const double blend = gs::FillTest(60, true, true);
        const double bilinear = gs::FillTest(60, true, false);
        const double flat = gs::FillTest(60, false, false);
        log_line("fill test%s: flat %.0f, bilinear %.0f, bilinear + blend %.0f million pixels/s", pass, flat,
                 bilinear, blend);
    }
    gs::Shutdown();
    close_log();
}

// Sound, host input and the GS end in this order: sound's threads are stopped before the process ends,
// so no thread object is destroyed running.
void stop_units() {
    // run_guarded comes here too, even for an exception thrown before any of the three was
    // started.
    audio::shutdown();
    stop_host_input();
    gs::Shutdown();
}

// The units and the log file end after the report.
void shut_down() {
    stop_units();
    close_log();
}

// The disc lives for the whole process; the disc file service reads it.
std::shared_ptr<VirtualDisc> game_disc;

// Opens the disc; its ROM folder, after the redirect and the folder rules, is also the program's.
std::filesystem::path open_disc(const std::filesystem::path& folder) {
    std::string error;
    game_disc = open_virtual_disc(folder, error);
    if (!game_disc)
        fail("cannot open the disc from the ROM folder: {}", error);
    log_line("Disc: %s", game_disc->description().c_str());
    use_disc(game_disc);
    return game_disc->rom_folder();
}

// Slot 0 is filled with a default thread so that a thread's id equals its index; the scheduler
// counts on this when it continues its search at id + 1. The main thread starts ready at the
// program's entry, with return_sentinel as the address it would return to.
void make_threads(std::uint32_t entry) {
    guest_threads.push_back(std::make_unique<GuestThread>());
    auto main_thread = std::make_unique<GuestThread>();
    main_thread->id = main_thread_id;
    main_thread->active = true;
    main_thread->status = GuestThreadStatus::ready;
    main_thread->started = true;
    main_thread->priority = 1;
    main_thread->context.pc = entry;
    main_thread->context.gpr[reg_ra].lo = return_sentinel;
    // Moving the unique_ptr below leaves the GuestThread at its address, so what was set up for it
    // here stays valid.
    ensure_fiber(*main_thread);
    guest_threads.push_back(std::move(main_thread));
}

int run(const RunOptions& options, const std::filesystem::path& exe) {
    const std::filesystem::path exe_folder = exe.parent_path();
    run_seconds = options.run_seconds;
    until_refreshes = options.until_refreshes;
    verbose_syscalls = options.verbose_syscalls;

    open_log(exe);
    log_line("Vantrelle2Native 0.2.0 - native runtime, no emulator code.");
    if (verbose_syscalls)
        log_switches();

    const std::filesystem::path rom = open_disc(options.rom);
    const std::filesystem::path program_path = long_path(rom / program_file_name);
    // Kept until run ends: load_code_library gets the same bytes, to tell a package made from
    // another executable.
    std::vector<std::uint8_t> program_file = read_file(program_path, elf_file_cap);
    const ElfImage program = ElfImage::parse(program_file);

    allocate_guest_memory();
    load_program(program);
    log_line("Executable loaded: %s (entry %08X)", path_to_utf8(program_path).c_str(), program.entry);

    gs::SetInterruptCallback(raise_gs_interrupt);
    gs::SetControllerLayoutCallback([](std::int32_t layout) { set_controller_layout_index(layout); });
    install_kernel_upcalls({run_to_return, ensure_fiber});
    install_hook_upcalls({call_guest, switch_context});
    // Lambdas instead of values, so the counters are read afresh at each call and not frozen at
    // set-up.
    install_run_counters({[] { return idle_ticks; }, [] { return native_cycles; }});
    start_memory_card(exe_folder);
    read_turbo();
    fast_boot = switch_set(Switch::fast_boot);
    start_audio();
    load_code_library(options.code, program_file);

    // MXCSR belongs to the host thread, so it is set on the one that runs the scheduler, before
    // make_threads asks for the first fiber. 0xE040 is 0x8000 (flush to zero) + 0x6000 (round
    // toward zero) + 0x0040 (denormals are zero); the or keeps the exception masks.
    _mm_setcsr(_mm_getcsr() | guest_mxcsr_bits);
    start_clock();
    // The thread has to be a fiber itself before the first switch to a guest fiber, or there would
    // be nothing to switch back to.
    scheduler_fiber = host::Fiber::adopt_thread();
    if (switch_set(Switch::sample))
        start_profiler();
    if (switch_set(Switch::gs_filltest)) {
        run_fill_test();
        return 0;
    }
    make_threads(program.entry);
    // Started this late, the watchdog does not count loading time. The scheduler checks the same
    // limit between slices; this covers a slice that does not come back.
    if (run_seconds > 0)
        start_watchdog(run_seconds);
    run_scheduler();
    // Once the report has begun, the watchdog never ends the run.
    disarm_watchdog();
    write_report();
    shut_down();
    return 0;
}

} // namespace

int run_guarded(const std::function<int()>& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        // Comes before the error is logged, so that the watchdog cannot end the process with code
        // 4 halfway through this path.
        disarm_watchdog();
        log_line("error: %s", e.what());
    } catch (...) {
        disarm_watchdog();
        log_line("error: an unknown exception reached the runtime's entry");
    }
    stop_units();
    return 3;
}

int runtime_main(int argc, char** argv) {
    const int code = run_guarded([&] {
        read_runtime_switches();
        const std::filesystem::path exe = host::executable_path();
        // argc may be 0; min(argc, 1) then gives an empty range instead of one that starts past
        // its end.
        const std::vector<std::string> words(argv + std::min(argc, 1), argv + argc);
        const std::optional<RunOptions> options = parse_run_options(words, exe.parent_path());
        if (!options) {
            std::fputs(runtime_usage().c_str(), stdout);
            std::fflush(stdout);
            return 2;
        }
        // Decided before run is called, so a check opens no log and starts no unit.
        if (options->check_package)
            return check_package(options->rom, options->code);
        return run(*options, exe);
    });
    // A lost line may be the one the launcher reads: the run is not reported as a success.
    const std::string failure = log_write_failure();
    if (failure.empty())
        return code;
    // Goes to stderr because the log is what failed.
    std::fprintf(stderr, "error: %s\n", failure.c_str());
    std::fflush(stderr);
    return 3;
}

} // namespace qor
