// The shipped programs' expected disc: always the compiled table.
#include "data/expected_disc.h"

namespace qor {

const ExpectedDisc& expected_disc() {
    return built_in_expected_disc();
}

} // namespace qor
