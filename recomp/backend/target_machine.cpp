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

std::unique_ptr<llvm::TargetMachine> make_target_machine(const std::string &cpu) {
    init_native_target();
    if (cpu.empty()) {
        auto builder = llvm::orc::JITTargetMachineBuilder::detectHost();
        if (!builder)
            fail("LLVM: {}: {}", "detecting the host CPU", llvm::toString(builder.takeError()));
        auto machine = builder->createTargetMachine();
        if (!machine)
            fail("LLVM: {}: {}", "creating the target machine", llvm::toString(machine.takeError()));
        return std::move(*machine);
    }
    const llvm::Triple triple(llvm::Triple::normalize(code_library_triple));
    std::string error;
    const llvm::Target *target = llvm::TargetRegistry::lookupTarget(triple, error);
    if (!target)
        fail("LLVM: no target for {}: {}", triple.str(), error);
    std::unique_ptr<llvm::TargetMachine> machine(
        target->createTargetMachine(triple, cpu, "", llvm::TargetOptions(), llvm::Reloc::PIC_, std::nullopt,
                                    llvm::CodeGenOptLevel::Aggressive, false));
    if (!machine)
        fail("LLVM: cannot create a target machine for CPU {}", cpu);
    return machine;
}

} // namespace qor
