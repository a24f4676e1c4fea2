#include "native/gs/clut.h"

namespace gs {

namespace {
std::uint64_t loads = 0;
} // namespace

// The CLUT buffer is not available in this build yet: a load is counted and reads nothing.
void LoadClut(std::uint64_t) {
    ++loads;
}

namespace testing {

std::uint64_t clut_load_count() {
    return loads;
}

void reset_clut() {
    loads = 0;
}

} // namespace testing

} // namespace gs
