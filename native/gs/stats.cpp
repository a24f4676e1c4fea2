#include "native/gs/stats.h"

#include "common/error.h"
#include "host/clock.h"
#include "native/gs/frame.h"
#include "native/gs/gpu/gpu.h"
#include "native/gs/jobs.h"
#include "native/gs/memory.h"
#include "native/gs/registers.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

namespace gs {

Stats live_stats;
std::atomic<std::uint64_t> pixels_total{0};
std::atomic<std::uint64_t> textured_pixels_total{0};
std::atomic<std::uint64_t> unsupported_texels_total{0};
std::atomic<std::uint64_t> shaded_pixels_total{0};

namespace {

Stats snapshot;

bool prim_log_on = false;
std::string prim_log;

// Both clocks read together at process start give the ratio of their rates.
struct TimeBase {
    std::int64_t perf = host::perf_counter();
    std::uint64_t tsc = __rdtsc();
};
const TimeBase time_base;

} // namespace

const Stats* FrontDoors::GetStats() {
    static const Stats none;
    return &none;
}

const Stats* GetStats() {
    if (front_doors) [[unlikely]]
        return front_doors->GetStats();
    snapshot = live_stats;
    const std::uint64_t tsc = __rdtsc() - time_base.tsc;
    const double ratio = tsc ? double(host::perf_counter() - time_base.perf) / double(tsc) : 0.0;
    for (std::uint64_t* time : {&snapshot.setup_time, &snapshot.texture_time, &snapshot.present_time,
                                &snapshot.transfer_time, &snapshot.wait_time})
        *time = std::uint64_t(double(*time) * ratio);
    for (std::uint64_t& time : snapshot.wait_time_by_kind)
        time = std::uint64_t(double(time) * ratio);
    snapshot.pixels = pixels_total.load(std::memory_order_relaxed);
    snapshot.textured_pixels = textured_pixels_total.load(std::memory_order_relaxed);
    snapshot.shaded_pixels = shaded_pixels_total.load(std::memory_order_relaxed);
    snapshot.unsupported = live_stats.unsupported + unsupported_texels_total.load(std::memory_order_relaxed);
    return &snapshot;
}

bool PrimLogOn() {
    return prim_log_on;
}

void AppendPrimLog(const char* line, std::size_t limit) {
    if (prim_log.size() <= limit)
        prim_log += line;
}

std::size_t PrimLogSize() {
    return prim_log.size();
}

// Drawing is synchronous while the log is on: without workers it always is.
void SetPrimLog(bool on) {
    if (front_doors) [[unlikely]]
        return front_doors->SetPrimLog(on);
    prim_log_on = on;
}

std::string PrimLogText() {
    if (front_doors) [[unlikely]]
        return front_doors->PrimLogText();
    return prim_log;
}

namespace {

// A 32-bit top-down BMP of B, G, R, 0 pixels.
bool write_bmp(const std::string& path, std::int32_t width, std::int32_t height,
               const std::vector<std::uint32_t>& pixels) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const std::uint32_t pixel_bytes = std::uint32_t(width) * std::uint32_t(height) * 4;
    std::uint8_t header[54] = {'B', 'M'};
    auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            header[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    put(2, pixel_bytes + 54, 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, std::uint32_t(width), 4);
    put(22, std::uint32_t(-height), 4);
    put(26, 1, 2);
    put(28, 32, 2);
    bool ok = std::fwrite(header, 1, sizeof header, file) == sizeof header;
    for (std::uint32_t p : pixels) {
        const std::uint8_t bgr0[4] = {std::uint8_t(p), std::uint8_t(p >> 8), std::uint8_t(p >> 16), 0};
        ok = ok && std::fwrite(bgr0, 1, 4, file) == 4;
    }
    return std::fclose(file) == 0 && ok;
}

} // namespace

std::string PageStatsText() {
    if (front_doors) [[unlikely]]
        return front_doors->PageStatsText();
    std::vector<std::pair<std::uint64_t, std::uint32_t>> counts;
    for (std::uint32_t page = 0; page < page_count; ++page)
        if (const std::uint64_t n = std::atomic_ref(page_pixels[page]).exchange(0))
            counts.push_back({n, page});
    std::sort(counts.begin(), counts.end(), std::greater<>());
    std::string text;
    char part[96];
    for (std::size_t i = 0; i < std::min<std::size_t>(4, counts.size()); ++i) {
        std::snprintf(part, sizeof part, " page %u: %" PRIu64 " px", counts[i].second, counts[i].first);
        text += part;
    }
    std::snprintf(part, sizeof part, "; PMODE %" PRIX64 " DISPFB1 page %" PRIu64 " DISPFB2 page %" PRIu64,
                  registers.pmode & 0xFFFF, registers.dispfb1 & 0x1FF, registers.dispfb2 & 0x1FF);
    return text + part;
}

bool DumpFrameBmp(const std::string& path) {
    if (front_doors) [[unlikely]]
        return front_doors->DumpFrameBmp(path);
    std::lock_guard lock(frame_lock);
    if (shown_frame.from_gpu) {
        std::vector<std::uint32_t> pixels;
        std::int32_t width = 0, height = 0;
        if (!gpu::ReadDisplay(pixels, width, height))
            return false;
        shown_frame.pixels = std::move(pixels);
        shown_frame.width = width;
        shown_frame.height = height;
        shown_frame.from_gpu = false;
    }
    if (shown_frame.pixels.empty())
        return false;
    return write_bmp(path, shown_frame.width, shown_frame.height, shown_frame.pixels);
}

// Reading memory that was never made would make it; there is nothing to dump then.
bool DumpMemoryBmp(std::uint32_t page, std::uint32_t buffer_width, std::uint32_t width, std::uint32_t height,
                   std::uint32_t psm, const std::string& path) {
    if (front_doors) [[unlikely]]
        return front_doors->DumpMemoryBmp(page, buffer_width, width, height, psm, path);
    if (!testing::memory_exists())
        return false;
    WaitAll();
    const Layout layout = MakeLayout(psm, page * 32, buffer_width);
    std::vector<std::uint32_t> pixels;
    pixels.reserve(std::size_t(width) * height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            pixels.push_back(ReadOutPixel(psm, read_pixel(layout, x, y)));
    return write_bmp(path, std::int32_t(width), std::int32_t(height), pixels);
}

double FillTest(int, bool, bool) {
    qor::fail("the GS fill test is not available in this build yet");
}

namespace testing {

void reset_stats() {
    prim_log_on = false;
    prim_log.clear();
    live_stats = {};
    pixels_total = 0;
    textured_pixels_total = 0;
    unsupported_texels_total = 0;
    shaded_pixels_total = 0;
}

} // namespace testing

} // namespace gs
