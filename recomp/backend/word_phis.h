// A guest register that 32-bit code carries from block to block reaches the IR as an i64 phi whose
// values are all sign extensions of words: the pass gives each such web of phis an i32 twin and
// leaves one sign extension below it, so that the 32-bit work on the register and its compares stay
// 32-bit and a loop carries one host register instead of the word and its 64-bit copy. Webs with any
// other value (a 64-bit result, a load of the context) are left as they are.
#pragma once

#include <llvm/IR/PassManager.h>

namespace qor {

class WordPhiPass : public llvm::PassInfoMixin<WordPhiPass> {
public:
    llvm::PreservedAnalyses run(llvm::Function& function, llvm::FunctionAnalysisManager& analyses);
};

// A guest address that a loop carries is an i32 phi, zero-extended wherever it is used as an offset
// into RAM: on x86-64 every such extension of a phi is a register copy, on every pass. This pass,
// the last before code generation (InstCombine would undo it), gives such a phi at the head of an
// inner loop an i64 twin whose values are the extensions of the phi's values, each right after the
// value is made, where the 32-bit operation that makes it has already cleared the upper half. Every
// other use of the phi takes the twin's low half.
class ZeroExtendedPhiPass : public llvm::PassInfoMixin<ZeroExtendedPhiPass> {
public:
    llvm::PreservedAnalyses run(llvm::Function& function, llvm::FunctionAnalysisManager& analyses);
};

} // namespace qor
