// Control flow through the test bench: branch conditions and delay slots, link registers, calls of
// translated, untranslated and register targets, switch jumps, the instruction budget, polling loops,
// and the two loop shapes that must stay bounded in time and in native stack (a loop through a jump
// table, a cycle of tail jumps between two functions).
#include "recomp/translate/tests/guest_bench.h"

#include "recomp/translate/translated_function.h"

#include <gtest/gtest.h>
#include <llvm/IR/Instructions.h>

#include <algorithm>

namespace qor {
namespace {

using bench::CodeLookup;
using bench::GuestMachine;
using bench::RunEnd;
using bench::RunResult;
using bench::translate_snippet;
using bench::TranslatedProgram;
using bench::TranslateOptions;

constexpr std::uint32_t base = 0x00100000;
constexpr std::uint32_t data = 0x00200000;
constexpr std::uint32_t return_address = 0x00300000; // no code there: a return ends the run
constexpr std::uint64_t minus1 = 0xFFFFFFFFFFFFFFFF;

// The words of "mtc0 $0, $n", the probes of these tests: the bench records every one that runs.
constexpr std::uint32_t probe(unsigned n) {
    return 0x40800000 | n << 11;
}

std::vector<std::uint32_t> probes(std::initializer_list<unsigned> numbers) {
    std::vector<std::uint32_t> words;
    for (unsigned n : numbers)
        words.push_back(probe(n));
    return words;
}

std::size_t count_of(const GuestMachine& m, unsigned n) {
    return static_cast<std::size_t>(std::count(m.cop0_log.begin(), m.cop0_log.end(), probe(n)));
}

std::unique_ptr<TranslatedProgram> translate_at(const std::string& source, std::uint32_t text_address,
                                                const TranslateOptions& options = {}) {
    return std::make_unique<TranslatedProgram>(bench::assemble(source, text_address), options);
}

// A machine with the return address preset, ready to run a program.
struct GuestRun {
    GuestMachine m;
    RunResult result;

    GuestRun(const TranslatedProgram& program, const CodeLookup& code, std::uint32_t pc,
             const std::function<void(GuestMachine&)>& setup = {}) {
        m.load(program.program);
        m.set_gpr(31, return_address);
        if (setup)
            setup(m);
        result = m.run(pc, code);
    }
};

// A run from base with $4 and $5 given, and what it must do.
struct RunCase {
    const char* what;
    std::uint64_t a, b; // $4, $5
    std::vector<std::uint32_t> probes;
    std::uint32_t calls; // of translated code by the runtime
    std::uint32_t end;   // where the run ends
};

void expect_runs(const TranslatedProgram& program, const CodeLookup& code,
                 const std::vector<RunCase>& cases) {
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.what);
        GuestRun run(program, code, base, [&](GuestMachine& m) {
            m.set_gpr(4, c.a);
            m.set_gpr(5, c.b);
        });
        EXPECT_EQ(run.m.cop0_log, c.probes);
        EXPECT_EQ(run.result.calls, c.calls);
        EXPECT_EQ(run.result.pc, c.end);
    }
}

// One function translated afresh into a module of its own, to look at its IR.
struct FunctionIr {
    llvm::LLVMContext context;
    llvm::Module module{"inspect", context};
    llvm::Function* function = nullptr;

    FunctionIr(const TranslatedProgram& program, std::uint32_t start) {
        TranslateStats stats;
        StopReasons reasons;
        std::vector<std::uint32_t> places;
        FunctionTranslator(program.code_map, program.config, package_layout.ram_size, module,
                           *program.code_map.function_at(start), stats, reasons, places)
            .translate();
        function = module.getFunction(fn_name(start));
    }

    struct Call {
        std::string callee;
        bool musttail;
        bool operator==(const Call&) const = default;
    };

