// One line per measured text ("size style width" with the width in exact hexadecimal), so that two
// processes can be compared for the same widths.
#pragma once

#include <string>

namespace qor::testing {

std::string measurement_table();

} // namespace qor::testing
