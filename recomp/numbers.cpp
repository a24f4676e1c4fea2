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
    return 99;
}

enum class Read { ok, no_digit, too_large };

Read read_prefix(std::string_view text, int base, std::size_t* used, std::uint32_t& result) {
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (base == 16 && i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        i + 2 < text.size() && digit_value(text[i + 2]) < 16)
        i += 2;
    std::size_t start = i;
    std::uint64_t value = 0;
    bool overflow = false;
    while (i < text.size() && digit_value(text[i]) < base) {
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit_value(text[i]));
        if (value > 0xFFFFFFFFull) {
            overflow = true;
            value = 0xFFFFFFFFull;
        }
        ++i;
    }
    if (i == start)
        return Read::no_digit;
    if (overflow)
        return Read::too_large;
    if (used)
        *used = i;
    std::uint32_t v = static_cast<std::uint32_t>(value);
    result = negative ? static_cast<std::uint32_t>(0u - v) : v;
    return Read::ok;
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

std::uint32_t parse_decimal_u32(std::string_view text) {
    std::uint32_t value = 0;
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
    if (read != Read::ok || used != text.size())
        fail("'{}' is not a hexadecimal address", text);
    return value;
}

} // namespace qor
