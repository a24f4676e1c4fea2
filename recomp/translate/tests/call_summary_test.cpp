// What a call of a function may do to the guest registers, from the functions' words: the registers
// read and written through every function reached, and every register where the runtime or the
// dispatcher may take part.
#include "recomp/translate/tests/guest_bench.h"

#include "recomp/translate/ee/call_summary.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace qor
