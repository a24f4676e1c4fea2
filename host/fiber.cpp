#include "host/fiber.h"

#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>

#include <stdexcept>
#include <utility>

namespace host {

namespace ctx = boost::context;

// The suspended side of a fiber: what resuming it continues. Empty while the fiber runs.
struct Fiber::State {
    ctx::fiber suspended;
};

namespace {

struct ThreadFibers {
    std::unique_ptr<Fiber> root;
    Fiber* current = nullptr;
    Fiber* previous = nullptr; // the fiber that made the last switch, whose suspended side arrives next
    std::exception_ptr failure;
};

thread_local ThreadFibers fibers;

} // namespace

Fiber::Fiber() : state_(std::make_unique<State>()) {}

// Destroying a suspended fiber unwinds its stack (Boost.Context resumes it with a forced unwind).
Fiber::~Fiber() = default;

Fiber* Fiber::adopt_thread() {
    if (!fibers.root) {
        fibers.root.reset(new Fiber());
        fibers.current = fibers.root.get();
    }
    return fibers.root.get();
}

Fiber* Fiber::current() {
    return fibers.current;
}

std::unique_ptr<Fiber> Fiber::create(std::size_t stack_size, Entry entry, void* param) {
    std::unique_ptr<Fiber> f(new Fiber());
    f->entry_ = entry;
    f->param_ = param;
    Fiber* self = f.get();
    f->state_->suspended =
        ctx::fiber(std::allocator_arg, ctx::protected_fixedsize_stack(stack_size), [self](ctx::fiber&& from) {
            fibers.previous->state_->suspended = std::move(from);
            try {
                self->entry_(self->param_);
            } catch (const ctx::detail::forced_unwind&) {
                throw; // the fiber is being destroyed; Boost.Context finishes the unwind
            } catch (...) {
                fibers.failure = std::current_exception();
            }
            self->finished_ = true;
            Fiber* root = fibers.root.get();
            fibers.previous = self;
            fibers.current = root;
            return std::move(root->state_->suspended);
        });
    return f;
}

void Fiber::switch_to() {
    Fiber* self = fibers.current;
    if (self == nullptr)
        throw std::logic_error("fiber switch on a thread that is no fiber");
    if (this == self)
        return;
    if (finished_)
        throw std::logic_error("switch to a fiber whose entry has ended");
    fibers.previous = self;
    fibers.current = this;
    ctx::fiber from = std::move(state_->suspended).resume();
    // Back on self: whoever switched here left its own suspended side in `from`.
    fibers.previous->state_->suspended = std::move(from);
    if (fibers.failure && self == fibers.root.get())
        std::rethrow_exception(std::exchange(fibers.failure, nullptr));
}

} // namespace host
