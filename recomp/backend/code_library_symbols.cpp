#include "recomp/backend/code_library_symbols.h"

namespace qor {

void make_library_local(llvm::GlobalValue& symbol) {
    // A symbol of local linkage is local already; LLVM requires default visibility for it.
    if (!symbol.hasLocalLinkage())
        symbol.setVisibility(llvm::GlobalValue::HiddenVisibility);
    symbol.setDSOLocal(true);
}

void mark_generated_function(llvm::Function& function) {
    make_library_local(function);
    function.setDoesNotThrow();
    function.setUWTableKind(llvm::UWTableKind::Default);
    function.addFnAttr("probe-stack", "inline-asm");
}

} // namespace qor