    // The calls of other translated functions and of the dispatcher, in block order.
    std::vector<Call> calls() const {
        std::vector<Call> found;
        for (const llvm::BasicBlock& block : *function)
            for (const llvm::Instruction& insn : block)
                if (const auto* call = llvm::dyn_cast<llvm::CallInst>(&insn))
                    if (const llvm::Function* callee = call->getCalledFunction();
                        callee && (callee->getName().starts_with("fn_") ||
                                   callee->getName().starts_with("qor_dispatch")))
                        found.push_back({callee->getName().str(), call->isMustTailCall()});
        return found;
    }

    // The case values of every switch but the entry switch over the pc.
    std::vector<std::vector<std::uint64_t>> switch_cases() const {
        std::vector<std::vector<std::uint64_t>> found;
        for (const llvm::BasicBlock& block : *function) {
            if (&block == &function->getEntryBlock())
                continue;
            if (const auto* cases = llvm::dyn_cast<llvm::SwitchInst>(block.getTerminator())) {
                std::vector<std::uint64_t> values;
                for (const auto& c : cases->cases())
                    values.push_back(c.getCaseValue()->getZExtValue());
                found.push_back(values);
            }
        }
        return found;
    }
};

// A branch (its operands up to the target) with its delay slot: probe 2 when taken, else probe 1.
std::unique_ptr<TranslatedProgram> two_way_branch(const char* branch, const char* delay) {
    return translate_snippet(fmt::format(R"(
            {} taken
            {}
            mtc0 $0, $1
            jr $31
            sync
        taken:
            mtc0 $0, $2
            jr $31
            sync)",
                                         branch, delay));
}

