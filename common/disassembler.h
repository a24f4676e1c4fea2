// One-line texts of R5900 instructions for the developer commands and the runtime's stop messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qor {

// The instruction word as it would execute at address (which matters only for branch targets).
std::string disassemble(std::uint32_t address, std::uint32_t word);

// The conventional name of a general-purpose register, number taken modulo 32.
std::string_view gpr_name(unsigned number);

} // namespace qor
