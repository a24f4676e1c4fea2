#include "native/gs/async_queue.h"

#include "native/base/thread_registry.h"
#include "native/gs/frame.h"
#include "native/gs/gpu/gpu.h"
#include "native/gs/gs_switches.h"
#include "native/gs/jobs.h"
#include "native/gs/memory.h"
#include "native/gs/registers.h"
#include "native/gs/transfers.h"
#include "native/gs/wait_for_work.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <x86intrin.h>

namespace gs {

namespace {

constexpr std::uint64_t command_mask = command_slots - 1;
constexpr std::uint64_t data_mask = data_ring_bytes - 1;
// Commands are published in batches: the shared counter is touched rarely.
constexpr std::uint64_t publish_batch = 256;
// The producer gives up its time slice every this many spins; a drain sleeps after this many
// time-stamp ticks.
constexpr std::int32_t producer_spins = 2000;
constexpr std::uint64_t drain_spin_ticks = 1000000;

std::atomic<std::uint64_t> gs_spin_limit{2000000};

// Zero pages on demand: the rings cost memory only where commands and data have been.
void* zeroed(std::size_t bytes) {
    void* p = std::calloc(bytes, 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

// The game thread's own view of the queue, so a front door costs one load and a test.
AsyncQueue* running = nullptr;

// The queue is made after the job threads, so it is stopped (and drained) before they are at exit.
struct QueueHolder {
    QueueHolder() { (void)HasJobWorkers(); }
    ~QueueHolder() { stop(); }
    void stop() {
        running = nullptr;
        if (queue)
            queue->stop();
        queue.reset();
    }
    std::unique_ptr<AsyncQueue> queue;
    bool made = false;
};

// Set by the shutdown: from then on the front doors apply at once, also when no queue was ever made.
bool queue_stopped = false;

QueueHolder& holder() {
    static QueueHolder h;
    return h;
}

} // namespace

void AsyncQueue::FreeBytes::operator()(void* p) const {
    std::free(p);
}

AsyncQueue::AsyncQueue()
    : commands_(static_cast<AsyncCommand*>(zeroed(command_slots * sizeof(AsyncCommand)))),
      data_(static_cast<std::uint8_t*>(zeroed(data_ring_bytes))) {
    thread_ = std::thread([this] { run(); });
}

AsyncQueue::~AsyncQueue() {
    end_thread();
}

void AsyncQueue::end_thread() {
    stop_.store(true);
    wake_.fetch_add(1);
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void AsyncQueue::publish() {
    if (count_ == last_published_)
        return;
    last_published_ = count_;
    published_.exchange(count_);
    if (sleeping_.load()) {
        wake_.fetch_add(1);
        wake_.notify_one();
    }
}

// A command that failed on the GS thread fails the game thread's next wait.
void AsyncQueue::rethrow_failure() {
    if (failed_.load(std::memory_order_acquire)) [[unlikely]] {
        std::exception_ptr e = failure_;
        failure_ = nullptr;
        failed_.store(false);
        std::rethrow_exception(e);
    }
}

void AsyncQueue::spin_step() {
    rethrow_failure();
    if (++spins_ == producer_spins) {
        spins_ = 0;
        std::this_thread::yield();
    } else {
        _mm_pause();
    }
}

void AsyncQueue::push(std::uint32_t kind, std::uint32_t reg, std::uint64_t value, std::uint64_t length) {
    const std::uint64_t n = count_;
    if (n - cached_consumer_ >= command_slots) {
        cached_consumer_ = consumer_.load(std::memory_order_acquire);
        while (n - cached_consumer_ > command_mask) {
            publish();
            spin_step();
            cached_consumer_ = consumer_.load(std::memory_order_acquire);
        }
    }
    commands_[n & command_mask] = {kind, reg, value, length};
    count_ = n + 1;
    if (count_ - last_published_ >= publish_batch)
        publish();
}

void AsyncQueue::image_data(const std::uint8_t* bytes, std::size_t length) {
    if (length > direct_image_bytes) {
        drain();
        ApplyImageData(bytes, length);
        return;
    }
    std::uint64_t position = data_write_;
    // A block never wraps: one that would cross the ring's end starts again at its beginning.
    if ((position & data_mask) + length > data_ring_bytes)
        position = (position | data_mask) + 1;
    while (position + length - data_consumed_.load(std::memory_order_acquire) > data_ring_bytes) {
        publish();
        spin_step();
    }
    std::memcpy(data_.get() + (position & data_mask), bytes, length);
    data_write_ = position + length;
    push(command_image_data, 0, position, length);
}

void AsyncQueue::present() {
    while (presents_in_flight_.load() > 0) {
        publish();
        spin_step();
    }
    presents_in_flight_.fetch_add(1);
    push(command_present, 0, 0, 0);
    publish();
}

void AsyncQueue::drain() {
    if (std::this_thread::get_id() == thread_.get_id())
        return;
    publish();
    const std::uint64_t since = __rdtsc();
    while (consumer_.load(std::memory_order_acquire) != count_) {
        publish();
        if (__rdtsc() - since < drain_spin_ticks) {
            spin_step();
            continue;
        }
        // A long drain sleeps until the GS thread ends a batch: take the position, announce the sleep,
        // look again, then sleep while the position holds.
        rethrow_failure();
        const std::uint64_t seen = consumer_.load();
        drain_sleeping_.store(true);
        if (consumer_.load() == seen && seen != count_)
            consumer_.wait(seen);
        drain_sleeping_.store(false);
    }
    rethrow_failure();
}

// The end of a run or of an error exit: a failure of the last commands has no one left to report to.
void AsyncQueue::stop() {
    if (!thread_.joinable())
        return;
    try {
        drain();
    } catch (...) {
    }
    end_thread();
}

void AsyncQueue::apply(const AsyncCommand& c) {
    switch (c.kind) {
    case command_register:
        ApplyRegister(c.reg, c.value);
        break;
    case command_stq:
        registers.q = std::bit_cast<float>(std::uint32_t(c.value >> 32));
        registers.st = ((c.value & 0xFFFFFFFF) << 32) | c.reg;
        break;
    case command_image_data:
        ApplyImageData(data_.get() + (c.value & data_mask), c.length);
        data_consumed_.store(c.value + c.length, std::memory_order_release);
        break;
    case command_privileged:
        ApplyPrivileged(c.reg, c.value, std::uint32_t(c.length));
        break;
    case command_present:
        DoPresent();
        presents_in_flight_.fetch_sub(1);
        break;
    case command_reset:
        ClearMemory();
        break;
    default:
        break;
    }
}

void AsyncQueue::run() {
    qor::RegisterThread("gs");
    std::uint64_t i = 0;
    for (;;) {
        const std::uint64_t p = WaitForWork(published_, i, stop_, wake_, gs_spin_limit,
                                            [this](int n) { sleeping_.store(n > 0); });
        if (p == 0) {
            // The thread that next applies GS work takes the GS context.
            gpu::ReleaseContext();
            return;
        }
        for (; i < p; ++i) {
            try {
                apply(commands_[i & command_mask]);
            } catch (...) {
                // Handed to the game thread, which ends the run with it; the commands after it still
                // count as applied, so no wait of the game thread hangs.
                if (!failed_.load()) {
                    failure_ = std::current_exception();
                    failed_.store(true, std::memory_order_release);
                }
            }
            // The batch's small jobs go to the workers before its end is shown, so a drain that sees
            // the end finds the ring left alone.
            if (i + 1 == p && HasJobWorkers())
                FlushJobs();
            consumer_.store(i + 1, std::memory_order_release);
        }
        // The batch's end wakes a sleeping drain; the barrier orders the last position before the look.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (drain_sleeping_.load())
            consumer_.notify_all();
    }
}

AsyncQueue* RunningQueue() {
    if (running) [[likely]]
        return running;
    QueueHolder& h = holder();
    if (!h.made && !queue_stopped) {
        h.made = true;
        if (switches().async) {
            h.queue = std::make_unique<AsyncQueue>();
            running = h.queue.get();
        }
    }
    return running;
}

void DrainQueue() {
    if (AsyncQueue* q = RunningQueue())
        q->drain();
}

// Only a queue that exists is stopped: ending a run that never reached the GS starts no threads.
void StopQueue() {
    queue_stopped = true;
    if (running)
        holder().stop();
}

namespace testing {

void restart_queue(bool enabled) {
    queue_stopped = false;
    QueueHolder& h = holder();
    h.stop();
    h.made = true;
    if (enabled) {
        h.queue = std::make_unique<AsyncQueue>();
        running = h.queue.get();
    }
}

void set_gs_spin_limit(std::uint64_t ticks) {
    gs_spin_limit.store(ticks, std::memory_order_relaxed);
}

} // namespace testing

} // namespace gs
