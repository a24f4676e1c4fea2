/*
 * Zeroes a whole context, then sets its one non-zero word.
 */
#include "native/base/guest_context.h"

#include <cstring>

namespace qor {

void reset_context(GuestContext& context) {
    std::memset(&context, 0, sizeof context);
    context.reserved_4 = 1;
}

} // namespace qor
