// The runtime's process-wide state, set up afresh for each in-process test.
#pragma once

#include "native/core/guest_threads.h"
#include "native/tests/test_package.h"

#include <filesystem>
#include <string>

namespace qor::testing {

// A folder of this test process under the temporary folder, empty; removed when the process ends.
std::filesystem::path fresh_folder(const std::string& name);

// Loads the code library for good and returns its table; throws when it does not load.
const QorCodeTable* load_code_table(const std::filesystem::path& library);

// Builds the package into the folder, loads it for good and returns its table.
const QorCodeTable* load_test_package(const TestPackage& package, const std::filesystem::path& library);

// As at start-up: guest memory allocated and zero, no threads, no stop, an empty dispatch cache over
// the table, the counters of dispatch at 0, the kernel's objects, the interrupt state, the hooks and
// the disc file service (with no disc), the pad server and host input (which reads no controller and no key),
// the hardware words, the run's switches and the refresh state as at start, the host's clock uncalibrated.
void reset_run(const QorCodeTable* table);

// Slot 0 and the main thread (id 1, active, priority 1) in the thread table, which must be empty; the
// thread gets no fiber.
GuestThread& add_main_thread(GuestThreadStatus status);

// Loads the program's ELF file into guest memory and adds the main thread, ready to start at its entry
// with a fiber and the return sentinel as its return address.
GuestThread& start_program(const std::filesystem::path& elf);

} // namespace qor::testing
