// Translating single functions through the test bench: the entry switch over re-entry places, table
// targets that are starts or re-entry places, the counted stops and the pc they leave, rejected
// functions, and the entry trace.
#include "recomp/translate/tests/guest_bench.h"

#include "common/abi/ee_coverage.h"
#include "recomp/backend/in_process_code.h"
#include "recomp/translate/ee/function_translator.h"
#include "recomp/translate/ops/ops.h"
#include "recomp/translate/translated_function.h"

#include "recomp/backend/target_machine.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <llvm/Analysis/LoopInfo.h>
#include <llvm/IR/Dominators.h>
#include <llvm/IR/InstIterator.h>
#include <llvm/IR/Instructions.h>
#include <llvm/IR/IntrinsicInst.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>

namespace qor {
namespace {

using bench::GuestMachine;
using bench::RunEnd;
using bench::translate_snippet;
using bench::TranslatedProgram;
using bench::TranslateOptions;

constexpr std::uint32_t base = 0x00100000;

// mtc0 words are the probes of these tests: the bench records every one that runs, in order.
const char* const reentry_program = R"(
    mtc0 $0, $1           # 00
    bc0t target           # 04  stops: the translator has no COP0 condition
    mtc0 $0, $2           # 08
    mtc0 $0, $3           # 0C  after a delay slot: re-entry place
target:
    mtc0 $0, $4           # 10  branch target: re-entry place
    syscall               # 14
    mtc0 $0, $5           # 18  after a syscall: re-entry place
    tlbwi                 # 1C
    mtc0 $0, $6           # 20
    jr $31                # 24
    mtc0 $0, $7           # 28
)";

std::vector<std::uint32_t> words_at(const TranslatedProgram& program,
                                    std::initializer_list<std::uint32_t> offsets) {
    std::vector<std::uint32_t> words;
    for (std::uint32_t offset : offsets)
        words.push_back(program.program.read_u32(base + offset));
    return words;
}

TEST(FunctionTranslatorTest, EntrySwitchResumesAtEveryReentryPlace) {
    auto program = translate_snippet(reentry_program);
    ASSERT_TRUE(program->rejected.empty());
    EXPECT_EQ(program->translator->reentry_places(),
              (std::map<std::uint32_t, std::uint32_t>{
                  {base + 0x0C, base}, {base + 0x10, base}, {base + 0x18, base}}));
    bench::CodeLookup code = program->jit();

    struct Entry {
        std::uint32_t pc;
        std::vector<std::uint32_t> runs; // offsets of the mtc0 words that run
        RunEnd end;
        std::uint32_t end_pc;
    };
    const Entry entries[] = {
        {0x00, {0x00}, RunEnd::no_code, 0x04},
        {0x0C, {0x0C, 0x10}, RunEnd::syscall, 0x14},
        {0x10, {0x10}, RunEnd::syscall, 0x14},
        {0x18, {0x18}, RunEnd::no_code, 0x1C},
    };
    for (const Entry& entry : entries) {
        SCOPED_TRACE(fmt::format("entered at {:08X}", base + entry.pc));
        GuestMachine machine;
        machine.load(program->program);
        bench::RunResult result = machine.run(base + entry.pc, code);
        EXPECT_EQ(result.end, entry.end);
        EXPECT_EQ(result.pc, base + entry.end_pc);
        EXPECT_EQ(result.calls, 1u);
        std::vector<std::uint32_t> expected;
        for (std::uint32_t offset : entry.runs)
            expected.push_back(program->program.read_u32(base + offset));
        EXPECT_EQ(machine.cop0_log, expected);
    }

    // Any other pc runs the function from its start.
    GuestMachine machine;
    machine.set_pc(base + 0x20);
    machine.call(code.find(base));
    EXPECT_EQ(machine.cop0_log, words_at(*program, {0x00}));
    EXPECT_EQ(machine.pc(), base + 0x04);
}

// Enough places for the entry switch to go over their rotated word offsets from the start: each
// place is still entered where it lies, and a pc between two places, or below the start, still runs
// the function from its start.
TEST(FunctionTranslatorTest, ManyReentryPlacesAreEachEnteredWhereTheyLie) {
    auto program = translate_snippet(R"(
        mtc0 $0, $1           # 00
        syscall               # 04
        mtc0 $0, $2           # 08  after a syscall: re-entry place, as are the three below
        syscall               # 0C
        mtc0 $0, $3           # 10
        syscall               # 14
        mtc0 $0, $4           # 18
        syscall               # 1C
        mtc0 $0, $5           # 20
        jr $31                # 24
        nop                   # 28
    )");
    ASSERT_TRUE(program->rejected.empty());
    ASSERT_EQ(program->translator->reentry_places().size(), 4u);
    bench::CodeLookup code = program->jit();

    struct Entry {
        std::uint32_t pc;   // the context's pc on the call of the function
        std::uint32_t runs; // offset of the one mtc0 word that runs before the next syscall
    };
    const Entry entries[] = {
        {base + 0x08, 0x08}, {base + 0x10, 0x10}, {base + 0x18, 0x18}, {base + 0x20, 0x20}, {base, 0x00},
        {base + 0x12, 0x00}, {base + 0x1B, 0x00}, {base - 4, 0x00},    {base + 0x40, 0x00},
    };
    for (const Entry& entry : entries) {
        SCOPED_TRACE(fmt::format("pc {:08X}", entry.pc));
        GuestMachine machine;
        machine.load(program->program);
        machine.set_pc(entry.pc);
        machine.call(code.find(base));
        EXPECT_EQ(machine.cop0_log, words_at(*program, {entry.runs}));
    }
}

// Two switches, each case leaving its number in $2 and returning: one whose table address GCC-style
// code keeps in a stack slot across a call, and one whose table address comes from memory, which the
// switch analysis cannot follow. Case u1 sits right after a return, so it starts a function of its own,
// and u2 follows it in straight-line code: nothing inside that function leads to u2.
const char* const table_program = R"(
        addiu $29, $29, -32
        sw $31, 28($29)
        lui $3, %hi(stack_table)
        addiu $3, $3, %lo(stack_table)
        sw $3, 20($29)
        jal elsewhere
        nop
        .rept 30
        addiu $8, $8, 1
        .endr
        sltiu $1, $5, 4
        beq $1, $0, done
        lw $4, 20($29)
        sll $5, $5, 2
        addu $5, $4, $5
        lw $5, 0($5)
        jr $5
        nop
s0:     b done
        addiu $2, $0, 10
s1:     b done
        addiu $2, $0, 11
s2:     addiu $2, $0, 12
s3:     addiu $2, $2, 1
done:   lw $31, 28($29)
        jr $31
        addiu $29, $29, 32
elsewhere:
        jr $31
        nop
unrecognised:
        lui $1, %hi(table_pointer)
        lw $1, %lo(table_pointer)($1)
        sll $5, $5, 2
        addu $1, $1, $5
        lw $5, 0($1)
        jr $5
        nop
u0:     jr $31
        addiu $2, $0, 20
u1:     addiu $2, $0, 21
u2:     jr $31
        addiu $2, $2, 1
        .data
stack_table:
        .word s0, s1, s2, s3
other_table:
        .word u0, u1, u2
table_pointer:
        .word other_table
)";

// Every code address that data holds inside a function is its start or one of its re-entry places,
// whether or not its switch was recognised, so every computed jump through the tables finds code.
TEST(FunctionTranslatorTest, EveryTableTargetIsAStartOrAReentryPlace) {
    auto program = translate_snippet(table_program);
    ASSERT_TRUE(program->rejected.empty());
    ASSERT_EQ(program->code_map.switch_tables.size(), 1u) << "the stack-slot switch is recognised";
    const std::uint32_t stack_table = 0x00200000, other_table = stack_table + 16;
    const std::uint32_t unrecognised = program->code_map.unresolved_jumps.at(0) - 20;
    const std::set<std::uint32_t>& starts = program->translator->translated_functions();
    const std::map<std::uint32_t, std::uint32_t>& places = program->translator->reentry_places();
    bench::CodeLookup code = program->jit();

    struct Case {
        std::uint32_t table;
        std::uint32_t function;
        std::uint32_t index;
        std::uint64_t result;
    };
    const Case cases[] = {
        {stack_table, base, 0, 10},         {stack_table, base, 1, 11},
        {stack_table, base, 2, 13},         {stack_table, base, 3, 1},
        {other_table, unrecognised, 0, 20}, {other_table, unrecognised, 1, 22},
        {other_table, unrecognised, 2, 1},
    };
    for (const Case& c : cases) {
        const std::uint32_t target = program->program.read_u32(c.table + 4 * c.index);
        SCOPED_TRACE(fmt::format("case {} at {:08X}", c.index, target));
        EXPECT_TRUE(starts.contains(target) || places.contains(target));
        GuestMachine machine;
        machine.load(program->program);
        machine.set_gpr(29, 0x01F00000);
        machine.set_gpr(31, 0x00180000); // no code there
        machine.set_gpr(5, c.index);
        machine.set_gpr(2, 0);
        bench::RunResult result = machine.run(c.function, code);
        EXPECT_EQ(result.pc, 0x00180000u);
        EXPECT_EQ(machine.gpr(2), c.result);
    }
}

