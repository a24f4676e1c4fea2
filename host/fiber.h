// Cooperative fibers: several stacks taking turns on one thread, switched explicitly.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>

namespace host {

class Fiber {
public:
    using Entry = void (*)(void* param);

    // Makes the calling thread's own execution the first fiber of the thread (its root) and returns it.
    // Calling it again on the same thread returns the same fiber.
    static Fiber* adopt_thread();
    // A fiber that runs entry(param) from the first switch to it, on a stack of stack_size bytes with an
    // inaccessible guard page below it. The fiber keeps its own MXCSR and x87 control word.
    static std::unique_ptr<Fiber> create(std::size_t stack_size, Entry entry, void* param);
    // The fiber running on this thread; null before adopt_thread.
    static Fiber* current();

    // Suspends the current fiber and continues this one; returns when some fiber switches back.
    // No exception ever crosses a switch: when an entry ends, by returning or by an exception, the thread's
    // root continues, and an exception that ended the entry is rethrown from the root's switch_to.
    void switch_to();
    // The entry has ended; such a fiber cannot be switched to again.
    bool finished() const { return finished_; }

    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

private:
    struct State;
    Fiber();
    std::unique_ptr<State> state_;
    Entry entry_ = nullptr;
    void* param_ = nullptr;
    bool finished_ = false;
};

} // namespace host
