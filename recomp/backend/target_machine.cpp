#include "recomp/backend/target_machine.h"

#include "common/error.h"

#include <llvm/Analysis/CFG.h>
#include <llvm/CodeGen/MachineFunction.h>
#include <llvm/CodeGen/MachineRegisterInfo.h>
#include <llvm/CodeGen/Passes.h>
#include <llvm/CodeGen/RegAllocCommon.h>
#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/OptBisect.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Pass.h>
#include <llvm/PassRegistry.h>
#include <llvm/Support/Error.h>
#include <llvm/TargetParser/Triple.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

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

// Functions of this many IR instructions or more without a loop get the cheaper code generation
// below; the smaller ones, such as a step of a state machine called from a loop, keep LLVM's.
constexpr unsigned cheap_function_size = 500;

bool has_loop(const llvm::Function& function) {
    llvm::SmallVector<std::pair<const llvm::BasicBlock*, const llvm::BasicBlock*>, 8> back_edges;
    if (!function.empty())
        llvm::FindFunctionBackedges(function, back_edges);
    return !back_edges.empty();
}

bool cheap(const llvm::Function& function) {
    return function.getInstructionCount() >= cheap_function_size && !has_loop(function);
}

// Lets an allocator take the registers of the functions with loops, or of those without. The
// answer is kept for the function asked about last: an allocator asks once per virtual register.
llvm::RegAllocFilterFunc functions_with_loops(bool loops) {
    struct Last {
        const llvm::Function* function = nullptr;
        bool loops = false;
    };
    auto last = std::make_shared<Last>();
    return [last, loops](const llvm::TargetRegisterInfo&, const llvm::MachineRegisterInfo& registers,
                         llvm::Register) {
        const llvm::Function& function = registers.getMF().getFunction();
        if (last->function != &function) {
            last->function = &function;
            last->loops = !cheap(function);
        }
        return last->loops == loops;
    };
}

// Skips the machine scheduler before allocation and the block placement in the functions without a
// loop; the loops' code needs both (the scheduler off everywhere cost intmark a sixth of its speed).
class LoopFreeGate final : public llvm::OptPassGate {
public:
    explicit LoopFreeGate(const llvm::Module& module) {
        for (const llvm::Function& function : module)
            if (!function.isDeclaration() && cheap(function))
                loop_free_.insert(("function (" + function.getName() + ")").str());
    }

    bool isEnabled() const override { return true; }

    bool shouldRunPass(llvm::StringRef pass, llvm::StringRef unit) const override {
        // The pass comes by its command-line name.
        if (pass != "machine-scheduler" && pass != "block-placement")
            return true;
        return !loop_free_.contains(unit.str());
    }

private:
    std::unordered_set<std::string> loop_free_;
};

// Passes the target's code generator passes on to another manager, with the light effort's change:
// functions without a loop get the basic register allocator, which takes less than half the greedy
// one's time there; functions with loops keep the greedy one, whose code the translated loops need
// (the basic allocator everywhere cost crcsort and intmark a sixth to a fifth of their speed). The
// target puts a greedy allocator of its tile registers, followed by their configuration, before the
// main allocator; translated code has no tile registers, and both go, as they do when a different
// allocator is chosen on LLVM's command line.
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
            passes_.add(llvm::createGreedyRegisterAllocator(functions_with_loops(true)));
            passes_.add(llvm::createBasicRegisterAllocator(functions_with_loops(false)));
        }
        if (argument == "greedy") {
            // Whether this one is the tile registers' allocator shows in the pass after it.
            greedy_ = pass;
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

void generate_code(llvm::TargetMachine& machine, llvm::Module& module, llvm::raw_pwrite_stream& out,
                   CompileEffort effort) {
    llvm::legacy::PassManager passes;
    add_code_generation_passes(machine, passes, out, effort);
    if (effort != CompileEffort::light) {
        passes.run(module);
        return;
    }
    // The gate belongs to the module's context, so other threads' compiles do not see it.
    struct Installed {
        llvm::LLVMContext& context;
        LoopFreeGate gate;
        Installed(llvm::Module& module) : context(module.getContext()), gate(module) {
            context.setOptPassGate(gate);
        }
        ~Installed() { context.setOptPassGate(llvm::getGlobalPassGate()); }
    } installed(module);
    passes.run(module);
}

} // namespace qor
