#include "recomp/backend/float_clamp.h"

#include <llvm/IR/Dominators.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/InlineAsm.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/Operator.h>

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qor {

namespace {

constexpr llvm::StringLiteral clamp_name = "qor.clamp.f32";
constexpr std::uint32_t exponent_bits = 0x7F800000;
// Deeper chains of phis and copies than this are taken as not known finite.
constexpr unsigned depth_limit = 64;

bool is_clamp(const llvm::Value* value) {
    const auto* call = llvm::dyn_cast<llvm::CallInst>(value);
    return call && call->getCalledFunction() && call->getCalledFunction()->getName() == clamp_name;
}

// The translator's opaque copy of a value: an empty asm with the value as its tied operand.
bool is_opaque_copy(const llvm::Value* value) {
    const auto* call = llvm::dyn_cast<llvm::CallInst>(value);
    if (!call || call->arg_size() != 1 || call->getType() != call->getArgOperand(0)->getType())
        return false;
    const auto* code = llvm::dyn_cast<llvm::InlineAsm>(call->getCalledOperand());
    return code && code->getAsmString().empty();
}

// Whether a float, or the bits of one, is never an infinity or a NaN: constants by their bits,
// operations marked so, conversions from integers, clamps, and copies, phis and selects of such.
// Phis in a cycle are assumed finite while the cycle is walked; a walk that ends true holds for
// every value it met (each rule asks all of its inputs), and one that ends false would only be
// more so without the assumption, so both are kept.
class KnownFinite {
public:
    bool operator()(const llvm::Value* value) {
        met_.clear();
        walking_.clear();
        const bool finite = walk(value, 0);
        if (finite)
            for (const llvm::Value* each : met_)
                known_[each] = true;
        return finite;
    }

private:
    bool walk(const llvm::Value* value, unsigned depth) {
        if (auto it = known_.find(value); it != known_.end())
            return it->second;
        if (auto* bits = llvm::dyn_cast<llvm::ConstantInt>(value))
            return bits->getBitWidth() == 32 && (bits->getZExtValue() & exponent_bits) != exponent_bits;
        if (auto* number = llvm::dyn_cast<llvm::ConstantFP>(value))
            return number->getValueAPF().isFinite();
        const auto* instruction = llvm::dyn_cast<llvm::Instruction>(value);
        if (!instruction || depth > depth_limit)
            return false;
        if (!walking_.insert(value).second)
            return true;
        met_.push_back(value);
        const bool finite = rule(instruction, depth + 1);
        if (!finite)
            known_[value] = false;
        return finite;
    }

    bool rule(const llvm::Instruction* instruction, unsigned depth) {
        if (is_clamp(instruction) || llvm::isa<llvm::SIToFPInst, llvm::UIToFPInst>(instruction))
            return true;
        if (llvm::isa<llvm::FPMathOperator>(instruction) &&
            !llvm::isa<llvm::PHINode, llvm::SelectInst>(instruction) && instruction->hasNoNaNs() &&
            instruction->hasNoInfs())
            return true;
        if (llvm::isa<llvm::BitCastInst>(instruction) || is_opaque_copy(instruction))
            return walk(instruction->getOperand(0), depth);
        if (const auto* select = llvm::dyn_cast<llvm::SelectInst>(instruction))
            return walk(select->getTrueValue(), depth) && walk(select->getFalseValue(), depth);
        if (const auto* phi = llvm::dyn_cast<llvm::PHINode>(instruction)) {
            for (const llvm::Value* incoming : phi->incoming_values())
                if (!walk(incoming, depth))
                    return false;
            return true;
        }
        return false;
    }

    std::unordered_map<const llvm::Value*, bool> known_;
    std::unordered_set<const llvm::Value*> walking_;
    std::vector<const llvm::Value*> met_;
};

llvm::Value* as_float(llvm::IRBuilder<>& b, llvm::Value* value) {
    return value->getType()->isFloatTy() ? value : b.CreateBitCast(value, b.getFloatTy());
}

llvm::Value* as_bits(llvm::IRBuilder<>& b, llvm::Value* value) {
    return value->getType()->isIntegerTy(32) ? value : b.CreateBitCast(value, b.getInt32Ty());
}

// The phi below copies, if the value is one.
llvm::PHINode* phi_of(llvm::Value* value) {
    while (llvm::isa<llvm::BitCastInst>(value))
        value = llvm::cast<llvm::BitCastInst>(value)->getOperand(0);
    auto* phi = llvm::dyn_cast<llvm::PHINode>(value);
    return phi && (phi->getType()->isFloatTy() || phi->getType()->isIntegerTy(32)) ? phi : nullptr;
}

// Clamps of phis become phis of clamped values: an incoming value known finite comes in as it is,
// an incoming phi as its own clamped phi, and any other value is clamped on its edge. A loop-carried
// register is then clamped once on the way into the loop (at the entry or a re-entry place), not at
// every use in every pass.
class ClampMover {
public:
    ClampMover(llvm::Function& function, KnownFinite& finite, llvm::DominatorTree& dominators)
        : clamp_(float_clamp_function(*function.getParent())), finite_(finite) {
        // A value that reaches several edges (a word copied in at the entry reaches every re-entry
        // place's edge) is clamped once, where every edge it reaches is dominated.
        for (llvm::BasicBlock& block : function)
            for (llvm::PHINode& phi : block.phis())
                for (unsigned i = 0; i < phi.getNumIncomingValues(); ++i) {
                    llvm::BasicBlock* from = phi.getIncomingBlock(i);
                    auto [it, added] = clamp_place_.try_emplace(phi.getIncomingValue(i), from);
                    if (!added)
                        it->second = dominators.findNearestCommonDominator(it->second, from);
                }
    }

    llvm::Value* clamped(llvm::PHINode* phi) {
        if (auto it = clamped_.find(phi); it != clamped_.end())
            return it->second;
        // Every phi that the value's phis take a value from gets a clamped twin first, without
        // recursion (a large function's phis form long chains); then their incoming values.
        std::vector<llvm::PHINode*> web;
        auto twin = [&](llvm::PHINode* raw) {
            if (clamped_.contains(raw))
                return;
            llvm::IRBuilder<> top(raw->getParent(), raw->getParent()->begin());
            clamped_[raw] = top.CreatePHI(top.getFloatTy(), raw->getNumIncomingValues(), "clamped");
            web.push_back(raw);
        };
        twin(phi);
        for (std::size_t i = 0; i < web.size(); ++i)
            for (llvm::Value* incoming : web[i]->incoming_values())
                if (llvm::PHINode* inner = phi_of(incoming); inner && !finite_(incoming))
                    twin(inner);
        for (llvm::PHINode* raw : web) {
            auto* result = llvm::cast<llvm::PHINode>(clamped_[raw]);
            std::unordered_map<llvm::BasicBlock*, llvm::Value*> per_edge;
            for (unsigned i = 0; i < raw->getNumIncomingValues(); ++i) {
                llvm::BasicBlock* from = raw->getIncomingBlock(i);
                auto [it, added] = per_edge.try_emplace(from, nullptr);
                if (added)
                    it->second = clamp_at(raw->getIncomingValue(i), from->getTerminator());
                result->addIncoming(it->second, from);
            }
        }
        return clamped_[phi];
    }

private:
    llvm::Value* clamp_at(llvm::Value* value, llvm::Instruction* before) {
        llvm::IRBuilder<> b(before);
        if (finite_(value))
            return as_float(b, value);
        if (llvm::PHINode* phi = phi_of(value))
            return clamped_.at(phi);
        llvm::Value*& clamped = clamped_values_[value];
        if (!clamped) {
            llvm::IRBuilder<> at(clamp_place_.at(value)->getTerminator());
            clamped = at.CreateCall(clamp_, {as_bits(at, value)});
        }
        return clamped;
    }

    llvm::Function* clamp_;
    KnownFinite& finite_;
    std::unordered_map<llvm::PHINode*, llvm::Value*> clamped_;
    std::unordered_map<llvm::Value*, llvm::BasicBlock*> clamp_place_;
    std::unordered_map<llvm::Value*, llvm::Value*> clamped_values_;
};

// +infinity and positive NaNs become +Fmax, -infinity and negative NaNs -Fmax; every other pattern,
// denormals included, stays as it is. Tested as a float class: the value stays in a vector register.
void expand(llvm::CallInst* clamp) {
    llvm::IRBuilder<> b(clamp);
    llvm::Value* value = as_float(b, clamp->getArgOperand(0));
    llvm::Value* special = b.createIsFPClass(value, llvm::fcNan | llvm::fcInf);
    llvm::Value* largest =
        llvm::ConstantFP::get(b.getFloatTy(), llvm::APFloat::getLargest(llvm::APFloat::IEEEsingle()));
    clamp->replaceAllUsesWith(b.CreateSelect(special, b.CreateCopySign(largest, value), value));
    clamp->eraseFromParent();
}

} // namespace

llvm::Function* float_clamp_function(llvm::Module& module) {
    if (llvm::Function* existing = module.getFunction(clamp_name))
        return existing;
    llvm::LLVMContext& context = module.getContext();
    auto* type =
        llvm::FunctionType::get(llvm::Type::getFloatTy(context), {llvm::Type::getInt32Ty(context)}, false);
    llvm::Function* clamp = llvm::Function::Create(type, llvm::Function::ExternalLinkage, clamp_name, module);
    // Pure: calls may be merged, hoisted out of loops and dropped when unused, as the instructions
    // they stand for may.
    clamp->setDoesNotAccessMemory();
    clamp->setDoesNotThrow();
    clamp->setWillReturn();
    clamp->addFnAttr(llvm::Attribute::Speculatable);
    clamp->addFnAttr(llvm::Attribute::NoSync);
    return clamp;
}

llvm::PreservedAnalyses FloatClampPass::run(llvm::Function& function,
                                            llvm::FunctionAnalysisManager& analyses) {
    std::vector<llvm::CallInst*> clamps;
    for (llvm::BasicBlock& block : function)
        for (llvm::Instruction& instruction : block)
            if (is_clamp(&instruction))
                clamps.push_back(llvm::cast<llvm::CallInst>(&instruction));
    if (clamps.empty())
        return llvm::PreservedAnalyses::all();
    KnownFinite finite;
    ClampMover mover(function, finite, analyses.getResult<llvm::DominatorTreeAnalysis>(function));
    // Replaced clamps are erased only at the end: the walks remember values by address.
    std::vector<llvm::CallInst*> replaced;
    for (llvm::CallInst* clamp : clamps) {
        llvm::Value* bits = clamp->getArgOperand(0);
        llvm::Value* replacement = nullptr;
        llvm::IRBuilder<> b(clamp);
        if (finite(bits))
            replacement = as_float(b, bits);
        else if (llvm::PHINode* phi = phi_of(bits))
            replacement = mover.clamped(phi);
        if (replacement) {
            clamp->replaceAllUsesWith(replacement);
            replaced.push_back(clamp);
        }
    }
    for (llvm::CallInst* clamp : replaced)
        clamp->eraseFromParent();
    // The clamps left, and those the mover put on the edges.
    clamps.clear();
    for (llvm::BasicBlock& block : function)
        for (llvm::Instruction& instruction : block)
            if (is_clamp(&instruction))
                clamps.push_back(llvm::cast<llvm::CallInst>(&instruction));
    for (llvm::CallInst* clamp : clamps)
        expand(clamp);
    llvm::PreservedAnalyses kept;
    kept.preserveSet<llvm::CFGAnalyses>();
    return kept;
}

} // namespace qor
