#include "recomp/backend/target_machine.h"

#include "common/error.h"

#include <llvm/CodeGen/Passes.h>
#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Pass.h>
#include <llvm/PassRegistry.h>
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

namespace {

llvm::StringRef pass_argument(const llvm::Pass& pass) {
    const llvm::PassInfo* info = llvm::PassRegistry::getPassRegistry()->getPassInfo(pass.getPassID());
    return info ? info->getPassArgument() : llvm::StringRef();
}

// Passes the target's code generator passes on to another manager, with the light effort's two
// changes: the basic register allocator instead of the greedy one, and no machine scheduler before
// allocation. Together they take about a tenth off a translated module's code generation. The
// target puts a greedy allocator of its tile registers, followed by their configuration, before the
// main allocator; both go, as they do when a different allocator is chosen on LLVM's command line.
class LightCodeGeneration final : public llvm::legacy::PassManagerBase {
public:
    explicit LightCodeGeneration(llvm::legacy::PassManagerBase& passes) : passes_(passes) {}
    LightCodeGeneration(const LightCodeGeneration&) = delete;
    LightCodeGeneration& operator=(const LightCodeGeneration&) = delete;
    ~LightCodeGeneration() override { delete greedy_; }

    void add(llvm::Pass* pass) override {
        const llvm::StringRef argument = pass_argument(*pass);
        if (greedy_) {
            delete greedy_;
            greedy_ = nullptr;
            if (argument == "x86-tile-config") {
                delete pass;
                return;
            }
            passes_.add(llvm::createBasicRegisterAllocator());
        }
        if (argument == "greedy") {
            // Whether this one is the tile registers' allocator shows in the pass after it.
            greedy_ = pass;
            return;
        }
        if (argument == "machine-scheduler") {
            delete pass;
            return;
        }
        passes_.add(pass);
    }

private:
    llvm::legacy::PassManagerBase& passes_;
    llvm::Pass* greedy_ = nullptr;
};

} // namespace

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

void add_code_generation_passes(llvm::TargetMachine& machine, llvm::legacy::PassManagerBase& passes,
                                llvm::raw_pwrite_stream& out, CompileEffort effort) {
    bool failed = false;
    if (effort == CompileEffort::light) {
        LightCodeGeneration light(passes);
        failed = machine.addPassesToEmitFile(light, out, nullptr, llvm::CodeGenFileType::ObjectFile, true);
    } else {
        failed = machine.addPassesToEmitFile(passes, out, nullptr, llvm::CodeGenFileType::ObjectFile, true);
    }
    if (failed)
        fail("LLVM: the target cannot emit object code");
}

} // namespace qor
