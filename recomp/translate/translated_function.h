// The outside of every generated EE function: its name, its signature and its attributes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace llvm {
class Function;
class Module;
} // namespace llvm

namespace qor {

// "fn_XXXXXXXX" for a guest function start (upper-case hexadecimal, eight digits).
std::string fn_name(std::uint32_t address);

// The function of that name in the module if it exists (unchanged), otherwise a new declaration with
// the signature of every translated function: no result; context, RAM, scratchpad and callbacks.
llvm::Function* declare_translated_function(llvm::Module& module, std::string_view name);

} // namespace qor
