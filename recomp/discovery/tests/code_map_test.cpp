// The code map: the code range, the walk of each function, the orphan pass and the final assembly.
#include "recomp/discovery/code_map.h"

#include "common/tests/test_support.h"
#include "recomp/discovery/tests/test_programs.h"

#include <gtest/gtest.h>

namespace {

using namespace qor;
using namespace qor::testing;

// Every function of a program as "label origin", in list order.
std::vector<std::string> function_list(const TestProgram& p) {
    std::vector<std::string> list;
    for (const FunctionInfo& f : p.map.functions)
        list.push_back(p.label_of(f.start) + " " + std::string(origin_name(f.origin)));
    return list;
}

TEST(Walk, FunctionsOfTheWalkProgram) {
    const TestProgram p = load_program("discovery_walk");
    EXPECT_EQ(function_list(p),
              (std::vector<std::string>{"_start entry", "syscall_fn call", "branchy call", "next_start call",
                                        "fallthrough_fn call", "fall_next call", "orphan_fn call",
                                        "eret_fn call", "after_eret unreferenced",
                                        "unreferenced_fn unreferenced", "indirect_fn call"}));
    EXPECT_EQ(p.map.jump_rounds, 1); // no j in the program
    EXPECT_TRUE(p.map.switch_tables.empty());
    EXPECT_EQ(p.map.unresolved_jumps, std::vector<std::uint32_t>{p.at("ind_jr")});
    EXPECT_EQ(p.map.count_invalid(), 1u);
}

TEST(Walk, FlagsOfEachWord) {
    const TestProgram p = load_program("discovery_walk");
    struct Case {
        const char* place;
        const char* flags;
    } cases[] = {
        {"_start", "RLF"},       {"_start+4", "RD"}, // the delay slot of a call
        {"_start+8", "RL"},                          // the word after a delay slot
        {"after_syscall", "RL"}, // a syscall leaves the next word a leader and the walk going on
        {"loop_top", "RL"},      // a branch target in straight code
        {"next_middle", "RL"},   // the target of the cross branch, reached by its own function
        {"orphan_nop", "LP"},    // unreached zero word inside a function (after a delay slot: a leader)
        {"orphan_code", "RLO"},  // unreached instruction: an orphan root, walked
        {"orphan_more", "R"},    // reached from the orphan root
        {"after_eret", "RLF"},   {"filler", "LP"},     {"filler+8", "P"},
        {"undecodable", "L"}, // an invalid word that nothing reaches: no filler, no orphan root
        {"ind_taken", "RLA"}, // followed from the unresolved jr as a taken address of the function
        {"ind_jr+4", "RD"},      {"ind_join+20", "P"}, // zero words after the last function
    };
    for (const Case& c : cases)
        EXPECT_EQ(p.flags(c.place), c.flags) << c.place;
}

TEST(Walk, CountsOfEachFunction) {
    const TestProgram p = load_program("discovery_walk");
    struct Case {
        const char* start;
        std::uint32_t instructions;
        std::uint32_t indirect_jumps;
    } cases[] = {
        {"_start", 18, 0},        // jr r31 ends a path without counting
        {"fallthrough_fn", 1, 0}, // the walk stops at the end of its function
        {"orphan_fn", 6, 0},      // the orphan root's words count too
        {"eret_fn", 1, 0},        {"indirect_fn", 11, 1},
    };
    for (const Case& c : cases) {
        const FunctionInfo* f = p.function(c.start);
        ASSERT_NE(f, nullptr) << c.start;
        EXPECT_EQ(f->instructions, c.instructions) << c.start;
        EXPECT_EQ(f->indirect_jumps, c.indirect_jumps) << c.start;
    }
}

TEST(Walk, OnlyABranchIntoTheMiddleOfAFunctionCrosses) {
    const TestProgram p = load_program("discovery_walk");
    // The beq to next_start records nothing; the bne to next_middle does.
    EXPECT_EQ(p.map.cross_branches, p.branches({{"branchy+8", "next_middle"}}));
}

TEST(CodeMap, Lookups) {
    const TestProgram p = load_program("discovery_walk");
    const CodeMap& m = p.map;
    EXPECT_EQ(m.function_at(m.code_start - 4), nullptr);
    EXPECT_EQ(m.function_at(m.code_end), nullptr);
    EXPECT_EQ(m.function_at(p.at("loop_top"))->start, p.at("branchy"));
    EXPECT_EQ(m.flags_at(p.at("_start") + 2), 0);
    EXPECT_EQ(m.flags_at(m.code_end), 0);
    EXPECT_FALSE(m.in_code(m.code_end));
    EXPECT_TRUE(m.in_code(m.code_start));
    EXPECT_EQ(m.functions.back().end, m.code_end);
    for (std::size_t i = 1; i < m.functions.size(); ++i)
        EXPECT_EQ(m.functions[i - 1].end, m.functions[i].start);
    EXPECT_EQ(m.count_flags(CodeFlag::OrphanRoot), 1u);
    EXPECT_EQ(m.count_flags(CodeFlag::FunctionStart), m.functions.size());
}

TEST(CodeMap, OriginNames) {
    const std::pair<int, const char*> cases[] = {{0, "entry"},   {1, "call"},         {2, "jump"},
                                                 {3, "pointer"}, {4, "unreferenced"}, {5, "hint"},
                                                 {6, "?"},       {255, "?"}};
    for (const auto& [value, name] : cases)
        EXPECT_EQ(origin_name(static_cast<Origin>(value)), name) << value;
}

// Small programs laid out by hand.
constexpr std::uint32_t jr_ra = 0x03E00008, nop = 0, addiu_v0 = 0x24020001, invalid = 0x74000000;

CodeMap discover(const std::vector<std::uint8_t>& bytes) {
    return discover_functions(ElfImage::parse(bytes));
}

TEST(CodeRange, TextSectionOrFirstCodeSegment) {
    const std::vector<std::uint32_t> code = {addiu_v0, jr_ra, nop, nop};
    const TestSegment data{0x00200000, {0, 0}, 6};
    struct Case {
        const char* what;
        std::vector<TestSection> sections;
        std::uint32_t start;
        std::uint64_t end;
    } cases[] = {
        {"a .text section", {{".text", 1, 6, 0x00100004, 11}}, 0x00100004, 0x0010000C},
        {".text without file data", {{".text", 8, 6, 0x00100004, 8}}, 0x00100000, 0x00100010},
        {".text smaller than 8 bytes", {{".text", 1, 6, 0x00100004, 7}}, 0x00100000, 0x00100010},
        {".text not executable", {{".text", 1, 2, 0x00100004, 8}}, 0x00100000, 0x00100010},
        {"no .text", {{".code", 1, 6, 0x00100004, 8}}, 0x00100000, 0x00100010},
        {"a second .text that fits",
         {{".text", 8, 6, 0x00100000, 16}, {".text", 1, 6, 0x00100008, 8}},
         0x00100008,
         0x00100010},
    };
    for (const Case& c : cases) {
        // The data segment comes first: only an executable one counts.
        const CodeMap m = discover(build_elf(0x00100000, {data, {0x00100000, code}}, c.sections));
        EXPECT_EQ(m.code_start, c.start) << c.what;
        EXPECT_EQ(m.code_end, c.end) << c.what;
        EXPECT_EQ(m.insns.size(), (c.end - c.start) / 4) << c.what;
        EXPECT_EQ(m.flags.size(), m.insns.size()) << c.what;
    }
}

TEST(CodeRange, Failures) {
    const std::vector<std::uint32_t> code = {addiu_v0, jr_ra, nop, nop};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> elf;
        const char* message;
    } cases[] = {
        {"no executable segment", build_elf(0x00100000, {{0x00100000, code, 4}}),
         "no code section found in the executable"},
        {"code segment of 4 bytes", build_elf(0x00100000, {{0x00100000, {jr_ra}}}),
         "no code section found in the executable"},
        {"misaligned", build_elf(0x00100000, {{0x00100000, code}}, {{".text", 1, 6, 0x00100002, 8}}),
         "the code section starts at 00100002, which is not word-aligned"},
        {"outside the file data",
         build_elf(0x00100000, {{0x00100000, code}}, {{".text", 1, 6, 0x00200000, 16}}),
         "the code section 00200000..00200010 is not backed by file data"},
        {"past the end of the segment's file part",
         build_elf(0x00100000, {{0x00100000, code, 5, 16}}, {{".text", 1, 6, 0x00100008, 16}}),
         "the code section 00100008..00100018 is not backed by file data"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of([&] { discover(c.elf); }), c.message) << c.what;
}

TEST(CodeRange, CodeEndingAtTheTopOfTheAddressSpace) {
    // The last word is a call whose delay slot would lie at 2^32: nothing wraps to address 0.
    const std::vector<std::uint32_t> code = {addiu_v0, 0x0C000000, nop, 0x0C000000};
    const std::vector<std::uint8_t> blob = [&] {
        std::vector<std::uint8_t> b;
        for (std::uint32_t w : code)
            for (unsigned i = 0; i < 4; ++i)
                b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
        return b;
    }();
    const CodeMap m = discover_functions(make_elf_from_blob(0xFFFFFFF0, blob));
    EXPECT_EQ(m.code_start, 0xFFFFFFF0u);
    EXPECT_EQ(m.code_end, 0x100000000ull);
    ASSERT_FALSE(m.functions.empty());
    EXPECT_EQ(m.functions.back().end, 0x100000000ull);
    EXPECT_EQ(flag_letters(m.flags_at(0xFFFFFFFC)), "RL");
    EXPECT_EQ(m.functions.front().instructions, 4u);
}

TEST(Walk, InvalidWordEndsThePath) {
    const std::vector<std::uint32_t> code = {addiu_v0, invalid, addiu_v0, jr_ra, nop};
    const CodeMap m = discover(build_elf(0x00100000, {{0x00100000, code}}));
    std::string flags;
    for (std::uint8_t f : m.flags)
        flags += flag_letters(f) + "|";
    // The invalid word is reached; the instruction after it becomes an orphan root of the function.
    EXPECT_EQ(flags, "RLF|R|RLO|R|RD|");
    EXPECT_EQ(m.count_invalid(), 1u);
}

} // namespace
