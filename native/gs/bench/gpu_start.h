// The GPU benchmarks' start: a small hidden window with the presenter, which makes the GS context, and
// the renderer on; an error line and false when either is missing.
#pragma once

#include "host/window.h"
#include "native/gs/gpu/gpu.h"
#include "native/gs/present/presenter.h"

#include <cstdio>
#include <memory>
#include <string>

namespace gpu_bench {

inline bool start_renderer(const char* title, std::unique_ptr<host::Window>& window) {
    std::string error;
    window = host::Window::create({title, "", 0, 0, 64, 64, false, false, true}, &error);
    if (!window || !present::Init(*window, &error)) {
        std::fprintf(stderr, "no presenter: %s\n", error.c_str());
        return false;
    }
    gpu::SetEnabled(true);
    if (!gpu::Enabled()) {
        std::fprintf(stderr, "no GPU renderer: %s\n", gpu::FailureReason().c_str());
        return false;
    }
    return true;
}

} // namespace gpu_bench