TEST(FunctionTranslatorTest, StopsAreCountedByReason) {
    auto program = translate_snippet(reentry_program);
    EXPECT_EQ(program->translator->stop_reasons(), (StopReasons{{"bc0t", 1}, {"syscall", 1}, {"tlbwi", 1}}));
    EXPECT_EQ(program->translator->stats().stops, 3u);
    EXPECT_EQ(program->translator->stats().translated_instructions, 11u) << "every reached word counts";
}

TEST(FunctionTranslatorTest, TraceEntriesReportsTheStartOnEveryEntry) {
    TranslateOptions options;
    options.trace_entries = true;
    auto program = translate_snippet(reentry_program, options);
    bench::CodeLookup code = program->jit();
    for (std::uint32_t pc : {base, base + 0x0C}) {
        GuestMachine machine;
        machine.load(program->program);
        machine.run(pc, code);
        ASSERT_FALSE(machine.cop0_log.empty());
        EXPECT_EQ(machine.cop0_log.front(), base);
        EXPECT_EQ(machine.cop0_log[1], program->program.read_u32(pc));
    }
}

struct StopCase {
    const char* source;
    std::vector<std::uint32_t> hints; // further function starts
    std::string reason;
    std::uint32_t stop; // offset of the stop, the pc it leaves
};

TEST(FunctionTranslatorTest, StopsLeaveThePcOfTheWordThatStops) {
    const StopCase cases[] = {
        {"mtc0 $0, $1\n sync\n mtc0 $0, $3\n syscall",
         {base + 8},
         "code outside the analysed function",
         0x08},
        {"mtc0 $0, $1\n jr $31\n mtc0 $0, $2\n syscall", {base + 8}, "delay slot outside the function", 0x04},
        {"mtc0 $0, $1\n jr $31\n jr $31\n mtc0 $0, $2", {}, "branch in a delay slot", 0x04},
        {"mtc0 $0, $1\n jr $31\n tlbwi", {}, "tlbwi", 0x04},
        {"mtc0 $0, $1\n tlbwi\n jr $31\n mtc0 $0, $2", {}, "tlbwi", 0x04},
        {"mtc0 $0, $1\n break\n jr $31\n mtc0 $0, $2", {}, "break", 0x04},
        {"mtc0 $0, $1\n eret\n mtc0 $0, $2", {}, "eret", 0x04},
        {"mtc0 $0, $1\n bgezal $4, away\n mtc0 $0, $2\n jr $31\n mtc0 $0, $3\n away: jr $31\n sync",
         {},
         "bgezal",
         0x04},
        {"mtc0 $0, $1\n plzcw $4, $5\n jr $31\n mtc0 $0, $2", {}, "plzcw", 0x04},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.reason);
        TranslateOptions options;
        options.hints = c.hints;
        auto program = translate_snippet(c.source, options);
        ASSERT_FALSE(program->rejected.contains(base)) << program->rejected.at(base);
        EXPECT_EQ(program->translator->stop_reasons().at(c.reason), 1u);
        bench::CodeLookup code = program->jit();
        GuestMachine machine;
        machine.call(code.find(base));
        EXPECT_EQ(machine.pc(), base + c.stop);
        EXPECT_EQ(machine.cop0_log, words_at(*program, {0x00}));
    }
}

TEST(FunctionTranslatorTest, ReturnRunsItsDelaySlotAndLeavesTheReturnAddress) {
    auto program = translate_snippet("mtc0 $0, $1\n jr $31\n mtc0 $0, $2");
    bench::CodeLookup code = program->jit();
    GuestMachine machine;
    machine.set_gpr(31, 0xFFFFFFFF80076008);
    machine.call(code.find(base));
    EXPECT_EQ(machine.pc(), 0x80076008u);
    EXPECT_EQ(machine.cop0_log, words_at(*program, {0x00, 0x08}));
    EXPECT_TRUE(program->translator->stop_reasons().empty());
}

TEST(FunctionTranslatorTest, SystemOperationsNeedTheirSwitch) {
    TranslateOptions options;
    options.system_ops = false;
    auto program = translate_snippet("sync\n mtc0 $0, $1\n jr $31\n sync", options);
    EXPECT_EQ(program->translator->stop_reasons(), (StopReasons{{"mtc0", 1}}));
    auto rejected = translate_snippet("mtc0 $0, $1\n jr $31\n sync", options);
    EXPECT_EQ(rejected->rejected.at(base), "its first instruction would stop: mtc0");
}

