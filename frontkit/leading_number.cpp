#include "frontkit/leading_number.h"

#include <algorithm>
#include <limits>

namespace qor {

std::int64_t leading_number_64(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // The magnitude saturates at 2^63, the largest that one of the two signs can take.
    constexpr std::uint64_t limit = std::uint64_t{1} << 63;
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - '0');
        value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    if (negative)
        return value == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(value);
    return static_cast<std::int64_t>(std::min(value, limit - 1));
}

std::int32_t leading_number(std::string_view text) {
    // Saturating at 64 bits and then at 32 gives what saturating at 32 bits gives.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(leading_number_64(text),
                                                              std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

} // namespace qor