TEST(BranchesTest, ConditionsCompareLowDoublewordsAsSigned64BitNumbers) {
    struct Case {
        const char* branch;
        std::uint64_t a, b; // $4, $5
        std::uint32_t fcr31;
        bool taken;
    };
    const Case cases[] = {
        {"beq $4, $5,", 5, 5, 0, true},
        {"beq $4, $5,", 5, 6, 0, false},
        {"beq $4, $5,", 0x1'00000005, 5, 0, false}, // the upper words count
        {"bne $4, $5,", 5, 6, 0, true},
        {"bne $4, $5,", 5, 5, 0, false},
        {"bltz $4,", minus1, 0, 0, true},
        {"bltz $4,", 0, 0, 0, false},
        {"bltz $4,", 0x80000000, 0, 0, false}, // negative only in its low 32 bits
        {"bgez $4,", 0, 0, 0, true},
        {"bgez $4,", minus1, 0, 0, false},
        {"bgez $4,", 0x80000000, 0, 0, true},
        {"blez $4,", 0, 0, 0, true},
        {"blez $4,", 1, 0, 0, false},
        {"blez $4,", 0xFFFFFFFF'00000001, 0, 0, true},
        {"bgtz $4,", 1, 0, 0, true},
        {"bgtz $4,", 0, 0, 0, false},
        {"bgtz $4,", 0x80000000, 0, 0, true},
        {"beql $4, $5,", 5, 5, 0, true},
        {"beql $4, $5,", 5, 6, 0, false},
        {"bnel $4, $5,", 5, 6, 0, true},
        {"bnel $4, $5,", 5, 5, 0, false},
        {"bltzl $4,", minus1, 0, 0, true},
        {"bltzl $4,", 0, 0, 0, false},
        {"bgezl $4,", 0, 0, 0, true},
        {"bgezl $4,", minus1, 0, 0, false},
        {"blezl $4,", 0, 0, 0, true},
        {"blezl $4,", 1, 0, 0, false},
        {"bgtzl $4,", 1, 0, 0, true},
        {"bgtzl $4,", 0, 0, 0, false},
        {"bc1t", 0, 0, 0x00800000, true},
        {"bc1t", 0, 0, 0xFF7FFFFF, false},
        {"bc1f", 0, 0, 0, true},
        {"bc1f", 0, 0, 0x00800000, false},
        {"bc1tl", 0, 0, 0x00800000, true},
        {"bc1tl", 0, 0, 0, false},
        {"bc1fl", 0, 0, 0xFF7FFFFF, true},
        {"bc1fl", 0, 0, 0x00800000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} with {:016X}, {:016X}, fcr31 {:08X}", c.branch, c.a, c.b, c.fcr31));
        auto program = two_way_branch(c.branch, "sync");
        ASSERT_TRUE(program->translator->stop_reasons().empty());
        GuestRun run(*program, program->jit(), base, [&](GuestMachine& m) {
            m.set_gpr(4, c.a);
            m.set_gpr(5, c.b);
            m.set_word(package_layout.fcr31, c.fcr31);
        });
        EXPECT_EQ(run.m.cop0_log, probes({c.taken ? 2u : 1u}));
        EXPECT_EQ(run.result.pc, return_address);
        EXPECT_EQ(run.result.calls, 1u);
    }
}

TEST(BranchesTest, DelaySlotsRunAfterTheConditionIsTakenAndLikelyOnesOnlyWhenTaken) {
    struct Case {
        const char* branch;
        const char* delay; // writes LO, which starts at 7
        std::uint64_t a;
        bool taken, delay_runs;
    };
    const Case cases[] = {
        {"bne $4, $0,", "mult $4, $0, $0", 1, true, true}, // the condition is read before $4 is cleared
        {"bne $4, $0,", "mult $5, $0, $0", 0, false, true},
        {"bnel $4, $0,", "mult $4, $0, $0", 1, true, true},
        {"bnel $4, $0,", "mult $5, $0, $0", 0, false, false},
        {"j", "mult $5, $0, $0", 0, true, true},
        {"beq $0, $0,", "mult $5, $0, $0", 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {} with {}", c.branch, c.delay, c.a));
        auto program = two_way_branch(c.branch, c.delay);
        GuestRun run(*program, program->jit(), base, [&](GuestMachine& m) {
            m.set_gpr(4, c.a);
            m.set_dword(package_layout.lo, 7);
        });
        EXPECT_EQ(run.m.cop0_log, probes({c.taken ? 2u : 1u}));
        EXPECT_EQ(run.m.dword(package_layout.lo), c.delay_runs ? 0u : 7u);
    }

    // jr reads its target before the delay slot changes the register.
    auto program = translate_snippet("mtc0 $0, $1\n jr $4\n mult $4, $0, $0");
    GuestRun run(*program, program->jit(), base, [](GuestMachine& m) { m.set_gpr(4, 0x00345678); });
    EXPECT_EQ(run.result.pc, 0x00345678u);
    EXPECT_EQ(run.m.gpr(4), 0u);
}

TEST(BranchesTest, TakenBranchLikelyWithABreakStopsAtTheBreak) {
    auto program = translate_snippet(R"(
        mtc0 $0, $1        # 00
        beql $4, $5, away  # 04
        break              # 08
        mtc0 $0, $2        # 0C
        jr $31
        sync
    away:
        mtc0 $0, $3
        jr $31
        sync)");
    EXPECT_EQ(program->translator->stop_reasons(), (StopReasons{{"break", 1}}));
    CodeLookup code = program->jit();

    GuestRun taken(*program, code, base, [](GuestMachine& m) { m.set_gpr(4, 1), m.set_gpr(5, 1); });
    EXPECT_EQ(taken.result.pc, base + 0x08) << "the break word, so the run ends there";
    EXPECT_EQ(taken.m.cop0_log, probes({1}));

    GuestRun not_taken(*program, code, base, [](GuestMachine& m) { m.set_gpr(4, 1), m.set_gpr(5, 2); });
    EXPECT_EQ(not_taken.result.pc, return_address);
    EXPECT_EQ(not_taken.m.cop0_log, probes({1, 2}));

    // At a function's start the break is an ordinary misplaced delay slot.
    auto at_start = translate_snippet("beql $4, $5, away\n break\n jr $31\n sync\n away: jr $31\n sync");
    EXPECT_EQ(at_start->rejected.at(base), "its first instruction would stop: branch in a delay slot");
}

TEST(BranchesTest, UntranslatableBranchesStopAtTheBranch) {
    struct Case {
        const char* code; // at offset 04, after a probe
        std::string reason;
    };
    const Case cases[] = {
        {"beq $4, $5, x\n b y", "branch in a delay slot"},
        {"beql $4, $5, x\n j y", "branch in a delay slot"},
        {"j x\n jr $31", "branch in a delay slot"},
        {"beq $4, $5, x\n tlbwi", "tlbwi"},
        {"bc0t x\n sync", "bc0t"},
        {"bc0fl x\n sync", "bc0fl"},
        {"bc2f x\n sync", "bc2f"},
        {"bc2tl x\n sync", "bc2tl"},
        {"bltzal $4, x\n sync", "bltzal"},
        {"bgezall $4, x\n sync", "bgezall"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        auto program = translate_snippet(
            fmt::format("mtc0 $0, $1\n {}\n jr $31\n sync\n x: jr $31\n sync\n y: jr $31\n sync", c.code));
        EXPECT_EQ(program->translator->stop_reasons(), (StopReasons{{c.reason, 1}}));
        GuestRun run(*program, program->jit(), base);
        EXPECT_EQ(run.result.pc, base + 4);
        EXPECT_EQ(run.m.cop0_log, probes({1}));
    }
}

TEST(BranchesTest, ControlFlowWordsAreReentryPlacesWhenTheyRunAtLeastOneWord) {
    auto program = translate_snippet(R"(
        mtc0 $0, $1
        beq $4, $0, l1
        sync
    l1: beq $5, $0, l2     # 0C  a translated branch
        sync
    l2: bc0t l3            # 14  no condition the translator computes
        sync
    l3: beql $5, $0, l4    # 1C  a likely branch with a break runs the branch
        break
    l4: bgezal $5, l5      # 24  branch-and-link always stops
        sync
    l5: j l6               # 2C  a branch in the delay slot stops
        b l6
        sync               # 34  discovery starts a walk here
    l6: jr $31             # 38
        sync)");
    std::vector<std::uint32_t> places;
    for (const auto& [place, start] : program->translator->reentry_places())
        places.push_back(place - base);
    EXPECT_EQ(places, (std::vector<std::uint32_t>{0x0C, 0x1C, 0x34, 0x38}));
}

TEST(BranchesTest, BackwardBranchesChargeTheirWordsAndExitWhenNothingIsLeft) {
    struct Case {
        const char* what;
        unsigned body_words; // between the loop head and the branch
        std::int32_t cost;
    };
    const Case cases[] = {
        {"a branch to itself", 0, 2},
        {"a branch at 0010010C to 00100100", 3, 5},
        {"a long backward branch", 3000, 3002},
    };
    constexpr std::uint32_t head = 0x00100100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The assembler aligns the code to 16 bytes: the head follows four words.
        std::string source = "mtc0 $0, $1\n sync\n sync\n sync\n head:\n";
        for (unsigned i = 0; i < c.body_words; ++i)
            source += "mtc0 $0, $2\n";
        source += "b head\n sync";
        auto program = translate_at(source, head - 16);
        CodeLookup code = program->jit();

        // A budget equal to the cost ends at 0 and exits to the loop head; one more goes round again.
        for (std::int32_t extra : {0, 1}) {
            GuestMachine m;
            m.call_budget = c.cost + extra;
            m.call(code.find(head - 16));
            EXPECT_EQ(m.pc(), head);
            EXPECT_EQ(m.budget(), extra == 0 ? 0 : 1 - c.cost);
            EXPECT_EQ(count_of(m, 2), (extra + 1) * c.body_words);
        }
        EXPECT_TRUE(program->translator->reentry_places().contains(head));
    }

    // Forward branches cost nothing, and a return never reaches the dispatcher.
    auto forward = translate_snippet("b over\n sync\n mtc0 $0, $1\n over: jr $31\n sync");
    GuestRun run(*forward, forward->jit(), base);
    EXPECT_EQ(run.m.budget(), bench::budget_per_call);
    EXPECT_TRUE(run.m.cop0_log.empty());
    EXPECT_EQ(run.result.pc, return_address);
    EXPECT_TRUE(FunctionIr(*forward, base).calls().empty());
}

TEST(BranchesTest, PollingLoopsHandBackAtOnceAndOtherLoopsAreCharged) {
    struct Case {
        const char* loop; // from the head; $4 points at a zero word
        bool polling;
    };
    const Case cases[] = {
        {"lw $2, 0($4)\n beq $2, $0, head\n nop", true},
        {"lw $2, 0($4)\n addiu $5, $5, 1\n beq $2, $0, head\n nop", false}, // $5 is carried round
        {"lui $3, 0x20\n lw $2, 0($3)\n sll $2, $2, 1\n bne $2, $3, head\n nop", true},
        {"lw $2, 0($4)\n addiu $4, $4, 4\n beq $2, $0, head\n nop", false},
        {"lbu $2, 0($4)\n xori $2, $2, 1\n bne $2, $0, head\n sltiu $3, $2, 9", true},
        {"lw $2, 0($4)\n sw $2, 4($4)\n beq $2, $0, head\n nop", false}, // a store is no polling
        {"lw $2, 0($4)\n beql $2, $0, head\n nop", false},               // nor a likely branch
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loop);
        auto program = translate_snippet(fmt::format("sync\n head:\n {}\n jr $31\n sync", c.loop));
        GuestRun run(*program, program->jit(), base, [](GuestMachine& m) { m.set_gpr(4, data); });
        EXPECT_EQ(run.result.pc, base + 4);
        if (c.polling)
            EXPECT_EQ(run.m.budget(), bench::budget_per_call);
        else
            EXPECT_LE(run.m.budget(), 0);
    }

    // The polling head is a re-entry place only with the system operations on; re-entered there, the
    // loop runs again and leaves when the word changes.
    const char* source = "sync\n head:\n lw $2, 0($4)\n beq $2, $0, head\n nop\n jr $31\n sync";
    auto program = translate_snippet(source);
    EXPECT_TRUE(program->translator->reentry_places().contains(base + 4));
    GuestRun changed(*program, program->jit(), base + 4, [](GuestMachine& m) {
        m.set_gpr(4, data);
        m.ram[data] = 1;
    });
    EXPECT_EQ(changed.result.pc, return_address);
    TranslateOptions no_system;
    no_system.system_ops = false;
    EXPECT_FALSE(translate_snippet(source, no_system)->translator->reentry_places().contains(base + 4));
}

TEST(BranchesTest, LinksHoldTheSignExtendedReturnAddress) {
    // jal in code that runs at 0x80076000.
    auto kseg = translate_at("jal f\n sync\n syscall\n f: jr $31\n sync", 0x80076000);
    GuestRun jal(*kseg, kseg->jit(), 0x80076000, [](GuestMachine& m) { m.set_gpr(31, 0, 0x1234); });
    EXPECT_EQ(jal.result.end, RunEnd::syscall);
    EXPECT_EQ(jal.result.pc, 0x80076008u);
    EXPECT_EQ(jal.m.gpr(31), 0xFFFFFFFF80076008);
    EXPECT_EQ(jal.m.gpr_hi(31), 0x1234u);

    // The delay slot of jal already sees the link.
    auto delay = translate_snippet("jal f\n mtlo $31\n syscall\n f: jr $31\n sync");
    GuestRun seen(*delay, delay->jit(), base);
    EXPECT_EQ(seen.m.dword(package_layout.lo), base + 8u);

    // jalr links into rd, and with rd 0 into nothing.
    struct Case {
        const char* jalr;
        unsigned rd;
    };
    for (const Case& c : {Case{"jalr $5, $4", 5}, Case{"jalr $4", 31}, Case{"jalr $0, $4", 0}}) {
        SCOPED_TRACE(c.jalr);
        auto program = translate_snippet(fmt::format("{}\n sync\n syscall\n f: jr $6\n sync", c.jalr));
        GuestRun run(*program, program->jit(), base, [&](GuestMachine& m) {
            for (unsigned n = 1; n < 32; ++n)
                m.set_gpr(n, 0x1000 + n);
            m.set_gpr(4, base + 12);
            m.set_gpr(6, base + 8);
        });
        EXPECT_EQ(run.result.end, RunEnd::syscall);
        for (unsigned n = 1; n < 32; ++n) {
            std::uint64_t expected = n == 4 ? base + 12 : n == 6 ? base + 8 : 0x1000 + n;
            EXPECT_EQ(run.m.gpr(n), n == c.rd ? base + 8 : expected) << "GPR " << n;
        }
    }
}

TEST(BranchesTest, CallsGoOnOnlyWhenTheCalleeCameBack) {
    struct Case {
        const char* what;
        const char* callee; // at f, a function of its own
        std::vector<std::uint32_t> probes;
        std::uint32_t end_offset; // from f, or the return address when ~0
    };
    const Case cases[] = {
        {"the callee returns", "mtc0 $0, $3\n jr $31\n sync", probes({1, 3, 2}), ~0u},
        {"the callee stops", "mtc0 $0, $3\n syscall\n jr $31\n sync", probes({1, 3}), 4},
        {"the callee is not translated", "tlbwi\n jr $31\n sync", probes({1}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto program = translate_snippet(fmt::format(R"(
            mtc0 $0, $1
            jal f
            sync
            mtc0 $0, $2
            jr $16
            sync
        f:  {})",
                                                     c.callee));
        GuestRun run(*program, program->jit(), base, [](GuestMachine& m) { m.set_gpr(16, return_address); });
        constexpr std::uint32_t f = base + 0x18;
        EXPECT_EQ(run.m.cop0_log, c.probes);
        EXPECT_EQ(run.result.pc, c.end_offset == ~0u ? return_address : f + c.end_offset);
        EXPECT_EQ(run.result.calls, 1u);
        EXPECT_EQ(program->translator->stats().direct_calls, 1u);
    }
}

// A call's return address is entered where the call comes back: the caller goes on with the registers
// the context holds, never with the values it had before its call, whether the call went out as a
// call, through the dispatcher, or stopped before it.
TEST(BranchesTest, ReturnAddressesResumeWithTheContextsRegisters) {
    struct Case {
        const char* what;
        const char* call; // at 04, its delay slot at 08
        std::uint32_t entry;
        std::uint64_t before; // $2 in the context at the entry
        std::uint64_t sum;    // $3 when the run stops at 10
    };
    const Case cases[] = {
        {"from the start, through the call", "jal f\n sync", 0x00, 50, 1 + 7},
        {"at the return address of a call", "jal f\n sync", 0x0C, 50, 50 + 7},
        {"at the return address of a register call", "jalr $17\n sync", 0x0C, 50, 50 + 7},
        {"at the return address of a call that stops", "jal f\n tlbwi", 0x0C, 50, 50 + 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto program = translate_snippet(fmt::format(R"(
            addiu $2, $0, 1    # 00  kept in a host register across the call
            {}
            addu $3, $2, $4    # 0C  the return address
            syscall            # 10
        f:  jr $31             # 14
            sync)",
                                                     c.call));
        GuestRun run(*program, program->jit(), base + c.entry, [&](GuestMachine& m) {
            m.set_gpr(2, c.before);
            m.set_gpr(4, 7);
            m.set_gpr(17, base + 0x14);
        });
        EXPECT_EQ(run.result.end, RunEnd::syscall);
        EXPECT_EQ(run.result.pc, base + 0x10);
        EXPECT_EQ(run.m.gpr(3), c.sum);
        EXPECT_TRUE(program->translator->reentry_places().contains(base + 0x0C));
    }
}

TEST(BranchesTest, JumpsOutOfTheFunctionLeaveThePcOrCallTheStart) {
    TranslateOptions options;
    options.hints = {base + 0x20, base + 0x2C, base + 0x44};
    auto program = translate_snippet(R"(
        mtc0 $0, $1            # 00
        beq $4, $0, g          # 04
        sync
        bne $5, $0, middle     # 0C
        sync
        mtc0 $0, $2            # 14
        j untranslated         # 18
        sync
    g:  mtc0 $0, $3            # 20  a function start
        jr $31
        sync
    h:  mtc0 $0, $4            # 2C  a function start
        beq $6, $0, middle
        sync
    middle:
        mtc0 $0, $5            # 38  inside h
        jr $31
        sync
    untranslated:
        tlbwi                  # 44  a function start that is never translated, like a hooked one
        jr $31
        sync)",
                                     options);
    ASSERT_EQ(program->rejected.size(), 1u);
    CodeLookup code = program->jit();
    expect_runs(
        *program, code,
        {
            {"a branch to another function's start calls it", 0, 0, probes({1, 3}), 1, return_address},
            {"a branch into another function's middle leaves the pc there", 1, 1, probes({1, 5}), 2,
             return_address},
            {"a jump to an untranslated start returns at once", 1, 0, probes({1, 2}), 1, base + 0x44},
        });
    std::vector<FunctionIr::Call> calls = FunctionIr(*program, base).calls();
    std::sort(calls.begin(), calls.end(), [](const auto& x, const auto& y) { return x.callee < y.callee; });
    EXPECT_EQ(calls,
              (std::vector<FunctionIr::Call>{{fn_name(base + 0x20), true}, {fn_name(base + 0x44), true}}));
}

const char* const register_jumps = R"(
        mtc0 $0, $1
        beq $5, $0, jump
        sync
        jalr $6, $4
        sync
        mtc0 $0, $2
        jr $31
        sync
    jump:
        jr $4
        sync
    f:  mtc0 $0, $3
        bne $6, $0, linked
        sync
        jr $31
        sync
    linked:
        jr $6
        sync)";

TEST(BranchesTest, RegisterJumpsAndCallsGoThroughTheDispatcher) {
    auto inspected = translate_snippet(register_jumps);
    std::vector<FunctionIr::Call> calls = FunctionIr(*inspected, base).calls();
    std::sort(calls.begin(), calls.end(),
              [](const auto& x, const auto& y) { return x.musttail < y.musttail; });
    EXPECT_EQ(calls, (std::vector<FunctionIr::Call>{{"qor_dispatch", false}, {"qor_dispatch", true}}))
        << "jalr calls the dispatcher and goes on; jr hands over to it for good";
    constexpr std::uint32_t f = base + 0x28;
    constexpr std::uint32_t nowhere = 0x00345678;

    // $4 is the target, $5 != 0 picks jalr; every transfer happens inside translated code.
    const std::vector<RunCase> cases = {
        {"jalr to a function comes back", f, 1, probes({1, 3, 2}), 1, return_address},
        {"jr to a function hands over", f, 0, probes({1, 3}), 1, return_address},
        {"jalr to no function leaves its target", nowhere, 1, probes({1}), 1, nowhere},
        {"jr to no function leaves its target", nowhere, 0, probes({1}), 1, nowhere},
    };
    bench::TempFolder folder;
    for (bool library : {false, true}) {
        SCOPED_TRACE(library ? "from the code library" : "from the JIT");
        auto program = translate_snippet(register_jumps);
        expect_runs(*program, library ? program->library(folder.path()) : program->jit(), cases);
    }
}

// sltiu, sll, addu and lw through a table of three cases in .data: case 0 and 2 go back to the loop
// head, case 1 leaves, case 3 is another function; anything else leaves too.
const char* const switch_loop = R"(
        mtc0 $0, $1            # 00
    loop:
        mtc0 $0, $2            # 04
        sltiu $2, $4, 4
        beq $2, $0, out
        sll $2, $4, 2
        lui $3, %hi(table)
        addiu $3, $3, %lo(table)
        addu $2, $2, $3
        lw $2, 0($2)
        jr $2                  # 24
        nop
    case1:
        mtc0 $0, $3
    out:
        jr $31
        sync
    other:
        mtc0 $0, $4            # 38
        jr $31
        sync
        .data
    table:
        .word loop, case1, loop, other)";

