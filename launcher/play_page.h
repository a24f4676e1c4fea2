// The Play page, job progress and the tip line.
#pragma once

#include <cstdint>

namespace qor {

enum PrepareStatus : std::int32_t {
    prepare_unknown = 0,
    prepare_checking = 1,
    prepare_prepared = 2,
    prepare_not_prepared = 3,
    prepare_again = 4
};

} // namespace qor
