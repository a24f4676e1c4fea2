/*
 * Changes the width of integer phis so that fewer 32-to-64-bit extensions and register copies
 * remain. One pass narrows groups of connected i64 phis whose outside inputs are all sign-extended
 * words; the other widens i32 phis at inner loop heads that are zero-extended to i64. Both first
 * create an empty twin for each phi, then fill in the inputs, redirect the uses and only then
 * erase the old phis. That order matters because phis can feed one another in cycles.
 */
#include "recomp/backend/word_phis.h"

#include <llvm/Analysis/LoopInfo.h>
#include <llvm/IR/Constants.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Instructions.h>

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qor {

namespace {

// The word whose sign extension the value is, or null.
llvm::Value* word_of(llvm::Value* value, llvm::IRBuilder<>& builder) {
    // Constants count when they fit a signed word: 2147483647 and -1 do, 4294967296 does not.
    if (auto* constant = llvm::dyn_cast<llvm::ConstantInt>(value)) {
        const std::int64_t wide = constant->getSExtValue();
        if (wide < INT32_MIN || wide > INT32_MAX)
            return nullptr;
        return builder.getInt32(static_cast<std::uint32_t>(wide));
    }
    // The extension of an undefined word is one of the values an undefined doubleword may take.
    if (llvm::isa<llvm::PoisonValue>(value))
        return llvm::PoisonValue::get(builder.getInt32Ty());
    if (llvm::isa<llvm::UndefValue>(value))
        return llvm::UndefValue::get(builder.getInt32Ty());
    // Only an extension from exactly 32 bits counts; one from i16 is refused.
    auto* extension = llvm::dyn_cast<llvm::SExtInst>(value);
    return extension && extension->getSrcTy()->isIntegerTy(32) ? extension->getOperand(0) : nullptr;
}

// The phis reachable from the first through phi values, or empty where some other value in the web
// is no sign-extended word. A web left as it is stays in failed, so that a web reaching it fails too.
std::vector<llvm::PHINode*> word_web(llvm::PHINode* first, std::unordered_set<llvm::PHINode*>& failed,
                                     llvm::IRBuilder<>& builder) {
    // The vector is both result and work list. It grows during the walk, so it is indexed, as
    // push_back would invalidate iterators.
    std::vector<llvm::PHINode*> web{first};
    std::unordered_set<llvm::PHINode*> in_web{first};
    bool words = true;
    for (std::size_t i = 0; i < web.size(); ++i) {
        for (llvm::Value* value : web[i]->incoming_values()) {
            if (auto* phi = llvm::dyn_cast<llvm::PHINode>(value)) {
                // A failed phi decides the result at once and is not walked again, since what it
                // reaches has failed already.
                if (failed.contains(phi))
                    words = false;
                else if (in_web.insert(phi).second)
                    web.push_back(phi);
            } else if (words && !word_of(value, builder)) {
                // The walk goes on after a failure, so that the rest of the web is found and
                // marked as failed too.
                words = false;
            }
        }
    }
    if (!words) {
        failed.insert(web.begin(), web.end());
        web.clear();
    }
    return web;
}

} // namespace

// Starts a web from each i64 phi not yet handled. Once a web is narrowed, phis elsewhere that read
// it see a sign extension of an i32 instead of a phi, so their own webs can still qualify.
llvm::PreservedAnalyses WordPhiPass::run(llvm::Function& function, llvm::FunctionAnalysisManager&) {
    llvm::IRBuilder<> builder(function.getContext());
    // Collected before any change, because the rewriting below adds and erases phis in the blocks
    // being walked.
    std::vector<llvm::PHINode*> wide;
    for (llvm::BasicBlock& block : function)
        for (llvm::PHINode& phi : block.phis())
            if (phi.getType()->isIntegerTy(64))
                wide.push_back(&phi);
    std::unordered_set<llvm::PHINode*> failed;
    std::unordered_set<llvm::PHINode*> narrowed;
    bool changed = false;
    for (llvm::PHINode* first : wide) {
        // A narrowed phi has been erased by now; its pointer is only compared here and must not be
        // dereferenced.
        if (failed.contains(first) || narrowed.contains(first))
            continue;
        const std::vector<llvm::PHINode*> web = word_web(first, failed, builder);
        if (web.empty())
            continue;
        std::unordered_map<llvm::PHINode*, llvm::PHINode*> twins;
        for (llvm::PHINode* phi : web) {
            // Placing the twin at the old phi keeps it among the phis, which must come first in a
            // block.
            builder.SetInsertPoint(phi);
            twins[phi] = builder.CreatePHI(builder.getInt32Ty(), phi->getNumIncomingValues(), phi->getName());
        }
        for (llvm::PHINode* phi : web) {
            llvm::PHINode* twin = twins.at(phi);
            for (unsigned i = 0; i < phi->getNumIncomingValues(); ++i) {
                llvm::Value* value = phi->getIncomingValue(i);
                auto* inner = llvm::dyn_cast<llvm::PHINode>(value);
                // Neither lookup can fail: word_web has put every phi input into the web and found
                // a word for every other input. For an input sext i32 %add, the twin takes %add
                // itself.
                twin->addIncoming(inner ? twins.at(inner) : word_of(value, builder),
                                  phi->getIncomingBlock(i));
            }
        }
        for (llvm::PHINode* phi : web) {
            // The extension must follow all phis of the block. Replacing the uses also rewrites
            // the old phis that read one another, so none has a user left when the next loop
            // erases it.
            builder.SetInsertPoint(phi->getParent(), phi->getParent()->getFirstInsertionPt());
            phi->replaceAllUsesWith(builder.CreateSExt(twins.at(phi), builder.getInt64Ty()));
        }
        for (llvm::PHINode* phi : web) {
            narrowed.insert(phi);
            phi->eraseFromParent();
        }
        changed = true;
    }
    return changed ? llvm::PreservedAnalyses::none() : llvm::PreservedAnalyses::all();
}

// The analysis manager must have LoopAnalysis registered, since its result is requested here.
llvm::PreservedAnalyses ZeroExtendedPhiPass::run(llvm::Function& function,
                                                 llvm::FunctionAnalysisManager& analyses) {
    auto is_wide_extension = [](const llvm::User* user) {
        return llvm::isa<llvm::ZExtInst>(user) && user->getType()->isIntegerTy(64);
    };
    std::vector<llvm::PHINode*> extended;
    // Only at the heads of inner loops: in a whole function the wider phis cost more registers than
    // the copies they save.
    const llvm::LoopInfo& loops = analyses.getResult<llvm::LoopAnalysis>(function);
    for (llvm::BasicBlock& block : function) {
        const llvm::Loop* loop = loops.getLoopFor(&block);
        // A block inside a loop that is not its header, or a header with loops nested in it, is
        // passed over.
        if (!loop || loop->getHeader() != &block || !loop->isInnermost())
            continue;
        for (llvm::PHINode& phi : block.phis())
            if (phi.getType()->isIntegerTy(32) &&
                std::any_of(phi.user_begin(), phi.user_end(), is_wide_extension) &&
                // A value that a terminator makes (an invoke's) has no place for its extension after it.
                std::none_of(phi.op_begin(), phi.op_end(), [](const llvm::Use& value) {
                    auto* instruction = llvm::dyn_cast<llvm::Instruction>(value.get());
                    return instruction && instruction->isTerminator();
                }))
                extended.push_back(&phi);
    }
    // Nothing has been touched up to here, so cached analyses stay valid.
    if (extended.empty())
        return llvm::PreservedAnalyses::all();
    llvm::IRBuilder<> builder(function.getContext());
    std::unordered_map<llvm::PHINode*, llvm::PHINode*> twins;
    // Twins for all chosen phis come first, since phis of one loop head may take each other as
    // inputs.
    for (llvm::PHINode* phi : extended) {
        builder.SetInsertPoint(phi);
        twins[phi] =
            builder.CreatePHI(builder.getInt64Ty(), phi->getNumIncomingValues(), phi->getName() + ".wide");
    }
    // One extension per value, made where the value is (or at the end of the incoming block for an
    // argument or an undefined value; a constant is extended as it stands).
    std::unordered_map<llvm::Value*, llvm::Value*> wide_values;
    // Extending the finished word keeps 32-bit wraparound: 0xFFFFFFFF + 1 gives word 0 and so a
    // wide 0, where a 64-bit add would give 0x100000000.
    auto wide_of = [&](llvm::Value* value, llvm::BasicBlock* from) -> llvm::Value* {
        if (auto* phi = llvm::dyn_cast<llvm::PHINode>(value); phi && twins.contains(phi))
            return twins.at(phi);
        // Zero-extended, unlike in the other pass: i32 -1 becomes 4294967295.
        if (auto* constant = llvm::dyn_cast<llvm::ConstantInt>(value))
            return builder.getInt64(constant->getZExtValue());
        auto* instruction = llvm::dyn_cast<llvm::Instruction>(value);
        // Not cached, since an extension placed in one incoming block need not dominate another.
        if (instruction == nullptr) {
            builder.SetInsertPoint(from->getTerminator());
            return builder.CreateZExt(value, builder.getInt64Ty());
        }
        // Phis that share an input share its extension, which sits beside the definition and so
        // dominates wherever the value itself does.
        if (auto it = wide_values.find(value); it != wide_values.end())
            return it->second;
        // A phi that is not widened may be followed by further phis, so its extension goes below
        // them all. For other instructions a next one exists, because phis fed by terminators were
        // not collected.
        if (llvm::isa<llvm::PHINode>(instruction))
            builder.SetInsertPoint(instruction->getParent(), instruction->getParent()->getFirstInsertionPt());
        else
            builder.SetInsertPoint(instruction->getNextNode());
        llvm::Value* wide = builder.CreateZExt(value, builder.getInt64Ty());
        wide_values.emplace(value, wide);
        return wide;
    };
    for (llvm::PHINode* phi : extended) {
        llvm::PHINode* twin = twins.at(phi);
        for (unsigned i = 0; i < phi->getNumIncomingValues(); ++i)
            twin->addIncoming(wide_of(phi->getIncomingValue(i), phi->getIncomingBlock(i)),
                              phi->getIncomingBlock(i));
    }
    for (llvm::PHINode* phi : extended) {
        llvm::PHINode* twin = twins.at(phi);
        // Erasing a user changes the use list being walked, so the iterator has to advance
        // beforehand.
        for (llvm::User* user : llvm::make_early_inc_range(phi->users()))
            if (is_wide_extension(user)) {
                auto* extension = llvm::cast<llvm::Instruction>(user);
                extension->replaceAllUsesWith(twin);
                extension->eraseFromParent();
            }
        // Remaining users, such as the add that steps the address, still need an i32 and share one
        // truncation of the twin.
        if (!phi->use_empty()) {
            builder.SetInsertPoint(phi->getParent(), phi->getParent()->getFirstInsertionPt());
            phi->replaceAllUsesWith(builder.CreateTrunc(twin, builder.getInt32Ty()));
        }
    }
    // Erased last, when no old phi is read by another any more.
    for (llvm::PHINode* phi : extended)
        phi->eraseFromParent();
    return llvm::PreservedAnalyses::none();
}

} // namespace qor