// A hardware store that asks for an exit leaves with the pc of the next instruction, except in a delay
// slot, where its branch has not run yet.
TEST(FunctionTranslatorTest, AnExitRequestLeavesAfterAStoreOutsideADelaySlot) {
    auto program = translate_snippet("sw $5, 0($4)\n mtc0 $0, $1\n jr $31\n sw $5, 0($6)");
    bench::CodeLookup code = program->jit();
    struct Case {
        const char* what;
        std::uint32_t first, delay_slot; // the two store addresses
        std::uint32_t pc;
        std::vector<std::uint32_t> probes;
    };
    const Case cases[] = {
        {"straight-line store", 0x10003000, 0x00180000, base + 4, {}},
        {"store in a delay slot", 0x00180000, 0x10003000, base + 0x40, words_at(*program, {0x04})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuestMachine machine;
        machine.set_gpr(4, c.first);
        machine.set_gpr(6, c.delay_slot);
        machine.set_gpr(31, base + 0x40);
        machine.exit_on_write = 0x10003000;
        machine.call(code.find(base));
        EXPECT_EQ(machine.pc(), c.pc);
        EXPECT_EQ(machine.cop0_log, c.probes);
    }
}

// An id translates when it has a row and the row's rule allows it.
TEST(FunctionTranslatorTest, IsTranslatableRefusesWhatHasNoRowAndWhatItsRuleForbids) {
    struct Case {
        std::uint32_t word;
        bool system_ops;
        bool translatable;
    };
    const Case cases[] = {
        {0x0000000F, false, true},  // sync
        {0x40816000, true, true},   // mtc0 at, c0r12
        {0x40816000, false, false}, // ... only with system_ops
        {0x42000038, true, true},   // ei
        {0x00A40034, true, true},   // teq: traps are compares
        {0x42000002, true, false},  // tlbwi
        {0x03E00008, true, false},  // jr: control flow is never straight-line code
        {0x48448000, true, false},  // cfc2 a0, control register 16 (the status flag)
        {0x4844F000, true, false},  // cfc2 a0, control register 30
        {0x4844B800, false, false}, // cfc2 a0, control register 23: ... only with system_ops
        {0x4844B800, true, false},  // ... nor with them
        {0x4844D800, true, true},   // cfc2 a0, control register 27 with system_ops
        {0x4844D800, false, false}, // ... only with them
        {0x4A000C3F, true, false},  // vrxor: a vector-unit operation without a row
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_translatable(decode(c.word), c.system_ops), c.translatable)
            << fmt::format("{:08X}", c.word);
}

// The runtime reads the coverage list alone, to tell a place that is no entry from an instruction
// without a translation; it must be exactly the set of ids with rows, under both switches and for
// every COP2 control register.
TEST(FunctionTranslatorTest, TheRuntimesCoverageListIsTheRows) {
    for (std::uint16_t op = 0; op < op_count; ++op)
        for (std::uint32_t rd = 0; rd < 32; ++rd)
            for (bool system_ops : {false, true}) {
                Insn insn;
                insn.op = op;
                insn.word = rd << 11;
                EXPECT_EQ(ee_covers(insn, system_ops), ee_op_table().is_translatable(insn, system_ops))
                    << op_name(op) << " rd " << rd << (system_ops ? " with system_ops" : "");
            }
}

// What a test handler leaves: rd = 7.
void write_seven(GuestEmitter& e, const Insn& insn) {
    e.write_gpr(insn.rd(), e.const_i64(7));
}

// A row is all an instruction needs: the same function stops before pabsw, named by its mnemonic,
// with the table of EE code, and runs it with a table that adds one row for it.
TEST(FunctionTranslatorTest, ANewRowIsAllItTakes) {
    auto program = translate_snippet("sync\n pabsw $2, $3\n jr $31\n sync");
    EXPECT_EQ(program->translator->stop_reasons(), (StopReasons{{"pabsw", 1}}));
    ASSERT_EQ(ee_op_table().row(op_pabsw), nullptr);

    static constexpr OpRow pabsw_row[] = {{op_pabsw, write_seven}};
    const OpTable with_pabsw{integer_rows(),       muldiv_rows(), fpu_rows(), mmi_rows(),
                             cop2_transfer_rows(), vu_rows(),     pabsw_row};
    EXPECT_TRUE(with_pabsw.is_translatable(decode(program->program.read_u32(base + 4)), false));

    llvm::LLVMContext context;
    auto module = std::make_unique<llvm::Module>("rows", context);
    TranslateStats stats;
    StopReasons reasons;
    std::vector<std::uint32_t> places;
    FunctionTranslator(program->code_map, program->config, package_layout.ram_size, *module,
                       *program->code_map.function_at(base), stats, reasons, places, with_pabsw)
        .translate();
    EXPECT_TRUE(reasons.empty());
    InProcessCode code;
    code.add_objects(compile_modules({module.get()}, "", 1));
    GuestMachine machine;
    machine.set_gpr(31, base + 0x40);
    machine.call(reinterpret_cast<EeFunction>(code.lookup(fn_name(base))));
    EXPECT_EQ(machine.gpr(2), 7u);
    EXPECT_EQ(machine.pc(), base + 0x40);
}

// The context offset an access reaches, when its address is the context plus a constant.
std::optional<std::int64_t> context_offset(const llvm::Value* pointer, const llvm::Value* context,
                                           const llvm::DataLayout& layout) {
    llvm::APInt offset(64, 0);
    if (pointer->stripAndAccumulateConstantOffsets(layout, offset, true) != context)
        return std::nullopt;
    return offset.getSExtValue();
}

// A landing at the head of a loop of one block may run a general copy of that loop (its blocks are
// named "general"); the copies count apart, and their clamps do not count in the function's.
struct LoopAccesses {
    std::size_t loops = 0;
    std::size_t general_copies = 0;
    std::size_t wide_phis = 0;            // i64 phis in the blocks of the loops that are no copies
    std::size_t register_stores = 0;      // stores into a GPR's words
    std::size_t budget_accesses = 0;      // loads and stores of the budget word
    std::size_t conditional_branches = 0; // in the whole function
    std::size_t shifts = 0;               // shl instructions in the loops' blocks
    std::size_t float_clamps = 0;         // copysign calls (the clamp's) in the loops' blocks
    std::size_t function_clamps = 0;      // the same in the whole function
};

// The function at base translated alone (with the call summaries where given), through the light
// pipeline; or with it the functions at the other starts given, in the same module.
std::unique_ptr<llvm::Module> translate_alone(const TranslatedProgram& program, llvm::LLVMContext& context,
                                              const CallSummaries* calls = nullptr, bool optimize = true,
                                              const std::vector<std::uint32_t>& starts = {base}) {
    auto module = std::make_unique<llvm::Module>("alone", context);
    std::unique_ptr<llvm::TargetMachine> machine = make_target_machine("x86-64-v3", CompileEffort::light);
    module->setDataLayout(machine->createDataLayout());
    TranslateStats stats;
    StopReasons reasons;
    std::vector<std::uint32_t> places;
    for (std::uint32_t start : starts)
        FunctionTranslator(program.code_map, program.config, package_layout.ram_size, *module,
                           *program.code_map.function_at(start), stats, reasons, places, ee_op_table(), calls)
            .translate();
    if (optimize)
        optimize_module(*module, *machine, CompileEffort::light);
    return module;
}

// Translates the function at base alone and runs the light pipeline over it, then counts what the
// blocks of its loops do to the context.
LoopAccesses loop_accesses(const std::string& source, bool function_wide_words) {
    TranslateOptions options;
    options.function_wide_words = function_wide_words;
    auto program = translate_snippet(source, options);
    llvm::LLVMContext context;
    std::unique_ptr<llvm::Module> module = translate_alone(*program, context);

    llvm::Function& function = *module->getFunction(fn_name(base));
    llvm::DominatorTree dominators(function);
    llvm::LoopInfo loops(dominators);
    const TranslatorConfig& config = program->config;
    const std::int64_t gprs_end = config.gpr_base + 32 * config.gpr_stride;
    LoopAccesses result;
    auto general = [](const llvm::BasicBlock* block) { return block->getName().starts_with("general"); };
    for (const llvm::BasicBlock& block : function) {
        if (auto* branch = llvm::dyn_cast<llvm::BranchInst>(block.getTerminator());
            branch && branch->isConditional())
            ++result.conditional_branches;
        for (const llvm::Instruction& instruction : block)
            if (auto* call = llvm::dyn_cast<llvm::IntrinsicInst>(&instruction);
                call && call->getIntrinsicID() == llvm::Intrinsic::copysign && !general(&block))
                ++result.function_clamps;
    }
    for (const llvm::Loop* loop : loops.getLoopsInPreorder()) {
        const bool copy = general(loop->getHeader());
        ++(copy ? result.general_copies : result.loops);
        for (const llvm::BasicBlock* block : loop->blocks()) {
            for (const llvm::Instruction& instruction : *block) {
                if (!copy && llvm::isa<llvm::PHINode>(instruction) && instruction.getType()->isIntegerTy(64))
                    ++result.wide_phis;
                if (instruction.getOpcode() == llvm::Instruction::Shl)
                    ++result.shifts;
                if (auto* call = llvm::dyn_cast<llvm::IntrinsicInst>(&instruction);
                    call && call->getIntrinsicID() == llvm::Intrinsic::copysign)
                    ++result.float_clamps;
                const llvm::Value* pointer = nullptr;
                const bool store = llvm::isa<llvm::StoreInst>(instruction);
                if (auto* s = llvm::dyn_cast<llvm::StoreInst>(&instruction))
                    pointer = s->getPointerOperand();
                else if (auto* l = llvm::dyn_cast<llvm::LoadInst>(&instruction))
                    pointer = l->getPointerOperand();
                if (!pointer)
                    continue;
                std::optional<std::int64_t> offset =
                    context_offset(pointer, function.getArg(0), module->getDataLayout());
                if (!offset)
                    continue;
                if (store && *offset >= config.gpr_base && *offset < gprs_end)
                    ++result.register_stores;
                if (*offset == config.budget)
                    ++result.budget_accesses;
            }
        }
    }
    return result;
}

// Runs the function at base through the JIT from its start with the given registers, checks that it
// returned to $31, and gives the registers it left.
std::array<std::uint64_t, 32> run_to_return(const std::string& source,
                                            const std::map<unsigned, std::uint64_t>& inputs) {
    auto program = translate_snippet(source);
    bench::CodeLookup code = program->jit();
    GuestMachine machine;
    for (const auto& [n, value] : inputs)
        machine.set_gpr(n, value);
    machine.set_gpr(31, base + 0x40);
    machine.call(code.find(base));
    EXPECT_EQ(machine.pc(), base + 0x40);
    std::array<std::uint64_t, 32> gprs{};
    for (unsigned n = 0; n < 32; ++n)
        gprs[n] = machine.gpr(n);
    return gprs;
}

// A small counted loop: its body neither stores a guest register nor loads or stores the budget
// word; registers and budget reach the context only on the ways out. Without the function-wide
// words the same loop charges the budget in the context on every pass (LICM moves the registers'
// stores of so small a loop out of it, but not the budget's).
TEST(FunctionTranslatorTest, CountedLoopKeepsRegistersAndBudgetOutOfTheContext) {
    const std::string counted_loop = R"(
        li $2, 0
        li $3, 100
    loop:
        addu $2, $2, $3
        addiu $3, $3, -1
        bne $3, $0, loop
        sll $0, $0, 0
        jr $31
        sync
    )";
    const LoopAccesses wide = loop_accesses(counted_loop, true);
    EXPECT_EQ(wide.loops, 1u);
    EXPECT_EQ(wide.register_stores, 0u);
    EXPECT_EQ(wide.budget_accesses, 0u);

    const LoopAccesses per_block = loop_accesses(counted_loop, false);
    EXPECT_EQ(per_block.loops, 1u);
    EXPECT_GT(per_block.budget_accesses, 0u);

    EXPECT_EQ(run_to_return(counted_loop, {})[2], 5050u);
}

