// Modules shaped like translated code, for the back end's tests and benchmark.
#pragma once

#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qor::testing {

// A module in a context of its own, as the translators hand them to compile_modules.
struct SyntheticModule {
    std::unique_ptr<llvm::LLVMContext> context;
    std::unique_ptr<llvm::Module> module;
};

// The signature of generated code: context, guest RAM, scratchpad, callbacks.
using GeneratedFunction = void (*)(void *context, void *ram, void *scratchpad, void *callbacks);

// Word 0 of the context (the pc) after a synthetic function has run.
constexpr std::uint32_t pc_after(std::uint32_t address) {
    return address ^ 0xA5A5A5A5;
}

SyntheticModule make_empty_module(const std::string &name);

// Defines a generated function that runs `instructions` guest-like steps (register arithmetic,
// guest memory with a fast path and a callback slow path, forward branches and budget-charged
// loops) and then leaves pc_after(tag) in the pc word.
void define_synthetic_function(llvm::Module &module, const std::string &name, std::uint32_t tag,
                               unsigned instructions, std::uint32_t seed);

// A function that calls `callee` (declared if the module does not define it).
void define_calling_function(llvm::Module &module, const std::string &name, const std::string &callee);

// Breaks the module so that it does not verify.
void break_module(llvm::Module &module);

// Module-level assembly that the assembler refuses when the module is emitted.
void add_bad_assembly(llvm::Module &module);

// fn_{:08X} for each address, `instructions` steps each.
SyntheticModule make_function_module(const std::string &name, const std::vector<std::uint32_t> &addresses,
                                     unsigned instructions);

std::string fn_symbol(std::uint32_t address);

} // namespace qor::testing
