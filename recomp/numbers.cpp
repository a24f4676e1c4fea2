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

} // namespace

std::uint32_t parse_u32_prefix(std::string_view text, int base, std::size_t* used) {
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
        throw Error("invalid stoul argument");
    if (overflow)
        throw Error("stoul argument out of range");
    if (used)
        *used = i;
    std::uint32_t v = static_cast<std::uint32_t>(value);
    return negative ? static_cast<std::uint32_t>(0u - v) : v;
}

std::uint32_t parse_decimal_u32(std::string_view text) {
    return parse_u32_prefix(text, 10);
}

std::uint32_t parse_hex_address(std::string_view text) {
    std::size_t used = 0;
    std::uint32_t value = parse_u32_prefix(text, 16, &used);
    if (used != text.size())
        fail("'{}' is not a hexadecimal address", text);
    return value;
}

} // namespace qor