// Each access keeps only the user segment's RAM in the function's own code: everything else (the
// kernel segments, the scratchpad, the mirror view, the hardware) is one call of a shared helper, so
// the code generator sees a compare, the access and that call (a quadword is two accesses). The scratchpad
// pointer then reaches the helpers only. A call takes the address as the access in the function's
// code does, zero-extended, so that the code generator keeps one register for both.
TEST(FunctionTranslatorTest, ColdAccessPathsAreOneCallPerAccess) {
    auto program = translate_snippet(R"(
        lb $2, 0($4)
        lhu $3, 2($4)
        lw $5, 4($4)
        lq $6, 16($4)
        sb $2, 32($4)
        sh $3, 34($4)
        sw $5, 36($4)
        sq $6, 48($4)
        jr $31
        sync
    )");
    llvm::LLVMContext context;
    std::unique_ptr<llvm::Module> module = translate_alone(*program, context, nullptr, false);
    llvm::Function& function = *module->getFunction(fn_name(base));
    std::map<std::string, unsigned> helper_calls;
    for (const llvm::BasicBlock& block : function)
        for (const llvm::Instruction& instruction : block)
            if (const auto* call = llvm::dyn_cast<llvm::CallInst>(&instruction)) {
                if (const llvm::Function* callee = call->getCalledFunction())
                    ++helper_calls[callee->getName().str()];
            } else if (instruction.getOpcode() == llvm::Instruction::And) {
                const auto* mask = llvm::dyn_cast<llvm::ConstantInt>(instruction.getOperand(1));
                EXPECT_FALSE(mask && mask->getZExtValue() == 0x1FFFFFFF)
                    << "the kernel segments are tested in the function's own code";
            }
    const std::map<std::string, unsigned> expected = {{"qor_outside_load1", 1},  {"qor_outside_load2", 1},
                                                      {"qor_outside_load4", 1},  {"qor_outside_load8", 2},
                                                      {"qor_outside_store1", 1}, {"qor_outside_store2", 1},
                                                      {"qor_outside_store4", 1}, {"qor_outside_store8", 2}};
    EXPECT_EQ(helper_calls, expected);
    std::set<const llvm::Value*> ram_offsets;
    for (const llvm::User* user : function.getArg(1)->users())
        if (const auto* address = llvm::dyn_cast<llvm::GetElementPtrInst>(user))
            ram_offsets.insert(address->getOperand(1));
    for (const llvm::Instruction& instruction : llvm::instructions(function))
        if (const auto* call = llvm::dyn_cast<llvm::CallInst>(&instruction);
            call && call->getCalledFunction() &&
            call->getCalledFunction()->getName().starts_with("qor_outside_"))
            EXPECT_TRUE(ram_offsets.contains(call->getArgOperand(4)))
                << "the helper's address is not the one the access in the function's code uses";
    llvm::Value* scratchpad = function.getArg(2);
    for (const llvm::User* user : scratchpad->users()) {
        const auto* call = llvm::dyn_cast<llvm::CallInst>(user);
        EXPECT_TRUE(call && call->getCalledFunction() &&
                    call->getCalledFunction()->getName().starts_with("qor_outside_"))
            << "the scratchpad is reached in the function's own code";
    }
}

// A shift of a register that the loop never writes is worked out once, before the loop, and the
// loop still adds it on every pass.
TEST(FunctionTranslatorTest, LoopInvariantWorkLeavesTheLoop) {
    const std::string source = R"(
        li $2, 0
        li $3, 100
    loop:
        sll $5, $6, 2
        addu $2, $2, $5
        addiu $3, $3, -1
        bne $3, $0, loop
        sll $0, $0, 0
        jr $31
        sync
    )";
    const LoopAccesses accesses = loop_accesses(source, true);
    EXPECT_EQ(accesses.loops, 1u);
    EXPECT_EQ(accesses.shifts, 0u);

    const std::array<std::uint64_t, 32> gprs = run_to_return(source, {{6, 3}});
    EXPECT_EQ(gprs[2], 1200u);
    EXPECT_EQ(gprs[5], 12u);
}

// A float loop clamps its operands on the way in, not on every pass: the sum it carries is finite,
// the register it only reads is clamped once. Entered at the start or at the loop head (a re-entry
// place) with an infinity or a NaN in either register, it computes with the clamped values and
// leaves the register it does not write as it was; a value that may be an infinity on some path
// round the loop is still clamped where it is read.
TEST(FunctionTranslatorTest, AFloatLoopClampsItsRegistersOnTheWayIn) {
    const std::string source = R"(
        li $3, 10
    loop:
        add.s $f0, $f0, $f1
        addiu $3, $3, -1
        mul.s $f2, $f0, $f1
        bne $3, $0, loop
        sll $0, $0, 0
        jr $31
        sync
    )";
    const LoopAccesses accesses = loop_accesses(source, true);
    EXPECT_EQ(accesses.loops, 1u);
    EXPECT_EQ(accesses.float_clamps, 0u);
    // f0 and f1 are clamped once each for both ways in (the start and the re-entry place at the loop
    // head), not once per way in: float code has a re-entry place at most of its branches.
    EXPECT_EQ(accesses.function_clamps, 2u);

    constexpr std::uint32_t fmax = 0x7F7FFFFF, negative_fmax = 0xFF7FFFFF;
    struct Case {
        std::uint32_t entry;
        std::uint32_t f0, f1;
        std::uint32_t sum, product; // f0 and f2 after the loop
    };
    const Case cases[] = {
        {base, 0x3F800000, 0x40000000, 0x41A80000, 0x42280000},  // 1 + 10 x 2, then x 2
        {base, 0x7F800000, 0x3F800000, fmax, fmax},              // +infinity reads as Fmax
        {base, 0, 0xFFC00000, negative_fmax, fmax},              // a negative NaN as -Fmax
        {base + 4, 0xFF800001, 0xBF800000, negative_fmax, fmax}, // entered at the loop
        {base + 4, 0x3F800000, 0x7FC00000, fmax, fmax},
    };
    const std::uint32_t fpr = package_layout.fpr_base;
    // Every pipeline: the full one settles the clamps after its InstCombines, the cold one selects
    // instructions fast.
    for (CompileEffort effort : {CompileEffort::light, CompileEffort::cold, CompileEffort::full}) {
        TranslateOptions options;
        options.effort = effort;
        auto program = translate_snippet(source, options);
        bench::CodeLookup code = program->jit();
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("effort {} entry {:08X} f0 {:08X} f1 {:08X}", static_cast<int>(effort),
                                     c.entry, c.f0, c.f1));
            GuestMachine machine;
            machine.set_gpr(3, 10);
            machine.set_gpr(31, base + 0x40);
            machine.set_word(fpr, c.f0);
            machine.set_word(fpr + 4, c.f1);
            machine.call(code.find(c.entry));
            EXPECT_EQ(machine.pc(), base + 0x40);
            EXPECT_EQ(machine.word(fpr), c.sum);
            EXPECT_EQ(machine.word(fpr + 4), c.f1);
            EXPECT_EQ(machine.word(fpr + 8), c.product);
        }
    }

    // A loop whose sum may become an infinity on one path (moved in from a GPR) keeps clamping it:
    // 1 + 1, then the infinity, then Fmax + 1 = Fmax.
    auto infinity_path = translate_snippet(R"(
        li $3, 3
    loop:
        add.s $f0, $f0, $f1
        addiu $3, $3, -1
        bne $3, $4, skip
        sll $0, $0, 0
        mtc1 $5, $f0
    skip:
        bne $3, $0, loop
        sll $0, $0, 0
        jr $31
        sync
    )");
    bench::CodeLookup infinity_code = infinity_path->jit();
    GuestMachine machine;
    machine.set_gpr(4, 1);
    machine.set_gpr(5, 0x7F800000);
    machine.set_gpr(31, base + 0x40);
    machine.set_word(fpr, 0x3F800000);
    machine.set_word(fpr + 4, 0x3F800000);
    machine.call(infinity_code.find(base));
    EXPECT_EQ(machine.pc(), base + 0x40);
    EXPECT_EQ(machine.word(fpr), fmax);
}

