// Target machines for the translated code: the code library's target, or the host for in-process code.
#pragma once

#include "recomp/backend/compile_effort.h"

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
// name detects the host, for code that runs in this process. The light effort generates code at the
// default level, the full one at the aggressive level and the cold one at the lowest, with fast
// instruction selection.
std::unique_ptr<llvm::TargetMachine> make_target_machine(const std::string& cpu,
                                                         CompileEffort effort = CompileEffort::full);

} // namespace qor
