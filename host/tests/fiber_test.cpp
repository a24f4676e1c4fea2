/*
 * Switches control by hand between fibers on one thread and checks what survives a switch. Every
 * test first adopts its own thread as the root fiber, then creates fibers from a stack size, an
 * entry function and a pointer to state that lives in the test. A fiber runs nothing until it is
 * switched to. Its entry then records what it sees in that state, and the test compares once
 * control is back at the root. The state is declared before the fibers that use it, so it outlives
 * them when the test ends.
 */
#include "host/fiber.h"

#include <gtest/gtest.h>

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using host::Fiber;

// 64 KiB. The guard-page test also takes this as the least size of the mapping it finds.
constexpr std::size_t stack_size = 0x10000;

// Shared by both entries. The pointers can only be filled in after both fibers exist, and must be
// set before the first switch because each entry reaches the other through them.
struct PingPong {
    Fiber* root = nullptr;
    Fiber* a = nullptr;
    Fiber* b = nullptr;
    std::vector<std::string> events;
};

void run_a(void* p) {
    auto& s = *static_cast<PingPong*>(p);
    for (int i = 0; i < 3; ++i) {
        int local = 100 + i; // lives on this fiber's stack across the switches
        s.events.push_back("a" + std::to_string(i));
        s.b->switch_to();
        s.events.push_back("a-back" + std::to_string(local));
    }
    // Parks this fiber and resumes the test. The entry does not return here, so the fiber stays
    // suspended until it is destroyed.
    s.root->switch_to();
}

void run_b(void* p) {
    auto& s = *static_cast<PingPong*>(p);
    // There is no end condition: this loop advances only when the other fiber switches in. After
    // the third pass it stays suspended inside the switch with i at 2.
    for (int i = 0;; ++i) {
        EXPECT_EQ(Fiber::current(), s.b);
        s.events.push_back("b" + std::to_string(i));
        s.a->switch_to();
    }
}

TEST(Fiber, SwitchesKeepEachStack) {
    PingPong s;
    s.root = Fiber::adopt_thread();
    // Adopting again gives the same root, which lets entries in other tests find the root without
    // being handed a pointer to it.
    EXPECT_EQ(Fiber::adopt_thread(), s.root);
    auto a = Fiber::create(stack_size, run_a, &s);
    auto b = Fiber::create(stack_size, run_b, &s);
    s.a = a.get();
    s.b = b.get();
    a->switch_to();
    EXPECT_EQ(Fiber::current(), s.root);
    // Each round adds three events: with i = 1 they are a1, b1 and a-back101. Mixed-up stacks
    // would show as a wrong counter or a wrong local in these strings.
    EXPECT_EQ(s.events, (std::vector<std::string>{"a0", "b0", "a-back100", "a1", "b1", "a-back101", "a2",
                                                  "b2", "a-back102"}));
}

struct Modes {
    Fiber* root = nullptr;
    Fiber* other = nullptr;
    unsigned csr = 0;
    std::vector<unsigned> seen;
};

// Sets its own MXCSR, then checks at every return that it still has it.
void keep_mode(void* p) {
    auto& m = *static_cast<Modes*>(p);
    // Set once, before the first switch away. If switching did not save and restore the register,
    // the next fiber's mode would show up in the reads below.
    _mm_setcsr(m.csr);
    for (;;) {
        m.other->switch_to();
        m.seen.push_back(_mm_getcsr());
    }
}

TEST(Fiber, EachFiberKeepsItsFloatingPointMode) {
    Fiber* root = Fiber::adopt_thread();
    const unsigned saved = _mm_getcsr();
    // 0x1F80 masks the floating-point exceptions. 0xE040 adds 0x8000 for flush-to-zero, 0x6000 for
    // the rounding and 0x0040 for denormals-are-zero.
    const unsigned mode_a = 0x1F80 | 0xE040; // flush-to-zero, denormals-are-zero, round toward zero
    const unsigned mode_b = 0x1F80 | 0x2000; // round down
    Modes ma{root, nullptr, mode_a, {}};
    Modes mb{root, nullptr, mode_b, {}};
    auto a = Fiber::create(stack_size, keep_mode, &ma);
    auto b = Fiber::create(stack_size, keep_mode, &mb);
    ma.other = b.get();
    mb.other = root;
    // The root runs in a third mode, so a leak from either fiber is visible here too.
    _mm_setcsr(0x1F80);
    for (int i = 0; i < 4; ++i) {
        // root -> a -> b -> root; each resumes the next with its own mode in force.
        ma.other = b.get();
        a->switch_to();
        EXPECT_EQ(_mm_getcsr(), 0x1F80u);
    }
    // Four rounds enter each fiber four times, but the first entry only sets the mode and moves
    // on, so three values are recorded.
    EXPECT_EQ(ma.seen, std::vector<unsigned>(3, mode_a));
    EXPECT_EQ(mb.seen, std::vector<unsigned>(3, mode_b));
    _mm_setcsr(saved);
}

void read_mode(void* p) {
    *static_cast<unsigned*>(p) = _mm_getcsr();
    Fiber::adopt_thread()->switch_to();
}