// A register carried round a loop keeps its clamp wherever the value that comes back may be an
// infinity or a NaN: integer work on float bits (a saturated conversion, abs and neg, a GPR round
// trip of an arithmetic result), moves and loads of raw words, and the accumulator. Each producer
// writes $f1 in the first pass; the second pass reads it through add.s into $f3. Every pipeline.
TEST(FunctionTranslatorTest, ALoopCarriedRegisterIsClampedUnlessEveryValueIsFinite) {
    constexpr std::uint32_t fmax = 0x7F7FFFFF, negative_fmax = 0xFF7FFFFF;
    constexpr std::uint32_t data = 0x00200000; // lwc1 reads 0xFFC00000 from here
    struct Case {
        const char* producer; // writes $f1, may read $f2, $f3 and the word at $4
        std::uint32_t f2, acc;
        std::uint32_t f3; // clamp($f1) + 0 in the second pass
    };
    const Case cases[] = {
        {"trunc.w.s $f1, $f2", 0x7F000000, 0, fmax},      // saturated to 0x7FFFFFFF, a NaN pattern
        {"abs.s $f1, $f2", 0xFFC00000, 0, fmax},          // the NaN stays a NaN
        {"neg.s $f1, $f2", 0x7F800000, 0, negative_fmax}, // -infinity
        {"mov.s $f1, $f2", 0xFF800001, 0, negative_fmax},
        {"mfc1 $5, $f3\n lui $6, 0x7F80\n or $5, $5, $6\n mtc1 $5, $f1", 0, 0, fmax}, // 1.0 becomes +inf
        {"lwc1 $f1, 0($4)", 0, 0, negative_fmax},
        {"madd.s $f1, $f2, $f2", 0x3F800000, 0x7F800000, fmax}, // the accumulator reads as Fmax
        {"cvt.s.w $f1, $f2", 0x7FFFFFFF, 0, 0x4EFFFFFF},        // finite, rounded toward zero
        {"div.s $f1, $f2, $f0", 0x3F800000, 0, fmax},           // by zero
        {".word 0x46020044", 0xC0800000, 0, 0x40000000},        // sqrt.s $f1, $f2 of -4
        {"rsqrt.s $f1, $f2, $f2", 0x40800000, 0, 0x40000000},
    };
    const CompileEffort efforts[] = {CompileEffort::light, CompileEffort::cold, CompileEffort::full};
    for (const Case& c : cases) {
        const std::string source = fmt::format(R"(
            li $3, 2
        loop:
            add.s $f3, $f1, $f0
            {}
            addiu $3, $3, -1
            bne $3, $0, loop
            sll $0, $0, 0
            jr $31
            sync
        )",
                                               c.producer);
        for (CompileEffort effort : efforts) {
            SCOPED_TRACE(fmt::format("{} ({})", c.producer, static_cast<int>(effort)));
            TranslateOptions options;
            options.effort = effort;
            auto program = translate_snippet(source, options);
            bench::CodeLookup code = program->jit();
            GuestMachine machine;
            const std::uint32_t nan = 0xFFC00000;
            std::memcpy(machine.ram.data() + data, &nan, 4);
            machine.set_gpr(4, data);
            machine.set_gpr(31, base + 0x80);
            const std::uint32_t fpr = package_layout.fpr_base;
            machine.set_word(fpr, 0);
            machine.set_word(fpr + 4, 0x3F800000);
            machine.set_word(fpr + 8, c.f2);
            machine.set_word(package_layout.fpu_acc, c.acc);
            machine.call(code.find(base));
            EXPECT_EQ(machine.pc(), base + 0x80);
            EXPECT_EQ(machine.word(fpr + 12), c.f3);
        }
    }
}

// A branch around one instruction in a loop: the skipped instruction and the join are re-entry
// places, yet the branch becomes a select, and the function keeps only the loop's own test and the
// budget's. (The entries at the two places make the loop irreducible, so LoopInfo sees none.)
TEST(FunctionTranslatorTest, ABranchAroundOneInstructionBecomesASelect) {
    const std::string source = R"(
        li $2, 0
        li $3, 100
    loop:
        andi $4, $3, 1
        beq $4, $0, skip
        nop
        addiu $2, $2, 3
    skip:
        addiu $3, $3, -1
        bne $3, $0, loop
        nop
        jr $31
        nop
    )";
    EXPECT_EQ(loop_accesses(source, true).conditional_branches, 2u);

    auto program = translate_snippet(source);
    bench::CodeLookup code = program->jit();
    for (std::uint32_t entry : {0x00u, 0x14u, 0x18u}) {
        SCOPED_TRACE(entry);
        GuestMachine machine;
        machine.set_gpr(3, 100);
        machine.set_gpr(31, base + 0x40);
        machine.set_pc(base + entry);
        machine.call(code.find(base));
        EXPECT_EQ(machine.gpr(2), entry == 0x14 ? 153u : 150u);
        EXPECT_EQ(machine.pc(), base + 0x40);
    }
}

// A loop of one block whose registers are sign-extended words carries them as 32-bit values alone: no
// 64-bit phi is left in it. Every way into it, the landing at its head (a re-entry place) and the code
// before it, enters that loop only where every register the loop touches holds a sign-extended word;
// any other doubleword runs the general copy of the loop, which sees all 64 bits (here the high word
// that dsra32 reads on the first pass, and a bound that no sign-extended counter can ever equal). The
// counter is made before the loop in one form and comes from the caller as it is in the other.
TEST(FunctionTranslatorTest, ALoopOfSignExtendedWordsCarriesThemAs32BitValues) {
    constexpr std::uint32_t head = 0x0C, returned = 0x40;
    struct Case {
        const char* name;
        std::uint32_t entry;
        std::uint64_t r4, r5;
        std::uint32_t pc; // where the call leaves
        std::uint64_t r2, r4_after, r5_after;
    };
    struct Form {
        const char* name;
        const char* before_the_loop;
        std::vector<Case> cases;
    };
    const Form forms[] = {
        {"the counter made before the loop",
         "addiu $4, $7, 0\n li $5, 4",
         {
             {"from the start", 0x00, 0, 0, returned, 0xFFFFFFFFFFFFFFFEu, 4, 4},
             {"sign-extended words at the head", head, 0xFFFFFFFF80000000u, 0xFFFFFFFF80000002u, returned,
              0xFFFFFFFFFFFFFFFEu, 0xFFFFFFFF80000002u, 0xFFFFFFFF80000002u},
             {"a counter with a high word at the head", head, 0x0000000700000001u, 4, returned, 7, 4, 4},
             {"a bound with a high word at the head", head, 0x0000000100000001u, 0x0000000100000004u, head, 1,
              0, 0x0000000100000004u},
         }},
        {"the counter as the caller left it",
         "nop\n nop",
         {
             {"sign-extended words", 0x00, 0xFFFFFFFF80000000u, 0xFFFFFFFF80000002u, returned,
              0xFFFFFFFFFFFFFFFEu, 0xFFFFFFFF80000002u, 0xFFFFFFFF80000002u},
             {"a counter with a high word", 0x00, 0x0000000700000001u, 4, returned, 7, 4, 4},
             {"a bound with a high word", 0x00, 0x0000000100000001u, 0x0000000100000004u, head, 1, 0,
              0x0000000100000004u},
         }},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        const std::string source = std::string(R"(
            li $2, 0
            )") + form.before_the_loop +
                                   R"(
        loop:
            dsra32 $6, $4, 0
            addu $2, $2, $6
            addiu $4, $4, 1
            bne $4, $5, loop
            sll $0, $0, 0
            jr $31
            sync
        )";
        const LoopAccesses accesses = loop_accesses(source, true);
        EXPECT_EQ(accesses.loops, 1u);
        EXPECT_EQ(accesses.general_copies, 1u);
        EXPECT_EQ(accesses.wide_phis, 0u);
        EXPECT_EQ(accesses.register_stores, 0u);

        auto program = translate_snippet(source);
        bench::CodeLookup code = program->jit();
        for (const Case& c : form.cases) {
            SCOPED_TRACE(c.name);
            GuestMachine machine;
            machine.set_gpr(7, 0xFFFFFFFFFFFFFFFEu);
            machine.set_gpr(4, c.r4);
            machine.set_gpr(5, c.r5);
            machine.set_gpr(31, base + returned);
            machine.set_pc(base + c.entry);
            machine.call(code.find(base));
            EXPECT_EQ(machine.pc(), base + c.pc);
            EXPECT_EQ(machine.gpr(2), c.r2);
            if (c.pc == returned)
                EXPECT_EQ(machine.gpr(4), c.r4_after);
            else // still counting when the budget ran out, a sign-extended word since the first pass
                EXPECT_EQ(machine.gpr(4) >> 31, 0u);
            EXPECT_EQ(machine.gpr(5), c.r5_after);
        }
    }
}

} // namespace
} // namespace qor

namespace qor {
namespace {

// A 32-bit read in a later block takes the low word from its 32-bit copy: the copy must follow every
// way the doubleword changes (a 64-bit result, both halves of a quadword load, the runtime's value at
// the entry and at a re-entry place, a callee's result) and never stand for a sign-extended word.
struct LowWordCase {
    const char* name;
    const char* source;
    std::uint32_t entry; // offset of the pc at the call
    std::vector<std::pair<unsigned, std::uint64_t>> registers;
    std::pair<unsigned, std::uint64_t> expected;
};

TEST(FunctionTranslatorTest, LowWordsFollowEveryChangeOfTheirRegister) {
    const LowWordCase cases[] = {
        {"64-bit result",
         R"(
            li $2, 1
            dsll32 $2, $2, 0
            ori $2, $2, 5
            beq $0, $0, next
            nop
        next:
            addiu $3, $2, 1
            jr $31
            nop
         )",
         0,
         {},
         {3, 6}},
        {"the runtime's value at the entry, read by a store and an add",
         R"(
            beq $0, $0, next
            nop
        next:
            lui $6, 0x20
            sw $4, 0($6)
            lw $5, 0($6)
            addu $3, $5, $4
            jr $31
            nop
         )",
         0,
         {{4, 0x1'8000'0001}},
         {3, 2}},
        {"quadword load",
         R"(
            lui $6, 0x20
            sd $4, 0($6)
            sd $0, 8($6)
            lq $5, 0($6)
            beq $0, $0, next
            nop
        next:
            addiu $3, $5, 0
            jr $31
            nop
         )",
         0,
         {{4, 0x7'0000'0009}},
         {3, 9}},
        {"a callee's result",
         R"(
            addiu $29, $29, -16
            sd $31, 0($29)
            li $2, 7
            jal callee
            nop
            addiu $3, $2, 1
            ld $31, 0($29)
            jr $31
            addiu $29, $29, 16
        callee:
            lui $2, 0xFFFF
            dsll32 $2, $2, 0
            jr $31
            ori $2, $2, 41
         )",
         0,
         {{29, 0x00300000}},
         {3, 42}},
        {"a re-entry into a loop",
         R"(
            li $2, 0
        loop:
            addiu $2, $2, 1
            bne $2, $4, loop
            nop
            jr $31
            nop
         )",
         4,
         {{2, 0xF'0000'0002}, {4, 5}},
         {2, 5}},
    };
    for (const LowWordCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto program = translate_snippet(c.source);
        ASSERT_TRUE(program->rejected.empty());
        bench::CodeLookup code = program->jit();
        GuestMachine machine;
        for (const auto& [n, value] : c.registers)
            machine.set_gpr(n, value);
        machine.set_gpr(31, base + 0x80);
        machine.set_pc(base + c.entry);
        machine.call(code.find(base));
        EXPECT_EQ(machine.gpr(c.expected.first), c.expected.second);
        EXPECT_EQ(machine.pc(), base + 0x80);
    }
}

} // namespace
} // namespace qor

