#include "native/gs/stats.h"

#include "host/clock.h"
#include "native/gs/async_queue.h"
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

// The counters are the GS thread's while it applies commands; a snapshot waits until it has applied
// everything queued, so no counter is read while it changes.
const Stats* GetStats() {
    if (front_doors) [[unlikely]]
        return front_doors->GetStats();
    DrainQueue();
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

// While the log is on, every job is drawn at once, after the queued ones (so its line can say what it drew).
void SetPrimLog(bool on) {
    if (front_doors) [[unlikely]]
        return front_doors->SetPrimLog(on);
    DrainQueue();
    prim_log_on = on;
}

std::string PrimLogText() {
    if (front_doors) [[unlikely]]
        return front_doors->PrimLogText();
    DrainQueue();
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
    DrainQueue();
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
    DrainQueue();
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
    DrainQueue();
    if (!local_memory)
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

// Everything goes through the front doors, as a game's drawing does: queued when the queue runs,
// drawn by the job workers when there are any.
double FillTest(int frames, bool bilinear, bool blend) {
    WriteRegister(0x50, 0x4200000000000); // BITBLTBUF: DBP 0x2000, DBW 4, PSMCT32
    WriteRegister(0x51, 0);               // TRXPOS
    WriteRegister(0x52, 0x10000000100);   // TRXREG: 256 x 256
    WriteRegister(0x53, 0);               // TRXDIR: host to local
    std::vector<std::uint8_t> texture(0x40000);
    for (std::size_t i = 0; i < texture.size(); ++i)
        texture[i] = std::uint8_t((std::uint64_t(i) * 0x9E3779B1) >> 13);
    WriteImageData(texture.data(), texture.size());

    WriteRegister(0x4C, 0xA0000); // FRAME_1: page 0, 640 wide, PSMCT32
    // ZBUF_1: PSMZ24 at page 288, clear of the frame (pages 0-139) and of the texture (256-287): depth
    // written into the texture would make every triangle wait for the one before and read depth as texels.
    WriteRegister(0x4E, 0x1000120);
    WriteRegister(0x47, 0x50000);                  // TEST_1: depth test GEQUAL
    WriteRegister(0x18, 0);                        // XYOFFSET_1
    WriteRegister(0x40, 0x1BF000001FF0000);        // SCISSOR_1: 0..511 x 0..447
    WriteRegister(0x06, 0x620012000);              // TEX0_1: 256 x 256 PSMCT32 at 0x2000, TCC
    WriteRegister(0x14, bilinear ? 32 : 0);        // TEX1_1: MMAG
    WriteRegister(0x08, 0);                        // CLAMP_1
    WriteRegister(0x42, 68);                       // ALPHA_1: (Cs - Cd) x As + Cd
    WriteRegister(0x00, 0x11B | (blend ? 64 : 0)); // PRIM: Gouraud textured triangles, FST
    WriteRegister(0x01, 0x80808080);               // RGBAQ

    DrainQueue();
    WaitAll();
    const std::int64_t start = host::perf_counter();
    struct Corner {
        std::uint32_t x, y, u, v;
    };
    constexpr Corner corners[6] = {{0, 0, 0, 0},     {512, 0, 300, 0},     {0, 448, 0, 260},
                                   {512, 0, 300, 0}, {512, 448, 300, 260}, {0, 448, 0, 260}};
    for (int f = 0; f < frames; ++f) {
        const std::uint64_t z = 1000 + std::uint64_t(f);
        for (const Corner& c : corners) {
            WriteRegister(0x03, std::uint64_t(c.u * 16) | std::uint64_t(c.v * 16) << 16);
            WriteRegister(0x05, std::uint64_t(c.x * 16) | std::uint64_t(c.y * 16) << 16 | z << 32);
        }
    }
    DrainQueue();
    WaitAll();
    const double seconds = double(host::perf_counter() - start) / 1e9;
    return seconds > 0 ? double(frames) * 512 * 448 / seconds / 1e6 : 0.0;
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
