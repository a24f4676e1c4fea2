#include "recomp/translate/translated_function.h"

#include "recomp/backend/code_library_symbols.h"

#include <fmt/format.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>

namespace qor {

namespace {

enum Parameter : unsigned { context_param, ram_param, scratchpad_param, callbacks_param };

} // namespace

void mark_translated_function(llvm::Function& function) {
    mark_generated_function(function);
    // The runtime runs guest code with flush-to-zero and denormals-are-zero.
    function.addFnAttr("denormal-fp-math", "preserve-sign,preserve-sign");
    function.addFnAttr("denormal-fp-math-f32", "preserve-sign,preserve-sign");
    // The context belongs to the running guest thread (or VU1) alone.
    function.addParamAttr(context_param, llvm::Attribute::NoAlias);
}

std::string fn_name(std::uint32_t address) {
    return fmt::format("fn_{:08X}", address);
}

llvm::Function* declare_translated_function(llvm::Module& module, std::string_view name) {
    if (llvm::Function* existing = module.getFunction(llvm::StringRef(name.data(), name.size())))
        return existing;
    llvm::LLVMContext& context = module.getContext();
    llvm::Type* ptr = llvm::PointerType::getUnqual(context);
    auto* type = llvm::FunctionType::get(llvm::Type::getVoidTy(context), {ptr, ptr, ptr, ptr}, false);
    auto* function = llvm::Function::Create(type, llvm::GlobalValue::ExternalLinkage,
                                            llvm::StringRef(name.data(), name.size()), module);
    mark_translated_function(*function);
    // Nothing writes the callback table. Guest RAM and the scratchpad are not marked: a hardware write
    // (a DMA transfer) may change them behind the callback's back.
    function->addParamAttr(callbacks_param, llvm::Attribute::NoAlias);
    function->getArg(context_param)->setName("context");
    function->getArg(ram_param)->setName("ram");
    function->getArg(scratchpad_param)->setName("scratchpad");
    function->getArg(callbacks_param)->setName("callbacks");
    return function;
}

} // namespace qor
