#include "host/fiber.h"

#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>

#include <stdexcept>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace host {

namespace ctx = boost::context;

namespace {

// A fiber's stack and the address sanitizer's own record of it: every switch is announced to the
// sanitizer, else exceptions on fibers confuse its view of the stack.
struct Stack {
    const void* bottom = nullptr;
    std::size_t size = 0;
    void* fake_stack = nullptr;
};

#if defined(__SANITIZE_ADDRESS__)
// Before leaving `from` (null when it never comes back) for `to`.
void announce_switch(Stack* from, const Stack& to) {
    __sanitizer_start_switch_fiber(from ? &from->fake_stack : nullptr, to.bottom, to.size);
}
// Once on `self`: the stack left behind is noted for the fiber that owns it when it is not known yet
// (a thread's root learns its stack this way).
void arrived(Stack* self, Stack* left) {
    const void* bottom = nullptr;
    std::size_t size = 0;
    __sanitizer_finish_switch_fiber(self ? self->fake_stack : nullptr, &bottom, &size);
    if (left && !left->bottom) {
        left->bottom = bottom;
        left->size = size;
    }
}
#else
void announce_switch(Stack*, const Stack&) {}
void arrived(Stack*, Stack*) {}
#endif

// The guarded stack of Boost.Context, remembering where it lies.
struct RecordedStack {
    ctx::protected_fixedsize_stack stack;
    Stack* record;
    ctx::stack_context allocate() {
        ctx::stack_context c = stack.allocate();
        record->bottom = static_cast<const char*>(c.sp) - c.size;
        record->size = c.size;
        return c;
    }
    void deallocate(ctx::stack_context& c) noexcept { stack.deallocate(c); }
};

} // namespace

// The suspended side of a fiber: what resuming it continues. Empty while the fiber runs.
struct Fiber::State {
    ctx::fiber suspended;
    Stack stack;
};

namespace {

struct ThreadFibers {
    std::unique_ptr<Fiber> root;
    Fiber* current = nullptr;
    Fiber* previous = nullptr; // the fiber that made the last switch, whose suspended side arrives next
    std::exception_ptr failure;
    Stack unwinder; // under the sanitizer: the stack of the fiber that destroys a suspended one
};

thread_local ThreadFibers fibers;

} // namespace

Fiber::Fiber() : state_(std::make_unique<State>()) {}

// Destroying a suspended fiber unwinds its stack (Boost.Context resumes it with a forced unwind).
Fiber::~Fiber() {
    if (!state_->suspended || finished_)
        return;
    Stack* self = fibers.current ? &fibers.current->state_->stack : nullptr;
    announce_switch(self, state_->stack);
    state_->suspended = ctx::fiber();
    arrived(self, nullptr);
}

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
    f->state_->suspended = ctx::fiber(
        std::allocator_arg, RecordedStack{ctx::protected_fixedsize_stack(stack_size), &f->state_->stack},
        [self](ctx::fiber&& from) {
            arrived(&self->state_->stack, &fibers.previous->state_->stack);
            fibers.previous->state_->suspended = std::move(from);
            try {
                self->entry_(self->param_);
            } catch (const ctx::detail::forced_unwind&) {
                // The fiber is being destroyed; Boost.Context finishes the unwind and goes back.
                announce_switch(nullptr, fibers.unwinder);
                throw;
            } catch (...) {
                fibers.failure = std::current_exception();
            }
            self->finished_ = true;
            Fiber* root = fibers.root.get();
            fibers.previous = self;
            fibers.current = root;
            announce_switch(nullptr, root->state_->stack);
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
    announce_switch(&self->state_->stack, state_->stack);
    ctx::fiber from;
    try {
        from = std::move(state_->suspended).resume();
    } catch (const ctx::detail::forced_unwind&) {
        arrived(&self->state_->stack, &fibers.unwinder); // this fiber is being destroyed from elsewhere
        throw;
    }
    // Back on self: whoever switched here left its own suspended side in `from`.
    arrived(&self->state_->stack, &fibers.previous->state_->stack);
    fibers.previous->state_->suspended = std::move(from);
    if (fibers.failure && self == fibers.root.get())
        std::rethrow_exception(std::exchange(fibers.failure, nullptr));
}

} // namespace host
