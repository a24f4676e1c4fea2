/*
 * Checks that a running thread can be sampled from outside and that code addresses can be turned
 * into module and symbol names. SpinningThread keeps a thread inside one exported function, so the
 * instruction pointer of a sample has a known name and its stack should hold a return address into
 * the program. The naming test uses three kinds of address: an exported function, a local one and
 * one from libc.
 */
#include "host/sampler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>

// Exported (the test program is linked with its symbols), so the sampler can name it.
extern "C" [[gnu::noinline]] void qor_sampler_test_spin(const std::atomic<bool>* stop) {
    // Relaxed order is enough, as the flag guards no other data.
    while (!stop->load(std::memory_order_relaxed)) {
    }
}

namespace {

void local_function() {}

// Members are initialised in order of declaration, so thread must stay last: its function uses
// stop, id and ended as soon as it starts.
struct SpinningThread {
    std::atomic<bool> stop{false};
    std::atomic<host::ThreadId> id{0};
    std::atomic<int> ended{0};
    std::thread thread{[this] {
        id = host::current_thread_id();
        qor_sampler_test_spin(&stop);
        ended = 1; // no tail call: the return address stays on the stack
    }};
    SpinningThread() {
        // Waits until the thread has published its id, so a test never samples id 0.
        while (id.load() == 0)
            std::this_thread::yield();
    }
    ~SpinningThread() {
        // The flag must be set before the join, or the thread would spin on and the join would
        // never return.
        stop = true;
        thread.join();
    }
};

TEST(Sampler, CatchesAThreadWhereItRuns) {
    SpinningThread spinning;
    const host::CodeRange program = host::program_code_range();
    // Five of the 50 samples may miss, for example one taken after the id is published but before
    // the spin is entered.
    int inside = 0, with_return_address = 0;
    for (int i = 0; i < 50; ++i) {
        host::ThreadSample s;
        ASSERT_TRUE(host::sample_thread(spinning.id, s));
        EXPECT_NE(s.sp, 0u);
        if (host::symbol_name(s.ip) == "qor_sampler_test_spin")
            ++inside;
        for (std::uint64_t word : s.stack)
            if (program.contains(static_cast<std::uintptr_t>(word))) {
                ++with_return_address;
                // Counts a sample once, however many of its words point into the program.
                break;
            }
    }
    // The thread spends its time in the loop; its stack holds the way back into the program.
    EXPECT_GE(inside, 45);
    EXPECT_GE(with_return_address, 45);
}

TEST(Sampler, AThreadThatIsGoneIsNotSampled) {
    host::ThreadId gone = 0;
    // The join comes first, so the id belongs to a thread that has already ended.
    std::thread([&] { gone = host::current_thread_id(); }).join();
    host::ThreadSample s;
    EXPECT_FALSE(host::sample_thread(gone, s));
    EXPECT_FALSE(host::sample_thread(0x7FFFFFF0, s));
}

TEST(Sampler, NamesCodeByModuleAndSymbol) {
    const auto spin = reinterpret_cast<std::uintptr_t>(&qor_sampler_test_spin);
    const auto local = reinterpret_cast<std::uintptr_t>(&local_function);
    const auto libc = reinterpret_cast<std::uintptr_t>(&::nanosleep);
    const host::CodeRange program = host::program_code_range();
    EXPECT_TRUE(program.contains(spin));
    EXPECT_TRUE(program.contains(local));
    EXPECT_FALSE(program.contains(libc));

    // An address inside the function must resolve too, since a sampled one seldom falls on its
    // first byte.
    EXPECT_EQ(host::symbol_name(spin + 1), "qor_sampler_test_spin");
    EXPECT_EQ(host::symbol_name(libc), "nanosleep");
    EXPECT_EQ(host::symbol_name(local), ""); // not exported: no neighbour's name is borrowed
    EXPECT_EQ(host::module_file_name(local), "host_tests");
    EXPECT_EQ(host::module_file_name(libc).rfind("libc.so", 0), 0u);
    EXPECT_EQ(host::module_base(spin), host::module_base(local));
    EXPECT_NE(host::module_base(spin), host::module_base(libc));

    EXPECT_EQ(host::module_base(16), 0u);
    EXPECT_EQ(host::module_file_name(16), "");
    EXPECT_EQ(host::symbol_name(16), "");
}

} // namespace