namespace qor {
namespace {

// The GPRs whose context words a call's block stores before the call, and loads after it.
struct CallWords {
    std::set<unsigned> stored, loaded;
};

// Translates the function at base alone, with the call summaries or without, runs the light
// pipeline over it, and reads the context accesses around its call of the function at callee.
CallWords words_around_call(const TranslatedProgram& program, std::uint32_t callee, bool summaries) {
    llvm::LLVMContext context;
    const CallSummaries calls(program.code_map, program.config);
    std::unique_ptr<llvm::Module> module = translate_alone(program, context, summaries ? &calls : nullptr);

    llvm::Function& function = *module->getFunction(fn_name(base));
    const TranslatorConfig& config = program.config;
    auto gpr_of = [&](const llvm::Value* pointer) -> std::optional<unsigned> {
        std::optional<std::int64_t> offset =
            context_offset(pointer, function.getArg(0), module->getDataLayout());
        if (!offset || *offset < config.gpr_base || *offset >= config.gpr_base + 32 * config.gpr_stride)
            return std::nullopt;
        return static_cast<unsigned>((*offset - config.gpr_base) / config.gpr_stride);
    };
    // Stores in the call's block before it; loads after it there and in the blocks it leads to.
    for (const llvm::BasicBlock& block : function) {
        for (const llvm::Instruction& instruction : block) {
            auto* call = llvm::dyn_cast<llvm::CallInst>(&instruction);
            if (!call || !call->getCalledFunction() ||
                call->getCalledFunction()->getName() != fn_name(callee))
                continue;
            std::set<const llvm::BasicBlock*> reached;
            std::vector<const llvm::BasicBlock*> next(llvm::succ_begin(&block), llvm::succ_end(&block));
            while (!next.empty()) {
                const llvm::BasicBlock* at = next.back();
                next.pop_back();
                if (at != &block && reached.insert(at).second)
                    next.insert(next.end(), llvm::succ_begin(at), llvm::succ_end(at));
            }
            CallWords words;
            for (const llvm::BasicBlock& other : function) {
                for (const llvm::Instruction& access : other) {
                    const bool before = &other == &block && access.comesBefore(call);
                    const bool below =
                        &other == &block ? call->comesBefore(&access) : reached.contains(&other);
                    if (auto* store = llvm::dyn_cast<llvm::StoreInst>(&access); store && before) {
                        if (std::optional<unsigned> n = gpr_of(store->getPointerOperand()))
                            words.stored.insert(*n);
                    } else if (auto* load = llvm::dyn_cast<llvm::LoadInst>(&access); load && below) {
                        if (std::optional<unsigned> n = gpr_of(load->getPointerOperand()))
                            words.loaded.insert(*n);
                    }
                }
            }
            return words;
        }
    }
    ADD_FAILURE() << "no call of " << fn_name(callee);
    return {};
}

// A call of a small leaf hands over only the registers the leaf reads (a0 and the return address)
// and reads back only the one it writes (v0); the caller's other registers stay in host registers
// across the call and still reach the context on every way out: a return, a stop in the leaf, an
// exhausted budget in its loop, a jump elsewhere. A call through a register that holds one of the
// program's few code pointers calls it so too. The leaves without a loop run inside the caller.
TEST(FunctionTranslatorTest, ACallHandsOverOnlyTheRegistersOfItsCallee) {
    struct Form {
        const char* name;
        const char* call; // three words; the third calls leaf
    };
    const Form forms[] = {
        {"direct", "nop\n nop\n jal leaf"},
        {"through a register", "lui $10, %hi(leaf)\n addiu $10, $10, %lo(leaf)\n jalr $10"},
    };
    struct Leaf {
        const char* name;
        const char* source;
        std::uint32_t pc; // where the run ends, from the leaf's start
        std::uint64_t v0; // as the context has it there
        std::int32_t budget = bench::budget_per_call;
    };
    constexpr std::uint32_t leaf = base + 0x34;
    constexpr std::uint32_t returned = 0x1000;
    const Leaf leaves[] = {
        {"returns", "addiu $2, $4, 1\n jr $31\n nop", returned, 113},
        {"stops", "addiu $2, $4, 1\n syscall\n jr $31\n nop", 4, 6},
        {"runs out of budget", "li $2, 0\n loop: addiu $2, $2, 1\n bne $2, $4, loop\n nop\n jr $31\n nop", 4,
         4, 10},
        {"jumps elsewhere", "addiu $2, $4, 1\n j 0x00100400\n nop", 0x400 - 0x34, 6},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        const std::string caller = fmt::format(R"(
            addiu $29, $29, -16
            sw $31, 0($29)
            li $8, 100
            li $9, 7
            {}
            li $4, 5
            addu $2, $2, $8
            addu $2, $2, $9
            lw $31, 0($29)
            jr $31
            addiu $29, $29, 16
        leaf:
        )",
                                               form.call);
        // The call's own publish: a0 and ra. Written through, the caller's last writes before the
        // call ($8, $9 and the code pointer) reach the context there too, once, instead of on every
        // way out after it; sp is written again and stays in the copy.
        for (const bool write_through : {false, true}) {
            SCOPED_TRACE(write_through ? "written through" : "stored on the ways out");
            TranslateOptions options;
            options.write_through = write_through;
            auto program = translate_snippet(caller + leaves[0].source, options);
            const CallWords summarised = words_around_call(*program, leaf, true);
            std::set<unsigned> stored{4, 31};
            if (write_through)
                stored.insert({8, 9});
            if (write_through && form.call == forms[1].call)
                stored.insert(10);
            EXPECT_EQ(summarised.stored, stored);
            EXPECT_EQ(summarised.loaded, (std::set<unsigned>{2}));
        }
        auto program = translate_snippet(caller + leaves[0].source);
        if (form.call == forms[0].call) {
            EXPECT_EQ(words_around_call(*program, leaf, false).stored, (std::set<unsigned>{4, 8, 9, 29, 31}));
        }

        for (const Leaf& l : leaves) {
            SCOPED_TRACE(l.name);
            auto translated = translate_snippet(caller + l.source);
            ASSERT_TRUE(translated->rejected.empty());
            bench::CodeLookup code = translated->jit();
            GuestMachine machine;
            machine.call_budget = l.budget;
            machine.set_gpr(29, 0x00300000);
            machine.set_gpr(31, base + returned);
            machine.call(code.find(base));
            const bool back = l.pc == returned;
            EXPECT_EQ(machine.pc(), back ? base + returned : leaf + l.pc);
            EXPECT_EQ(machine.gpr(2), l.v0);
            EXPECT_EQ(machine.gpr(8), 100u);
            EXPECT_EQ(machine.gpr(9), 7u);
            EXPECT_EQ(machine.gpr(4), 5u);
            EXPECT_EQ(machine.gpr(29), back ? 0x00300000u : 0x00300000u - 16);
            EXPECT_EQ(machine.gpr(31), back ? base + returned : base + 0x20);
        }
    }
}

// A direct call of a small leaf without a loop, in the same module, runs the leaf's code inside the
// caller: no call is left, and the leaf's entry switch (over the places after its branch) folds away
// since the caller's pc store reaches its test, so the caller keeps its own entry switch only. A leaf
// with a loop, a callee that calls on, and a leaf of another module stay calls. The leaf's ways out
// inside its caller run in ACallHandsOverOnlyTheRegistersOfItsCallee.
TEST(FunctionTranslatorTest, ASmallLeafRunsInsideItsCaller) {
    const std::string source = R"(
            move $16, $31
            jal leaf
            li $4, 3
            jal caller
            addu $17, $2, $4
            jal looped
            nop
            jr $16
            nop
        leaf:
            sltu $2, $4, $5
            beq $2, $0, leaf_done
            nop
            addu $2, $4, $5
        leaf_done:
            jr $31
            nop
        caller:
            move $18, $31
            jal leaf
            nop
            jr $18
            nop
        looped:
            addiu $4, $4, -1
            bne $4, $0, looped
            nop
            jr $31
            nop
    )";
    constexpr std::uint32_t leaf = base + 0x24;
    constexpr std::uint32_t caller = base + 0x3C;
    constexpr std::uint32_t looped = base + 0x50;
    struct Case {
        const char* name;
        bool inline_leaves;
        std::vector<std::uint32_t> together; // translated into base's module
        std::set<std::uint32_t> called;      // the functions base still calls
    };
    const Case cases[] = {
        {"leaf inlined", true, {base, leaf, caller, looped}, {caller, looped}},
        {"not inlined when turned off", false, {base, leaf, caller, looped}, {leaf, caller, looped}},
        {"the leaf in another module", true, {base, caller, looped}, {leaf, caller, looped}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TranslateOptions options;
        options.inline_leaves = c.inline_leaves;
        auto program = translate_snippet(source, options);
        ASSERT_TRUE(program->rejected.empty());
        const CallSummaries calls(program->code_map, program->config);
        EXPECT_TRUE(calls.inlined(leaf));
        EXPECT_FALSE(calls.inlined(caller));
        EXPECT_FALSE(calls.inlined(looped));
        llvm::LLVMContext context;
        std::unique_ptr<llvm::Module> module = translate_alone(*program, context, &calls, true, c.together);
        auto switches_in = [&](std::uint32_t start) {
            std::size_t switches = 0;
            for (const llvm::BasicBlock& block : *module->getFunction(fn_name(start)))
                switches += llvm::isa<llvm::SwitchInst>(block.getTerminator());
            return switches;
        };
        // The leaf has an entry switch of its own, which its copy in the caller would bring along.
        if (std::find(c.together.begin(), c.together.end(), leaf) != c.together.end()) {
            EXPECT_EQ(switches_in(leaf), 1u);
        }
        std::set<std::uint32_t> called;
        for (const llvm::BasicBlock& block : *module->getFunction(fn_name(base))) {
            for (const llvm::Instruction& instruction : block) {
                auto* call = llvm::dyn_cast<llvm::CallInst>(&instruction);
                if (!call || !call->getCalledFunction())
                    continue;
                for (std::uint32_t start : {leaf, caller, looped})
                    if (call->getCalledFunction()->getName() == fn_name(start))
                        called.insert(start);
            }
        }
        EXPECT_EQ(called, c.called);
        EXPECT_EQ(switches_in(base), 1u);
    }
}

// Handing a callee only its own registers changes nothing that the runtime can see: stopped at every
// budget and run on from where it stopped, as the runtime does, a program of calls leaves the same
// context and stack as with every register handed over. Its calls: one in a loop that keeps
// registers across it and writes one in its delay slot, a callee's tail call, a mutual recursion
// (a call one way, a jump the other), and a call of a code pointer that writes a quadword the caller holds,
// HI and LO, and stops at a syscall.
TEST(FunctionTranslatorTest, EveryWayOutOfACallLeavesTheContextOfEveryRegisterHandedOver) {
    const std::string source = R"(
            addiu $29, $29, -16
            sd $31, 0($29)
            jal looped
            nop
            jal tail
            li $13, 77
            jal even
            li $4, 5
            jal pointer
            addu $24, $2, $13
            ld $31, 0($29)
            jr $31
            addiu $29, $29, 16
        looped:
            addiu $29, $29, -16
            sd $31, 0($29)
            li $8, 3
        again:
            addiu $9, $9, 5
            jal leaf
            addiu $10, $9, 1
            addu $11, $11, $2
            addiu $8, $8, -1
            bne $8, $0, again
            addiu $12, $12, 7
            ld $31, 0($29)
            jr $31
            addiu $29, $29, 16
        leaf:
            li $2, 0
        leaf_loop:
            addiu $2, $2, 1
            bne $2, $4, leaf_loop
            addiu $3, $3, 1
            jr $31
            nop
        tail:
            addiu $5, $4, 1
            j leaf
            addiu $6, $5, 1
        even:
            addiu $29, $29, -16
            sd $31, 0($29)
            beq $4, $0, even_done
            li $2, 1
            jal odd
            addiu $4, $4, -1
        even_done:
            ld $31, 0($29)
            jr $31
            addiu $29, $29, 16
        odd:
            beq $4, $0, odd_done
            li $2, 0
            j even
            addiu $4, $4, -1
        odd_done:
            jr $31
            nop
        pointer:
            addiu $29, $29, -32
            sd $31, 0($29)
            lui $20, 0x20
            lq $14, 0($20)
            li $4, 4
            lui $15, %hi(quads)
            addiu $15, $15, %lo(quads)
            jalr $15
            pcpyud $16, $14, $14
            mflo $17
            sq $14, 16($29)
            addu $2, $2, $16
            ld $31, 0($29)
            jr $31
            addiu $29, $29, 32
        quads:
            pcpyld $14, $4, $14
            mult $4, $4
            li $2, 0
        quads_loop:
            addiu $2, $2, 1
            bne $2, $4, quads_loop
            nop
            syscall
            jr $31
            nop
        .data
            .word 1, 2, 3, 4
    )";
    constexpr std::uint32_t returned = base + 0x1000;
    constexpr std::uint32_t stack = 0x00300000;
    constexpr std::size_t stack_bytes = 0x100;
    constexpr std::size_t context_bytes = 1760;
    // The context and the stack after each budget.
    std::vector<std::vector<std::uint8_t>> ends[2];
    for (bool summaries : {false, true}) {
        SCOPED_TRACE(summaries ? "summaries" : "every register");
        TranslateOptions options;
        options.call_summaries = summaries;
        auto program = translate_snippet(source, options);
        ASSERT_TRUE(program->rejected.empty());
        bench::CodeLookup code = program->jit();
        // One machine, its context and stack as at the start before each run.
        GuestMachine machine;
        auto* context = static_cast<std::uint8_t*>(machine.context());
        const std::vector<std::uint8_t> fresh(context, context + context_bytes);
        for (std::int32_t budget = 1; budget <= 120; ++budget) {
            std::copy(fresh.begin(), fresh.end(), context);
            std::fill(machine.ram.begin() + (stack - stack_bytes), machine.ram.begin() + stack, 0);
            machine.load(program->program);
            machine.call_budget = budget;
            for (unsigned n = 1; n < 32; ++n)
                machine.set_gpr(n, 0x100 * n, 0x1000 * n);
            machine.set_gpr(4, 3); // the count of the leaf's loop
            machine.set_gpr(29, stack);
            machine.set_gpr(31, returned);
            // The runtime's side: on from the stop, past a syscall.
            machine.call(code.find(base));
            for (int calls = 0; calls < 1000 && machine.pc() != returned; ++calls) {
                if (program->program.read_u32(machine.pc()) == 0x0000000C)
                    machine.set_pc(machine.pc() + 4);
                const EeFunction next = code.find(machine.pc());
                ASSERT_NE(next, nullptr) << fmt::format("budget {}: no code at {:08X}", budget, machine.pc());
                machine.call(next);
            }
            ASSERT_EQ(machine.pc(), returned) << "budget " << budget;
            std::vector<std::uint8_t> end(context, context + context_bytes);
            end.insert(end.end(), machine.ram.begin() + (stack - stack_bytes), machine.ram.begin() + stack);
            ends[summaries].push_back(std::move(end));
        }
    }
    for (std::size_t i = 0; i < ends[0].size(); ++i) {
        const auto differs = std::mismatch(ends[0][i].begin(), ends[0][i].end(), ends[1][i].begin());
        EXPECT_TRUE(differs.first == ends[0][i].end())
            << fmt::format("budget {}: byte {} differs", i + 1, differs.first - ends[0][i].begin());
    }
}

} // namespace
} // namespace qor

