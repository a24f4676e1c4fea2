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

// What every generated function of EE or VU1 code carries: the marks of this host's code library, the
// runtime's float mode, and a context (or VU1 state) that nothing else reaches while it runs.
void mark_translated_function(llvm::Function& function);

} // namespace qor
