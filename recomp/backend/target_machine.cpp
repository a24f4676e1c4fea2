#include "recomp/backend/target_machine.h"

#include "common/error.h"

#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Support/Error.h>
#include <llvm/TargetParser/Triple.h>

#include <mutex>

extern "C" {
void LLVMInitializeX86TargetInfo();
void LLVMInitializeX86Target();
void LLVMInitializeX86TargetMC();
void LLVMInitializeX86AsmPrinter();
void LLVMInitializeX86AsmParser();
}

namespace qor {

void init_native_target() {
    static std::once_flag once;
    std::call_once(once, [] {
        LLVMInitializeX86TargetInfo();
        LLVMInitializeX86Target();
        LLVMInitializeX86TargetMC();
        LLVMInitializeX86AsmPrinter();
        LLVMInitializeX86AsmParser();
    });
}

std::unique_ptr<llvm::TargetMachine> make_target_machine(const std::string& cpu, CompileEffort effort) {
    init_native_target();
    // Only the cold effort selects instructions the fast way: its block-at-a-time selection keeps
    // every value that crosses a block in a register of its own and folds no load or compare into
    // its use, which costs the translated crcsort and float loops a sixth to a third of their speed.
    const bool fast_selection = effort == CompileEffort::cold;
    std::unique_ptr<llvm::TargetMachine> machine;
    if (cpu.empty()) {
        // The host's machine generates code at the default level for the light and full efforts.
        auto builder = llvm::orc::JITTargetMachineBuilder::detectHost();
        if (!builder)
            fail("LLVM: {}: {}", "detecting the host CPU", llvm::toString(builder.takeError()));
        if (effort == CompileEffort::cold)
            builder->setCodeGenOptLevel(llvm::CodeGenOptLevel::None);
        auto host = builder->createTargetMachine();
        if (!host)
            fail("LLVM: {}: {}", "creating the target machine", llvm::toString(host.takeError()));
        machine = std::move(*host);
        machine->setFastISel(fast_selection);
        return machine;
    }
    const llvm::Triple triple(llvm::Triple::normalize(code_library_triple));
    std::string error;
    const llvm::Target* target = llvm::TargetRegistry::lookupTarget(triple, error);
    if (!target)
        fail("LLVM: no target for {}: {}", triple.str(), error);
    llvm::TargetOptions options;
    // Fast selection falls back to the full selector for what it cannot do.
    options.EnableFastISel = fast_selection;
    const llvm::CodeGenOptLevel level = effort == CompileEffort::cold    ? llvm::CodeGenOptLevel::None
                                        : effort == CompileEffort::light ? llvm::CodeGenOptLevel::Default
                                                                         : llvm::CodeGenOptLevel::Aggressive;
    machine.reset(
        target->createTargetMachine(triple, cpu, "", options, llvm::Reloc::PIC_, std::nullopt, level, false));
    if (!machine)
        fail("LLVM: cannot create a target machine for CPU {}", cpu);
    return machine;
}

} // namespace qor
