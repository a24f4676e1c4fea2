/*
 * Turns the GS display registers into a finished picture and hands it to the presenter. DoPresent
 * reads the visible area, settles which renderer should be on, and first offers the frame to the
 * GPU renderer; when that is inactive or has no matching target, it reads the pixels out of GS
 * memory itself. The result is published in shown_frame, which frame_lock guards, while read_out
 * is a private buffer that is filled without the lock and then swapped in.
 */
#include "native/gs/frame.h"

#include "native/base/log.h"
#include "native/gs/gpu/gpu.h"
#include "native/gs/gs.h"
#include "native/gs/gs_switches.h"
#include "native/gs/jobs.h"
#include "native/gs/memory.h"
#include "native/gs/registers.h"
#include "native/gs/stats.h"
#include "native/gs/window.h"

#include <algorithm>
#include <atomic>

namespace gs {

std::mutex frame_lock;
ShownFrame shown_frame;

namespace {

// Swapped with the shown frame, so a read-out never holds the lock.
std::vector<std::uint32_t> read_out;

// The count has to stay below 32, since the mask is built by shifting a 32-bit one; the widest
// field read here has 12 bits.
std::uint32_t bits(std::uint64_t v, int first, int count) {
    return std::uint32_t(v >> first) & ((1u << count) - 1);
}

} // namespace

DisplayArea ReadDisplay(std::uint64_t pmode, std::uint64_t dispfb1, std::uint64_t display1,
                        std::uint64_t dispfb2, std::uint64_t display2) {
    DisplayArea a;
    std::uint64_t dispfb, display;
    // The first circuit wins when both are enabled, and DoPresent picks its dispfb by the same
    // test.
    if (pmode & 1) {
        dispfb = dispfb1, display = display1;
    } else if (pmode & 2) {
        dispfb = dispfb2, display = display2;
    } else {
        return a;
    }
    a.shown = true;
    a.fbp = bits(dispfb, 0, 9);
    a.fbw = bits(dispfb, 9, 6);
    a.psm = bits(dispfb, 15, 5);
    a.dbx = bits(dispfb, 32, 11);
    a.dby = bits(dispfb, 43, 11);
    const std::int32_t magh = std::int32_t(bits(display, 23, 4)), magv = std::int32_t(bits(display, 27, 2));
    const std::int32_t dw = std::int32_t(bits(display, 32, 12)), dh = std::int32_t(bits(display, 44, 11));
    // The size is in magnified units, so it is divided back: dw 2559 with magh 3 gives 2560 / 4 =
    // 640 pixels. The clamp keeps at least one pixel and bounds the read-out buffer.
    a.width = std::clamp((dw + 1) / (magh + 1), 1, 1024);
    a.height = std::clamp((dh + 1) / (magv + 1), 1, 1024);
    return a;
}

// Red moves from the low byte to bits 16 to 23 and the top byte stays 0: a 32-bit 0x332211 comes
// out as 0x112233.
std::uint32_t ReadOutPixel(std::uint32_t psm, std::uint32_t v) {
    std::uint32_t r, g, b;
    if (psm == psm_ct16 || psm == psm_ct16s) {
        r = (v & 0x1F) << 3;
        g = (v >> 2) & 0xF8;
        b = (v >> 7) & 0xF8;
    } else {
        r = v & 0xFF;
        g = (v >> 8) & 0xFF;
        b = (v >> 16) & 0xFF;
    }
    return b | g << 8 | r << 16;
}

void DoPresent() {
    if (!local_memory)
        return;
    StartWindow();
    const DisplayArea a = ReadDisplay(registers.pmode, registers.dispfb1, registers.display1,
                                      registers.dispfb2, registers.display2);
    if (!a.shown)
        return;
    const std::int32_t chosen = ChosenRenderer();
    const Switches& sw = switches();
    // A switch of 0 or 1 overrides the chosen renderer; a negative one leaves the decision to it.
    const bool wanted = sw.gpu >= 0 ? sw.gpu == 1 : chosen == 1;
    gpu::SetEnabled(wanted);
    gpu::SetScale(sw.gpu_scale ? sw.gpu_scale : ScaleSwitch());
    if (wanted && !gpu::Enabled())
        qor::log_once("gpu unavailable", "gpu: unavailable (%s); the software GS draws",
                      gpu::FailureReason().c_str());
    // If PresentTarget fails, control falls through to the software read-out below, so the frame
    // is still shown.
    if (gpu::Active()) {
        const bool ok = gpu::PresentTarget(registers.pmode & 1 ? registers.dispfb1 : registers.dispfb2, a.dbx,
                                           a.dby, std::uint32_t(a.width), std::uint32_t(a.height));
        {
            std::lock_guard lock(frame_lock);
            shown_frame.from_gpu = ok;
            if (ok)
                ++shown_frame.frames_handed;
        }
        if (ok) {
            std::atomic_ref(live_stats.frames_shown).fetch_add(1, std::memory_order_relaxed);
            FrameHanded();
            return;
        }
    }
    {
        ScopedTimer timer(live_stats.present_time);
        const std::uint32_t width = std::uint32_t(a.width), height = std::uint32_t(a.height);
        read_out.resize(std::size_t(width) * height);
        // MakeLayout takes a block address, hence the page times 32 in the next line.
        const std::uint32_t page = sw.force_fbp >= 0 ? std::uint32_t(sw.force_fbp) : a.fbp;
        const Layout layout = MakeLayout(a.psm, page * 32, a.fbw);
        // The bounds are inclusive. Jobs still drawing into this rectangle must end before the
        // rows are read.
        WaitRect(layout, std::int32_t(a.dbx), std::int32_t(a.dbx + width - 1), std::int32_t(a.dby),
                 std::int32_t(a.dby + height - 1), wait_display);
        std::uint32_t* out = read_out.data();
        // The last row is inclusive as well. Each row writes its own slice of the buffer, so the
        // workers need no lock between them.
        ParallelFor(0, std::int32_t(height) - 1, [&](int y) {
            for (std::uint32_t x = 0; x < width; ++x)
                out[std::size_t(y) * width + x] =
                    ReadOutPixel(a.psm, read_pixel(layout, a.dbx + x, a.dby + std::uint32_t(y)));
        });
    }
    {
        std::lock_guard lock(frame_lock);
        // The swap gives the previous frame's storage back to read_out, which the next call
        // resizes and overwrites completely.
        shown_frame.pixels.swap(read_out);
        shown_frame.width = a.width;
        shown_frame.height = a.height;
        shown_frame.from_gpu = false;
        ++shown_frame.frames_handed;
    }
    std::atomic_ref(live_stats.frames_shown).fetch_add(1, std::memory_order_relaxed);
    FrameHanded();
}

void RequestPresentDump(const std::string& path) {
    if (front_doors) [[unlikely]]
        return front_doors->RequestPresentDump(path);
    std::lock_guard lock(frame_lock);
    shown_frame.dump_path = path;
}

void DropSoftwareFrame() {
    std::lock_guard lock(frame_lock);
    // Pixels and size are cleared under one lock, so a reader never sees a size without the pixels
    // for it.
    shown_frame.pixels.clear();
    shown_frame.width = shown_frame.height = 0;
}

} // namespace gs
