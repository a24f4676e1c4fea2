// How the GS's own threads wait for the next published work: spin with a pause, then sleep on a wake
// counter. The order cannot lose a wake-up: take the counter, announce the sleep, look again, then sleep
// while the counter holds the value taken. A publisher stores its count with a full barrier, then looks
// for announced sleepers and, finding one, changes the counter and wakes its waiters.
#pragma once

#include <atomic>
#include <cstdint>
#include <x86intrin.h>

namespace gs {

// Returns the published count once it differs from done, or 0 when stop is set first. announce(+1)
// and announce(-1) announce a sleep and withdraw it.
template <class Announce>
std::uint64_t WaitForWork(const std::atomic<std::uint64_t>& published, std::uint64_t done,
                          const std::atomic<bool>& stop, std::atomic<std::int32_t>& wake,
                          const std::atomic<std::uint64_t>& spin_ticks, Announce announce) {
    std::uint64_t since = __rdtsc();
    for (;;) {
        const std::uint64_t p = published.load(std::memory_order_acquire);
        if (p != done)
            return p;
        if (stop.load(std::memory_order_acquire))
            return 0;
        _mm_pause();
        if (__rdtsc() - since > spin_ticks.load(std::memory_order_relaxed)) {
            const std::int32_t seen = wake.load();
            announce(1);
            if (published.load() == done && !stop.load())
                wake.wait(seen);
            announce(-1);
            since = __rdtsc();
        }
    }
}

} // namespace gs
