// The async GS queue: the game thread records GS register writes, image data, display register writes,
// presents and resets as 24-byte commands in a single-producer, single-consumer ring, and the "gs"
// thread applies them in order. At most one present is in flight, which paces the game against the GS.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>

namespace gs {

struct AsyncCommand {
    std::uint32_t kind;
    std::uint32_t reg; // register number or EE address
    std::uint64_t value;
    std::uint64_t length;
};
static_assert(sizeof(AsyncCommand) == 24);

enum AsyncKind : std::uint32_t {
    command_register,
    command_stq,
    command_image_data,
    command_privileged,
    command_present,
    command_reset
};

inline constexpr std::uint64_t command_slots = 0x40000;
inline constexpr std::uint64_t data_ring_bytes = 0x4000000;
// Image data above this bypasses the data ring.
inline constexpr std::size_t direct_image_bytes = 0x1000000;

class AsyncQueue {
public:
    AsyncQueue();
    ~AsyncQueue();
    AsyncQueue(const AsyncQueue&) = delete;
    AsyncQueue& operator=(const AsyncQueue&) = delete;

    // Producer side, the game thread only.
    void push(std::uint32_t kind, std::uint32_t reg, std::uint64_t value, std::uint64_t length);
    void image_data(const std::uint8_t* bytes, std::size_t length);
    void present();
    // Until the GS thread has applied every pushed command.
    void drain();
    // Drains, then ends the GS thread.
    void stop();

    std::uint64_t pushed() const { return count_; }
    std::uint64_t data_position() const { return data_write_; }

private:
    void publish();
    void spin_step();
    void rethrow_failure();
    // Ends the GS thread once it has applied every published command, and joins it.
    void end_thread();
    void run();
    void apply(const AsyncCommand& command);

    struct FreeBytes {
        void operator()(void* p) const;
    };
    std::unique_ptr<AsyncCommand[], FreeBytes> commands_;
    std::unique_ptr<std::uint8_t[], FreeBytes> data_;
    // The producer's own.
    std::uint64_t count_ = 0, last_published_ = 0, cached_consumer_ = 0, data_write_ = 0;
    std::int32_t spins_ = 0;
    // Shared.
    alignas(64) std::atomic<std::uint64_t> published_{0};
    alignas(64) std::atomic<std::uint64_t> consumer_{0};
    std::atomic<std::uint64_t> data_consumed_{0};
    std::atomic<std::int32_t> presents_in_flight_{0};
    std::atomic<std::int32_t> wake_{0};
    std::atomic<bool> sleeping_{false};
    std::atomic<bool> drain_sleeping_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    std::exception_ptr failure_;
    std::thread thread_;
};

// The queue while the front doors queue (enabled and not stopped), else null; made at the first call.
AsyncQueue* RunningQueue();
// Drains the queue when it runs; every reader of GS state on the game thread calls it first.
void DrainQueue();
// Ends the GS thread: the front doors apply at once afterwards.
void StopQueue();

namespace testing {
// A new queue, on or off, in place of the one there (which is stopped first).
void restart_queue(bool enabled);
// Time-stamp ticks the GS thread spins before it sleeps.
void set_gs_spin_limit(std::uint64_t ticks);
} // namespace testing

} // namespace gs