TEST(Fiber, NewFiberStartsWithTheModeOfItsCreator) {
    Fiber::adopt_thread();
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(0x1F80 | 0xE040);
    unsigned seen = 0;
    auto f = Fiber::create(stack_size, read_mode, &seen);
    // Changed between creation and first switch. The fiber must see 0xFFC0, the mode at creation,
    // and not 0x1F80, the mode of whoever switches to it first.
    _mm_setcsr(0x1F80);
    f->switch_to();
    EXPECT_EQ(_mm_getcsr(), 0x1F80u);
    _mm_setcsr(saved);
    EXPECT_EQ(seen, 0x1F80u | 0xE040u);
}

struct Thrower {
    Fiber* middle = nullptr;
    Fiber* inner = nullptr;
    bool middle_resumed = false;
};

void throw_on_fiber(void*) {
    throw std::runtime_error("guest fault");
}

void call_inner(void* p) {
    auto& t = *static_cast<Thrower*>(p);
    t.inner->switch_to();
    t.middle_resumed = true; // never: an ended entry hands control to the root, not back here
}

TEST(Fiber, ExceptionOfAnEntryReachesTheRoot) {
    Fiber::adopt_thread();
    Thrower t;
    auto middle = Fiber::create(stack_size, call_inner, &t);
    auto inner = Fiber::create(stack_size, throw_on_fiber, nullptr);
    t.middle = middle.get();
    t.inner = inner.get();
    try {
        // Control goes root, middle, inner. The exception leaves inner's entry and comes out of
        // this call on the root's stack, although it was middle that switched to inner.
        middle->switch_to();
        ADD_FAILURE() << "no exception arrived";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "guest fault");
    }
    EXPECT_TRUE(inner->finished());
    // The middle fiber is still suspended in its own switch and is ended only by its destructor.
    EXPECT_FALSE(middle->finished());
    EXPECT_FALSE(t.middle_resumed);
    EXPECT_EQ(Fiber::current(), Fiber::adopt_thread());
    // A fiber that has ended, here by an exception, can't be entered again, and the refusal is
    // thrown to the caller.
    EXPECT_THROW(inner->switch_to(), std::logic_error);
}

void return_at_once(void* p) {
    *static_cast<bool*>(p) = true;
}

TEST(Fiber, EntryThatReturnsHandsBackToTheRoot) {
    Fiber::adopt_thread();
    bool ran = false;
    auto f = Fiber::create(stack_size, return_at_once, &ran);
    EXPECT_FALSE(f->finished());
    f->switch_to();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(f->finished());
}

// Counts through a pointer into the test's frame, so the count can still be read when the fiber's
// stack is gone.
struct Guard {
    int* destroyed;
    ~Guard() { ++*destroyed; }
};

void hold_guard(void* p) {
    Guard g{static_cast<int*>(p)};
    Fiber::adopt_thread()->switch_to();
}

TEST(Fiber, DestroyingASuspendedFiberUnwindsItsStack) {
    Fiber::adopt_thread();
    int destroyed = 0;
    auto f = Fiber::create(stack_size, hold_guard, &destroyed);
    f->switch_to();
    EXPECT_EQ(destroyed, 0);
    // The entry is still inside its switch, so the guard's destructor runs only if destroying the
    // fiber unwinds that stack. Just freeing the memory would leave the count at 0.
    f.reset();
    EXPECT_EQ(destroyed, 1);
}

struct Mapping {
    std::uintptr_t start = 0, end = 0;
    std::string perms;
};

// A line starting "1000-2000 rw-p" gives start 0x1000, end 0x2000 and perms "rw-p". The end is the
// first address past the mapping.
std::vector<Mapping> memory_map() {
    std::vector<Mapping> maps;
    std::ifstream in("/proc/self/maps");
    for (std::string line; std::getline(in, line);) {
        Mapping m;
        std::istringstream words(line);
        std::string range;
        words >> range >> m.perms;
        m.start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
        m.end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
        maps.push_back(m);
    }
    return maps;
}

void note_stack_address(void* p) {
    // The frame itself: a local's address could lie on the sanitizer's own stack for locals.
    *static_cast<std::uintptr_t*>(p) = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    Fiber::adopt_thread()->switch_to();
}

TEST(Fiber, StackHasAnInaccessibleGuardPageBelow) {
    Fiber::adopt_thread();
    std::uintptr_t on_stack = 0;
    auto f = Fiber::create(stack_size, note_stack_address, &on_stack);
    f->switch_to();
    // Read while the fiber is still alive, since its stack must still be mapped for the search to
    // find it.
    std::vector<Mapping> maps = memory_map();
    auto stack = std::find_if(maps.begin(), maps.end(),
                              [&](const Mapping& m) { return m.start <= on_stack && on_stack < m.end; });
    ASSERT_NE(stack, maps.end());
    EXPECT_EQ(stack->perms.substr(0, 2), "rw");
    // At least, not exactly: the kernel may join neighbouring mappings with equal permissions into
    // one line.
    EXPECT_GE(stack->end - stack->start, stack_size);
    auto guard =
        std::find_if(maps.begin(), maps.end(), [&](const Mapping& m) { return m.end == stack->start; });
    ASSERT_NE(guard, maps.end()) << "nothing mapped right below the stack";
    // The stack grows down, so an overflow runs into this mapping and faults instead of
    // overwriting other memory. The fourth letter only tells private from shared and is left out.
    EXPECT_EQ(guard->perms.substr(0, 3), "---");
}

} // namespace
