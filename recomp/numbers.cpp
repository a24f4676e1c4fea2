/*
 * Reads unsigned numbers from the start of a text through one shared scanner, read_prefix, which
 * reports its outcome as a Read value instead of throwing. The public functions turn that outcome
 * into their own error messages. Only parse_hex_address insists that the whole text was used.
 */
#include "recomp/numbers.h"

#include "common/error.h"

namespace qor {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    // Larger than any base up to 36, so any other character ends the number.
    return 99;
}

enum class Read { ok, no_digit, too_large };

// The number at the start of the text, up to max (a value of all ones in its width); a negative
// number wraps within that width.
Read read_prefix(std::string_view text, int base, std::size_t* used, std::uint64_t max,
                 std::uint64_t& result) {
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The prefix is skipped only when a hexadecimal digit follows it. Otherwise "0x" reads as the
    // number 0 and stops at the x.
    if (base == 16 && i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        i + 2 < text.size() && digit_value(text[i + 2]) < 16)
        i += 2;
    std::size_t start = i;
    std::uint64_t value = 0;
    bool overflow = false;
    const auto radix = static_cast<std::uint64_t>(base);
    while (i < text.size() && digit_value(text[i]) < base) {
        const auto digit = static_cast<std::uint64_t>(digit_value(text[i]));
        // Tests before multiplying, so value never wraps. With a 32-bit max in base 10, 429496729
        // may still take the digit 5, but 6 lowers the limit to 429496728 and counts as overflow.
        // The remaining digits are still consumed.
        if (overflow || value > (max - digit) / radix)
            overflow = true;
        else
            value = value * radix + digit;
        ++i;
    }
    // Blanks or a sign alone end here, with used and result left untouched.
    if (i == start)
        return Read::no_digit;
    if (overflow)
        return Read::too_large;
    if (used)
        *used = i;
    // The limit was checked on the magnitude, and the mask wraps the negation to the width: "-1"
    // gives 0xFFFFFFFF for 32 bits.
    result = negative ? (0u - value) & max : value;
    return Read::ok;
}

Read read_prefix(std::string_view text, int base, std::size_t* used, std::uint32_t& result) {
    // Starts at zero because the scanner leaves it alone on failure, so result is then 0.
    std::uint64_t value = 0;
    const Read read = read_prefix(text, base, used, 0xFFFFFFFFu, value);
    result = static_cast<std::uint32_t>(value);
    return read;
}

} // namespace

std::uint32_t parse_u32_prefix(std::string_view text, int base, std::size_t* used) {
    std::uint32_t value = 0;
    switch (read_prefix(text, base, used, value)) {
    case Read::no_digit:
        throw Error("invalid stoul argument");
    case Read::too_large:
        throw Error("stoul argument out of range");
    case Read::ok:
        break;
    }
    return value;
}

std::uint64_t parse_u64_prefix(std::string_view text, int base, std::size_t* used) {
    std::uint64_t value = 0;
    switch (read_prefix(text, base, used, ~std::uint64_t{0}, value)) {
    case Read::no_digit:
        throw Error("invalid stoull argument");
    case Read::too_large:
        throw Error("stoull argument out of range");
    case Read::ok:
        break;
    }
    return value;
}

std::uint32_t parse_decimal_u32(std::string_view text) {
    std::uint32_t value = 0;
    // Passing no used pointer drops the stopping position, so "12abc" gives 12.
    switch (read_prefix(text, 10, nullptr, value)) {
    case Read::no_digit:
        fail("'{}' is not a number", text);
    case Read::too_large:
        fail("'{}' is larger than 32 bits", text);
    case Read::ok:
        break;
    }
    return value;
}

std::uint32_t parse_hex_address(std::string_view text) {
    std::size_t used = 0;
    std::uint32_t value = 0;
    const Read read = read_prefix(text, 16, &used, value);
    if (read == Read::too_large)
        fail("'{}' is larger than 32 bits", text);
    // Comparing used with the length refuses "0x" alone, where only the 0 was read, and "12 " with
    // its trailing blank.
    if (read != Read::ok || used != text.size())
        fail("'{}' is not a hexadecimal address", text);
    return value;
}

} // namespace qor
