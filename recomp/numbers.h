// Numbers from the command line and from trace files, read as the console tool always has.
#pragma once

#include <cstdint>
#include <string_view>

namespace qor {

// An unsigned 32-bit number read from the start of the text like the C library's strtoul on a
// 32-bit unsigned long: leading blanks and a sign are taken, reading stops at the first non-digit,
// a negative number wraps. No digit fails with "invalid stoul argument", more than 32 bits with
// "stoul argument out of range".
std::uint32_t parse_u32_prefix(std::string_view text, int base, std::size_t* used = nullptr);

// The 64-bit companion of parse_u32_prefix, like strtoull: no digit fails with "invalid stoull
// argument", more than 64 bits with "stoull argument out of range".
std::uint64_t parse_u64_prefix(std::string_view text, int base, std::size_t* used = nullptr);

// A decimal count (trailing characters ignored); a failure names the word.
std::uint32_t parse_decimal_u32(std::string_view text);

// A hexadecimal address ("0x" prefix optional); any character after the number is refused.
std::uint32_t parse_hex_address(std::string_view text);

} // namespace qor
