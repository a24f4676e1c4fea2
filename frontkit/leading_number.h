// Numbers read the way the C library's string-to-integer conversions read them.
#pragma once

#include <cstdint>
#include <string_view>

namespace qor {

// Leading white space and a sign are allowed, reading stops at the first character that is not a
// digit, and no digits give 0. Values beyond 64 bits saturate.
std::int64_t leading_number_64(std::string_view text);

// The same, saturating at 32 bits.
std::int32_t leading_number(std::string_view text);

} // namespace qor