TEST(BranchesTest, SwitchJumpsBecomeOneCasePerReachedTarget) {
    TranslateOptions options;
    options.hints = {base + 0x38};
    auto program = translate_snippet(switch_loop, options);
    ASSERT_EQ(program->code_map.switch_tables.size(), 1u);
    EXPECT_EQ(FunctionIr(*program, base).switch_cases(),
              (std::vector<std::vector<std::uint64_t>>{{base + 4, base + 0x2C}}))
        << "loop once, case1; the other function is left to the dispatcher";
    CodeLookup code = program->jit();
    expect_runs(*program, code,
                {
                    {"case 1", 1, 0, probes({1, 2, 3}), 1, return_address},
                    {"case 3, another function", 3, 0, probes({1, 2, 4}), 1, return_address},
                    {"beyond the table", 7, 0, probes({1, 2}), 1, return_address},
                });
}

// Without the budget these loops would never hand back, and a tail jump made as a plain call would
// add a native frame on every pass (the dispatcher's own calls included).
TEST(BranchesTest, LoopsThroughJumpTablesAndTailJumpsAreChargedAndKeepTheStackFlat) {
    constexpr std::int32_t budget = 3'000'000;
    struct Case {
        const char* what;
        std::string source;
        std::vector<std::uint32_t> hints;
        std::int32_t cost_per_pass; // of the probes counted
        unsigned probe;
        std::vector<FunctionIr::Call> calls; // of the function at base
    };
    const Case cases[] = {
        {"a loop through a jump table", switch_loop, {base + 0x38}, 10, 2, {{"qor_dispatch", true}}},
        {"a cycle of tail jumps",
         "mtc0 $0, $1\n j g\n sync\n g: mtc0 $0, $2\n j _start\n sync",
         {base + 12},
         6,
         2,
         {{fn_name(base + 12), true}}},
        {"a cycle of register jumps",
         "mtc0 $0, $1\n jr $5\n sync\n g: mtc0 $0, $2\n jr $6\n sync",
         {base + 12},
         6,
         2,
         {{"qor_dispatch", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TranslateOptions options;
        options.hints = c.hints;
        auto program = translate_snippet(c.source, options);
        EXPECT_EQ(FunctionIr(*program, base).calls(), c.calls) << "the guarantee of a flat stack";
        CodeLookup code = program->jit();
        GuestMachine m;
        m.load(program->program);
        m.call_budget = budget;
        m.set_gpr(4, 0); // the switch loop's case 0
        m.set_gpr(5, base + 12);
        m.set_gpr(6, base);
        m.call(code.find(base));
        EXPECT_LE(m.budget(), 0);
        EXPECT_EQ(count_of(m, c.probe),
                  static_cast<std::size_t>((budget + c.cost_per_pass - 1) / c.cost_per_pass));
        EXPECT_LT(m.deepest_stack(), 4096u) << "native stack depth in bytes";
        RunResult again = m.run(m.pc(), code, 3);
        EXPECT_EQ(again.end, RunEnd::call_limit) << "the runtime can always resume it";
    }
}

} // namespace
} // namespace qor