namespace qor {
namespace {

// For each way out of the function at base (a block that returns), by the pc it leaves: the GPRs
// whose context words it stores. Read before the pipeline, where every way out is its own block
// and sets the pc as a constant in the function's local copy.
std::map<std::uint32_t, std::set<unsigned>> registers_stored_at_exits(const TranslatedProgram& program) {
    llvm::LLVMContext context;
    std::unique_ptr<llvm::Module> module = translate_alone(program, context, nullptr, false);
    llvm::Function& function = *module->getFunction(fn_name(base));
    const llvm::DataLayout& layout = module->getDataLayout();
    const TranslatorConfig& config = program.config;
    const llvm::Value* copy = nullptr;
    for (const llvm::Instruction& instruction : function.getEntryBlock())
        if (instruction.getName() == "context_copy")
            copy = &instruction;
    EXPECT_NE(copy, nullptr);
    std::map<std::uint32_t, std::set<unsigned>> exits;
    for (const llvm::BasicBlock& block : function) {
        if (!llvm::isa<llvm::ReturnInst>(block.getTerminator()))
            continue;
        std::optional<std::uint32_t> pc;
        std::set<unsigned> stored;
        for (const llvm::Instruction& instruction : block) {
            auto* store = llvm::dyn_cast<llvm::StoreInst>(&instruction);
            if (!store)
                continue;
            const llvm::Value* pointer = store->getPointerOperand();
            if (context_offset(pointer, copy, layout) == std::int64_t{config.pc})
                if (auto* value = llvm::dyn_cast<llvm::ConstantInt>(store->getValueOperand()))
                    pc = static_cast<std::uint32_t>(value->getZExtValue());
            std::optional<std::int64_t> offset = context_offset(pointer, function.getArg(0), layout);
            if (offset && *offset >= config.gpr_base && *offset < config.gpr_base + 32 * config.gpr_stride)
                stored.insert(static_cast<unsigned>((*offset - config.gpr_base) / config.gpr_stride));
        }
        if (pc)
            exits[*pc - base].insert(stored.begin(), stored.end());
    }
    return exits;
}

// Where a run of the function at base leaves (the pc from base) and $8-$10 as the context has them
// then, with $8-$10 at 80, 90 and 100 before it, $4, $5 and $7 as given, and a hardware write to
// exit_on_write, if any, asking for an exit.
struct WayOut {
    std::uint32_t pc;
    std::array<std::uint64_t, 3> registers;
};
WayOut run_to_way_out(bench::CodeLookup& code, std::int32_t budget, std::uint64_t a0, std::uint64_t a1 = 0,
                      std::uint32_t a3 = 0, std::optional<std::uint32_t> exit_on_write = std::nullopt) {
    GuestMachine machine;
    machine.call_budget = budget;
    machine.exit_on_write = exit_on_write;
    machine.set_gpr(4, a0);
    machine.set_gpr(5, a1);
    machine.set_gpr(7, a3);
    machine.set_gpr(8, 80);
    machine.set_gpr(9, 90);
    machine.set_gpr(10, 100);
    machine.call(code.find(base));
    return {machine.pc() - base, {machine.gpr(8), machine.gpr(9), machine.gpr(10)}};
}

// A way out stores only the registers that some path from the entry, a re-entry place or the way
// into a loop wrote on the way to it: the others hold their values in the context already. A stop
// before the function writes anything stores nothing; the way into the loop stores what the code
// before it wrote, so that an exhausted budget in the loop stores only what the loop writes and a
// stop after the loop what the loop and the code after it wrote. Each register still reaches the
// context on every way out.
TEST(FunctionTranslatorTest, EachWayOutStoresOnlyTheRegistersWrittenOnTheWayThere) {
    auto program = translate_snippet(R"(
        beq $4, $0, early     # 00
        nop                   # 04
        li $8, 1              # 08
    loop:
        addiu $9, $9, -1      # 0C
        bne $9, $0, loop      # 10  budget exit to 0C
        nop                   # 14
        li $10, 3             # 18
        syscall               # 1C  stops
        jr $31                # 20
        nop                   # 24
    early:
        syscall               # 28  stops before any write
        jr $31                # 2C
        nop                   # 30
    )");
    ASSERT_TRUE(program->rejected.empty());
    const std::map<std::uint32_t, std::set<unsigned>> exits = registers_stored_at_exits(*program);
    struct Exit {
        std::uint32_t pc;
        std::set<unsigned> stored;
    };
    const Exit expected[] = {
        {0x28, {}},
        {0x0C, {9}},
        {0x1C, {9, 10}},
    };
    for (const Exit& exit : expected) {
        SCOPED_TRACE(fmt::format("exit to {:02X}", exit.pc));
        ASSERT_TRUE(exits.contains(exit.pc));
        EXPECT_EQ(exits.at(exit.pc), exit.stored);
    }

    struct Run {
        const char* name;
        std::uint64_t a0;
        std::int32_t budget;
        std::uint32_t pc;
        std::array<std::uint64_t, 3> registers; // $8, $9, $10
    };
    const Run runs[] = {
        {"early stop", 0, bench::budget_per_call, 0x28, {80, 90, 100}},
        {"budget runs out in the loop", 1, 4, 0x0C, {1, 88, 100}},
        {"stop after the loop", 1, bench::budget_per_call, 0x1C, {1, 0, 3}},
    };
    bench::CodeLookup code = program->jit();
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        const WayOut out = run_to_way_out(code, run.budget, run.a0);
        EXPECT_EQ(out.pc, run.pc);
        EXPECT_EQ(out.registers, run.registers);
    }
}

// A register's last write outside a loop goes to the context at once, so that the ways out after it
// do not store it again: $8 is stored where it is written, and $10 on the one branch that writes it;
// $9, written again in the loop, is stored by the ways out, as before (the loop is entered by a
// conditional branch's fall-through, which publishes nothing on the way in). Every way out still
// leaves with its own pc and every register's value, in both forms.
TEST(FunctionTranslatorTest, ALastWriteReachesTheContextOnceForEveryWayOut) {
    const char* source = R"(
        li $8, 7              # 00  no later write
        li $9, 5              # 04  written again in the loop
        sw $6, 0($7)          # 08  a hardware write may ask for an exit
        beq $4, $0, skip      # 0C
        nop                   # 10
        li $10, 3             # 14  on one branch only
    skip:
        beq $5, $0, early     # 18
        nop                   # 1C
    loop:
        addiu $9, $9, -1      # 20
        bne $9, $0, loop      # 24  budget exit to 20
        nop                   # 28
        syscall               # 2C  stops after the loop
        jr $31                # 30
        nop                   # 34
    early:
        syscall               # 38  stops before the loop
        jr $31                # 3C
        nop                   # 40
    )";
    struct Form {
        bool write_through;
        std::set<unsigned> early_stop_stores; // the stop at 38
        std::set<unsigned> budget_stores;     // the exhausted budget in the loop
        // Every context store of $8 in the function: written through, one at the end of its block
        // and one on the exit request's way out, which leaves inside the block. Stored on the ways
        // out, the loop's general copy has one of its own on its exhausted budget: the fall-through
        // runs the copy where $9 is no sign-extended word.
        std::size_t stores_of_8;
    };
    const Form forms[] = {{true, {9}, {9}, 2}, {false, {8, 9, 10}, {8, 9, 10}, 5}};
    struct Run {
        const char* name;
        std::uint64_t a0, a1;
        std::uint32_t store_address;
        std::int32_t budget;
        std::uint32_t pc;
        std::array<std::uint64_t, 3> registers; // $8, $9, $10
    };
    constexpr std::uint32_t ram = 0x00180000, hardware = 0x10003000;
    const Run runs[] = {
        {"exit request after the store", 1, 1, hardware, bench::budget_per_call, 0x0C, {7, 5, 100}},
        {"early stop, $10 written", 1, 0, ram, bench::budget_per_call, 0x38, {7, 5, 3}},
        {"early stop, $10 not written", 0, 0, ram, bench::budget_per_call, 0x38, {7, 5, 100}},
        {"budget runs out in the loop", 0, 1, ram, 5, 0x20, {7, 3, 100}},
        {"stop after the loop", 1, 1, ram, bench::budget_per_call, 0x2C, {7, 0, 3}},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.write_through ? "written through" : "stored on the ways out");
        TranslateOptions options;
        options.write_through = form.write_through;
        auto program = translate_snippet(source, options);
        ASSERT_TRUE(program->rejected.empty());
        const std::map<std::uint32_t, std::set<unsigned>> exits = registers_stored_at_exits(*program);
        ASSERT_TRUE(exits.contains(0x38));
        EXPECT_EQ(exits.at(0x38), form.early_stop_stores);
        ASSERT_TRUE(exits.contains(0x20));
        EXPECT_EQ(exits.at(0x20), form.budget_stores);

        llvm::LLVMContext context;
        std::unique_ptr<llvm::Module> module = translate_alone(*program, context, nullptr, false);
        llvm::Function& function = *module->getFunction(fn_name(base));
        std::size_t stores_of_8 = 0;
        for (const llvm::Instruction& instruction : llvm::instructions(function))
            if (auto* store = llvm::dyn_cast<llvm::StoreInst>(&instruction))
                stores_of_8 +=
                    context_offset(store->getPointerOperand(), function.getArg(0), module->getDataLayout()) ==
                    std::int64_t{program->config.gpr_base + 8 * program->config.gpr_stride};
        EXPECT_EQ(stores_of_8, form.stores_of_8);

        bench::CodeLookup code = program->jit();
        for (const Run& run : runs) {
            SCOPED_TRACE(run.name);
            const WayOut out = run_to_way_out(code, run.budget, run.a0, run.a1, run.store_address, hardware);
            EXPECT_EQ(out.pc, run.pc);
            EXPECT_EQ(out.registers, run.registers);
        }
    }
}

} // namespace
} // namespace qor
