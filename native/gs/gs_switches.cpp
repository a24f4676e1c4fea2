/*
 * Copies the runtime's switch table into one static Switches on first use and answers later calls
 * from that copy. A later change in the table shows only after read_switches_again. Both test
 * calls assign in place, so references handed out earlier see the new values.
 */
#include "native/gs/gs_switches.h"

#include "native/base/switches.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace gs {

namespace {

Switches read_switches() {
    Switches s;
    s.readback_log = qor::switch_set(qor::Switch::readback_log);
    s.no_texture_cache = qor::switch_set(qor::Switch::no_texture_cache);
    s.no_gs = qor::switch_set(qor::Switch::no_gs);
    s.keep_depth_fog = qor::switch_set(qor::Switch::keep_depth_fog);
    // The mask keeps the page in 0 to 511, so 512 wraps to 0; unset stays -1.
    if (qor::switch_set(qor::Switch::force_fbp))
        s.force_fbp = int(qor::switch_value(qor::Switch::force_fbp).count & 0x1FF);
    const char* gpu = qor::switch_text(qor::Switch::gpu);
    s.gpu = gpu && (gpu[0] == '0' || gpu[0] == '1') ? gpu[0] - '0' : -1;
    // Set, it decides: 0 and below give 1, above 8 give 8.
    if (const char* scale = qor::switch_text(qor::Switch::gpu_scale)) {
        std::int64_t n = 1;
        const char* end = scale + std::strlen(scale);
        // Parsing stops at the first non-digit: "4x" gives 4, while "x4", "+4" or empty text is an
        // error and gives 1.
        const auto [stop, error] = std::from_chars(scale, end, n);
        // On overflow from_chars leaves n unwritten, so the sign picks the end of the range.
        if (error == std::errc::result_out_of_range)
            n = *scale == '-' ? 1 : 8;
        else if (error != std::errc{})
            n = 1;
        s.gpu_scale = int(std::clamp<std::int64_t>(n, 1, 8));
    }
    s.gdi = qor::switch_set(qor::Switch::gdi);
    if (const char* threads = qor::switch_text(qor::Switch::gs_threads)) {
        s.threads_set = true;
        s.threads = threads;
    }
    const char* async = qor::switch_text(qor::Switch::gs_async);
    // Unset or empty text leaves it on.
    s.async = !(async && async[0] == '0');
    if (qor::switch_set(qor::Switch::present_shot))
        s.present_shot = qor::switch_value(qor::Switch::present_shot).count;
    return s;
}

Switches& current() {
    static Switches values = read_switches();
    return values;
}

} // namespace

const Switches& switches() {
    return current();
}

namespace testing {

void set_switches(const Switches& values) {
    current() = values;
}

void read_switches_again() {
    current() = read_switches();
}

} // namespace testing

} // namespace gs
