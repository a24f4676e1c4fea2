// How LLVM's own failures reach the user: an "error: " line and exit code 3, like every other failure.
#pragma once

#include <string_view>

namespace qor {

// Installs LLVM's fatal-error and out-of-memory handlers; called once at program start.
void install_llvm_error_handlers();

// Writes diagnostics of one module to standard error in one piece, so the texts of modules
// compiled at the same time never interleave.
void write_diagnostics(std::string_view text);

} // namespace qor
