// The GS's live counters. The thread that applies GS commands counts into live_stats directly; the
// counts of drawing workers go to atomic totals. Times count time-stamp ticks until a snapshot.
#pragma once

#include "native/gs/gs.h"

#include <atomic>
#include <cstddef>
#include <x86intrin.h>

namespace gs {

extern Stats live_stats;
extern std::atomic<std::uint64_t> pixels_total;
extern std::atomic<std::uint64_t> textured_pixels_total;
extern std::atomic<std::uint64_t> unsupported_texels_total;
extern std::atomic<std::uint64_t> shaded_pixels_total;

// The primitive log: whether it is on, and a line appended while the text holds at most limit
// characters.
bool PrimLogOn();
inline constexpr std::size_t prim_log_limit = 2000000;
void AppendPrimLog(const char* line, std::size_t limit);

// Adds the time-stamp ticks of its scope to a time field.
class ScopedTimer {
public:
    explicit ScopedTimer(std::uint64_t& field) : field_(field), start_(__rdtsc()) {}
    ~ScopedTimer() { field_ += __rdtsc() - start_; }
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

private:
    std::uint64_t& field_;
    std::uint64_t start_;
};

namespace testing {
// Every counter 0.
void reset_stats();
} // namespace testing

} // namespace gs
