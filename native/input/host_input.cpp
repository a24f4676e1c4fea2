#include "native/input/host_input.h"

namespace qor {

// No host input is read yet.
void refresh_input() {}

} // namespace qor
