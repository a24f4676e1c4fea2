#include "native/gs/primitives.h"

namespace gs {

// Primitives are not available in this build yet: vertices are taken and nothing is drawn.
std::uint64_t VertexKick(bool, std::uint64_t, bool) {
    return 0;
}

} // namespace gs
