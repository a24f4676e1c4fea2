// Target machines for the translated code: the code library's target, or the host for in-process code.
#pragma once

#include <llvm/Target/TargetMachine.h>

#include <memory>
#include <string>
#include <string_view>

namespace qor {

// Set explicitly: LLVM's default triple depends on how LLVM was built.
inline constexpr std::string_view code_library_triple = "x86_64-pc-linux-gnu";

// Registers the X86 target once per process; safe from any thread.
void init_native_target();

// A CPU name makes a machine for the code library (position-independent, optimising); an empty
// name detects the host, for code that runs in this process.
std::unique_ptr<llvm::TargetMachine> make_target_machine(const std::string &cpu);

} // namespace qor
