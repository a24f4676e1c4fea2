#include "native/input/host_input.h"

#include <atomic>

namespace qor {

namespace {
std::atomic<std::int32_t> controller_layout{0};
} // namespace

// No host input is read yet.
void refresh_input() {}

void set_controller_layout_index(std::int32_t index) {
    controller_layout = index;
}

std::int32_t controller_layout_index() {
    return controller_layout.load();
}

} // namespace qor
