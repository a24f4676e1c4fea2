/*
 * Gives in-process tests a clean runtime, although its state lives in globals shared by the whole
 * process. A test first loads or builds a code table, passes it to reset_run, and then adds a main
 * thread, either bare or with a program loaded behind it. That order matters: the reset empties
 * the thread table and guest memory, so anything added earlier is lost. Temporary folders are
 * recorded as they are made and removed when the process ends.
 */
#include "native/tests/runtime_state.h"

#include "common/elf_image.h"
#include "common/files.h"
#include "host/fiber.h"
#include "host/library.h"
#include "native/audio/audio.h"
#include "native/base/guest_memory.h"
#include "native/base/log.h"
#include "native/base/switches.h"
#include "native/core/dispatch.h"
#include "native/core/guest_threads.h"
#include "native/core/interrupts.h"
#include "native/core/refresh_tick.h"
#include "native/hw/ee_callbacks.h"
#include "native/input/diagnostics.h"
#include "native/input/host_input.h"
#include "native/iop/disc_files.h"
#include "native/iop/hooks.h"
#include "native/iop/pad_server.h"
#include "native/iop/streaming.h"
#include "native/kernel/kernel.h"
#include "native/run/runtime.h"
#include "native/run/scheduler.h"

#include <fmt/format.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

namespace qor::testing {

namespace {

// Test cases run in processes of their own, side by side: each process gets folders of its own, removed
// when it ends (a loaded library stays mapped after its file is gone).
struct ProcessFolders {
    // Two 32-bit draws make 16 hex digits. The multiplication copies the first draw into both
    // halves and the exclusive or mixes the second into the lower one: draws of 0x12 and 0x3 give
    // 0000001200000011.
    std::string suffix =
        fmt::format("{:016x}", std::random_device{}() * 0x100000001ull ^ std::random_device{}());
    std::vector<std::filesystem::path> made;
    ~ProcessFolders() {
        // The overload with an error code does not throw on a file it cannot remove, and an
        // exception leaving a destructor would end the process.
        std::error_code ec;
        for (const auto& dir : made)
            std::filesystem::remove_all(dir, ec);
    }
};

// Built on first use and destroyed at normal process exit, which is when the folders go.
ProcessFolders& process_folders() {
    static ProcessFolders folders;
    return folders;
}

} // namespace

std::filesystem::path fresh_folder(const std::string& name) {
    ProcessFolders& folders = process_folders();
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("qor_native_" + name + "_" + folders.suffix);
    // A second call with the same name gives the same path, so whatever the first use left there
    // has to go.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    folders.made.push_back(dir);
    return dir;
}

const QorCodeTable* load_code_table(const std::filesystem::path& library) {
    std::string error;
    void* handle = host::load_library(library, error);
    if (!handle)
        throw std::runtime_error(error);
    // The table lies inside the library, so the handle is deliberately not closed: the returned
    // pointer stays valid for the rest of the process.
    const auto* table =
        static_cast<const QorCodeTable*>(host::library_symbol(handle, "qor_code_table", error));
    if (!table)
        throw std::runtime_error(error);
    return table;
}

const QorCodeTable* load_test_package(const TestPackage& package, const std::filesystem::path& library) {
    write_test_package(package, library);
    return load_code_table(library);
}

void reset_run(const QorCodeTable* table) {
    // Allocated by the first reset only; later ones reuse the memory and just clear it.
    if (!guest_ram)
        allocate_guest_memory();
    std::memset(guest_ram, 0, guest_ram_area_size);
    std::memset(scratchpad, 0, scratchpad_area_size);
    guest_threads.clear();
    current_thread = nullptr;
    current_context = nullptr;
    // The calling test thread takes the scheduler's part, so guest fibers have a place to switch
    // back to.
    scheduler_fiber = host::Fiber::adopt_thread();
    reset_scheduler();
    reset_log_state();
    use_code_table(table);
    set_hook_runner(nullptr);
    reschedule = false;
    reset_interrupts();
    native_entries = 0;
    reset_kernel();
    // The kernel and the hooks reach the scheduler through these function tables, so they must be
    // in place before guest code runs.
    install_kernel_upcalls({run_to_return, ensure_fiber});
    install_hook_upcalls({call_guest, switch_context});
    install_run_counters({[] { return idle_ticks; }, [] { return native_cycles; }});
    reset_hooks();
    reset_pad_server();
    reset_input();
    // Whatever controller or keys the machine has, the tests' runs see none.
    set_input_sources({[](host::PadState&) { return false; }, [](std::uint16_t) { return false; }});
    reset_disc_files();
    reset_streamer();
    use_sound_unit(nullptr);
    audio::testing::reset_unit();
    // Has to stay above the assignments that follow: they give the switches fixed values whatever
    // this call has set.
    read_runtime_switches();
    verbose_syscalls = false;
    reset_devices();
    traced_functions = {};
    run_seconds = 0;
    until_refreshes = 0;
    turbo_factor = 1.0;
    turbo_max = false;
    turbo_until = 0;
    muted = false;
    use_clock({});
    reset_refresh();
    // A million seconds of clock ticks, more than eleven days. It comes after the clock and the
    // refresh state are reset, as it reads the one and overrides the other.
    next_refresh_at = clock_now() + 1'000'000 * clock_frequency; // no deadline unless a test wants one
}

GuestThread& add_main_thread(GuestThreadStatus status) {
    // An empty thread fills slot 0, so that the main thread's id, 1, is also its index in the
    // table.
    guest_threads.push_back(std::make_unique<GuestThread>());
    auto main_thread = std::make_unique<GuestThread>();
    main_thread->id = 1;
    main_thread->active = true;
    main_thread->status = status;
    main_thread->priority = 1;
    guest_threads.push_back(std::move(main_thread));
    // The thread lives on the heap, so the reference survives growth of the table and ends when
    // reset_run clears it.
    return *guest_threads.back();
}

// Needs reset_run first, for allocated guest memory and an empty thread table.
GuestThread& start_program(const std::filesystem::path& elf) {
    const ElfImage program = ElfImage::parse(read_file(elf, 0x4000000));
    load_program(program);
    GuestThread& main_thread = add_main_thread(GuestThreadStatus::ready);
    main_thread.started = true;
    main_thread.context.pc = program.entry;
    // When the entry function returns, it lands on this address, which marks the end of the thread
    // and is not guest code.
    main_thread.context.gpr[reg_ra].lo = return_sentinel;
    ensure_fiber(main_thread);
    return main_thread;
}

} // namespace qor::testing
