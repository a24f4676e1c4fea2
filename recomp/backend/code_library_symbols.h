// What every generated symbol of the code library looks like on this host.
#pragma once

#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalValue.h>

namespace qor {

// Hidden and dso-local, so the library exports nothing but the code table.
void make_library_local(llvm::GlobalValue &symbol);

// Library-local, nounwind, with unwind tables (debuggers and backtraces cross generated code)
// and inline stack probes.
void mark_generated_function(llvm::Function &function);

} // namespace qor
