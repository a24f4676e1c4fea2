// The one exception type of the recompiler and the runtime, and the call that formats and throws it.
#pragma once

#include <fmt/format.h>

#include <stdexcept>
#include <string>

namespace qor {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// Formats the message with fmt's brace placeholders and throws it. Integers of every width,
// 8-bit ones included, print as numbers (fmt formats signed and unsigned char as integers).
template <typename... Args> [[noreturn]] void fail(fmt::format_string<Args...> format, Args&&... args) {
    throw Error(fmt::format(format, std::forward<Args>(args)...));
}

} // namespace qor
