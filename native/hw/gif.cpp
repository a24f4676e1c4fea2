#include "native/hw/gif.h"

namespace qor {

// No GIF packet is parsed yet, so every count stays 0.
GifStats gif_stats;
GsRegisterWrites gs_register_writes;

} // namespace qor
