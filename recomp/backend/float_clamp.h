// The clamp of a float operand (infinities and NaNs become the largest finite value with their sign)
// reaches the pipeline as a call of a declaration, so that the pass below finds every clamp whatever
// the passes before it made of the instructions around it. The pass drops the clamps of values known
// finite, moves the clamps of loop-carried values out to the edges where an unknown value comes in,
// and turns each clamp left into its instructions. Every pipeline runs it.
#pragma once

#include <llvm/IR/Module.h>
#include <llvm/IR/PassManager.h>

namespace qor {

// float (i32 bits): the bits as a float, clamped. Declared in the module on first use.
llvm::Function* float_clamp_function(llvm::Module& module);

class FloatClampPass : public llvm::PassInfoMixin<FloatClampPass> {
public:
    llvm::PreservedAnalyses run(llvm::Function& function, llvm::FunctionAnalysisManager& analyses);
};

} // namespace qor
