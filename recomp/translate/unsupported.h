// The exception that marks code a translator cannot translate. It never leaves the translators: the
// EE translator drops the function and reports the reason, the VU1 translator drops the block.
#pragma once

#include <stdexcept>
#include <string>

namespace qor::detail {

class Unsupported : public std::runtime_error {
public:
    explicit Unsupported(const std::string& reason) : std::runtime_error(reason) {}
};

} // namespace qor::detail
