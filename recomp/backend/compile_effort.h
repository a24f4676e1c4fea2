// How hard LLVM works on translated code; a header of its own so that options can name it without
// LLVM's headers.
#pragma once

#include <cstdint>

namespace qor {

// How much work LLVM puts into a module. Translated code gets the light form, chosen by measurement
// (package_bench, the speed benches): a short IR pipeline (SROA, early CSE, InstCombine, SimplifyCFG,
// then LICM and InstCombine again) and LLVM's default code generator with its full instruction
// selection. The full form is LLVM's default O2 pipeline with aggressive code generation. The cold
// form, for the code that a hot list leaves out and the microcode's entry functions, keeps the light
// IR pipeline (its loop passes only in functions with loops) but generates code at LLVM's lowest
// level (fast instruction selection and register allocation, no machine-level optimisation): about a
// third of the light form's code-generation time, for slower code.
enum class CompileEffort : std::uint8_t { light, full, cold };

} // namespace qor
