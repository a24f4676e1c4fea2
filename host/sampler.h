// Sampling other threads of this process: where each one is executing, and what its code is called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// The kernel's id of a thread; every thread of the process has its own.
using ThreadId = int;

ThreadId current_thread_id();

struct CodeRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    bool contains(std::uintptr_t address) const { return address >= begin && address < end; }
};

// The running program's own machine code (its executable segment), without the libraries it loaded.
CodeRange program_code_range();

inline constexpr std::size_t sample_stack_words = 96;

struct ThreadSample {
    std::uintptr_t ip = 0; // the interrupted instruction
    std::uintptr_t sp = 0;
    // The words from the stack pointer up: 768 bytes, or the first 64 when no more can be read; the
    // rest is zero.
    std::uint64_t stack[sample_stack_words] = {};
};

// Interrupts the thread for a moment (a signal whose handler copies its registers and stack words) and
// fills the sample. False when the thread does not exist or did not answer in time. Only one thread may
// take samples at a time.
bool sample_thread(ThreadId thread, ThreadSample& sample);

// The name of the function that holds the address, demangled, from the dynamic symbols of the loaded
// modules (the runtime is linked with its symbols exported); empty when no symbol covers the address.
std::string symbol_name(std::uintptr_t address);

// The start of the loaded module (program or library) that holds the address; 0 when none does.
std::uintptr_t module_base(std::uintptr_t address);

// The file name (without folders) of the loaded module that holds the address; empty when none does.
std::string module_file_name(std::uintptr_t address);

} // namespace host
