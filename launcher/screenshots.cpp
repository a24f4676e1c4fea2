#include "launcher/screenshots.h"

namespace qor {

void refresh_lists() {}

void stop_thumbnails() {}

} // namespace qor
