#include "native/gs/frame.h"

namespace gs {

// No software frame is read out yet, so there is none to drop.
void DropSoftwareFrame() {}

} // namespace gs
