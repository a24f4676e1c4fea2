// What a call of a function may do to the guest registers, from the functions' words: the registers
// read and written through every function reached, and every register where the runtime or the
// dispatcher may take part.
#include "recomp/translate/tests/guest_bench.h"

#include "recomp/translate/ee/call_summary.h"
#include "recomp/translate/guest_emitter.h"
#include "recomp/translate/translated_function.h"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include <initializer_list>

namespace qor {
namespace {

constexpr std::uint32_t base = 0x00100000;

std::uint32_t gprs(std::initializer_list<unsigned> numbers) {
    std::uint32_t mask = 0;
    for (unsigned n : numbers)
        mask |= 1u << n;
    return mask;
}

struct SummaryCase {
    const char* name;
    const char* source;
    CallEffect expected; // of a call of base
    bool system_ops = true;
};

TEST(CallSummariesTest, ACallTouchesWhatEveryFunctionItReachesReadsAndWrites) {
    constexpr CallEffect everything{};
    const SummaryCase cases[] = {
        {"a leaf", "addiu $2, $4, 1\n jr $31\n nop", {gprs({2, 4, 31}), gprs({2})}},
        {"a caller, through its callee",
         R"(
            addiu $29, $29, -16
            sd $31, 0($29)
            jal leaf
            move $4, $5
            ld $31, 0($29)
            jr $31
            addiu $29, $29, 16
        leaf:
            addu $2, $4, $6
            jr $31
            nop
         )",
         {gprs({2, 4, 5, 6, 29, 31}), gprs({2, 4, 29, 31})}},
        {"a recursion",
         R"(
        start:
            blez $4, done
            addiu $4, $4, -1
            jal start
            addiu $3, $3, 2
        done:
            jr $31
            nop
         )",
         {gprs({3, 4, 31}), gprs({3, 4, 31})}},
        {"a stop stays within the function's registers",
         "addiu $2, $4, 1\n syscall\n jr $31\n nop",
         {gprs({2, 4, 31}), gprs({2})}},
        {"a call through a register", "jalr $5\n nop\n jr $31\n nop", everything},
        {"a jump through a register", "jr $5\n nop", everything},
        {"a COP0 operation, which the runtime performs", "mtc0 $4, $12\n jr $31\n nop", everything},
        {"the same without the system operations: a stop",
         "mtc0 $4, $12\n jr $31\n nop",
         {gprs({4, 31}), 0},
         false},
    };
    for (const SummaryCase& c : cases) {
        SCOPED_TRACE(c.name);
        bench::TranslateOptions options;
        options.system_ops = c.system_ops;
        auto program = bench::translate_snippet(c.source, options);
        const CallSummaries summaries(program->code_map, program->config);
        const CallEffect effect = summaries.of_call(base);
        EXPECT_EQ(effect.touched, c.expected.touched);
        EXPECT_EQ(effect.written, c.expected.written);
    }
}

TEST(CallSummariesTest, EntryTracesAndAddressesWithoutAFunctionTouchEverything) {
    bench::TranslateOptions options;
    options.trace_entries = true;
    auto traced = bench::translate_snippet("addiu $2, $4, 1\n jr $31\n nop", options);
    EXPECT_EQ(CallSummaries(traced->code_map, traced->config).of_call(base), CallEffect{});

    auto plain = bench::translate_snippet("addiu $2, $4, 1\n jr $31\n nop");
    const CallSummaries summaries(plain->code_map, plain->config);
    EXPECT_NE(summaries.of_call(base), CallEffect{});
    EXPECT_EQ(summaries.of_call(base + 4), CallEffect{});
}

// Callers trust the decoder's fields: every row may touch only the GPRs in its instruction's source
// and destination fields, write only the destination, and call the runtime with the context only
// as a system operation (which every summary takes as touching every register). The fields name distinct
// registers, so that a row reading another field (or a register of its own) shows.
TEST(CallSummariesTest, EveryRowKeepsToTheDecodersRegisters) {
    const TranslatorConfig config = make_translator_config(package_layout);
    for (std::uint16_t op = 0; op < op_count; ++op) {
        const OpRow* row = ee_op_table().row(op);
        Insn insn;
        insn.op = op;
        insn.word = (5u << 21) | (6u << 16) | (7u << 11) | (8u << 6);
        if (!row || !ee_op_table().is_translatable(insn, true))
            continue;
        SCOPED_TRACE(op_name(op));
        llvm::LLVMContext context;
        llvm::Module module("row", context);
        GuestEmitter e(module, config, package_layout.ram_size,
                       *declare_translated_function(module, "fn_row"));
        auto leave = [&] {
            e.publish_context();
            e.builder().CreateRetVoid();
        };
        e.set_instruction(base, leave, leave);
        row->handler(e, insn);
        e.flush_flag_rings(true);
        leave();
        e.close_function();
        EXPECT_EQ(e.gprs_used() & ~(insn.source_bits() | insn.destination_bit()), 0u)
            << fmt::format("{:08X} of {:08X}", e.gprs_used(), insn.source_bits() | insn.destination_bit());
        EXPECT_EQ(e.gprs_written() & ~insn.destination_bit(), 0u);
        EXPECT_TRUE(!e.calls_runtime() || row->rule == Rule::system_ops);
    }
}

} // namespace
} // namespace qor
