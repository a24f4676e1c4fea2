// Function starts: calls and the entry, taken addresses, direct-jump rounds and runs nothing references.
#include "recomp/discovery/code_map.h"

#include "recomp/discovery/tests/test_programs.h"

#include <gtest/gtest.h>

namespace {

using namespace qor;
using namespace qor::testing;

// The origin of the function starting at the place, or "-" when none starts there.
std::string start_at(const TestProgram& p, const std::string& place) {
    const FunctionInfo* f = p.function(place);
    return f ? std::string(origin_name(f->origin)) : "-";
}

struct StartCase {
    const char* place;
    const char* origin;
};

TEST(FunctionStarts, CallsEntryAndTakenAddresses) {
    const TestProgram p = load_program("discovery_starts");
    const StartCase cases[] = {
        {"_start", "entry"},  // also called: the entry wins
        {"jal_next", "call"}, // jal to the word after its own delay slot
        {"bal_next", "-"},    // bgezal r0 to the word after its delay slot
        {"bal_target", "call"},
        {"callee", "call"},
        {"covered_fn", "call"},
        {"split_join", "-"},     // a j inside the function
        {"built", "-"},          // taken, but in straight-line code
        {"after_jr", "pointer"}, // right after jr ra and its delay slot, although a branch spans it
        {"after_16", "pointer"}, // sixteen zero words in between
        {"after_17", "-"},       // seventeen
        {"mid_code", "-"},
        {"taken_run", "pointer"}, // a run that only data refers to
        {"unreferenced", "unreferenced"},
    };
    for (const StartCase& c : cases)
        EXPECT_EQ(start_at(p, c.place), c.origin) << c.place;
    EXPECT_EQ(p.map.functions.size(), 9u);
    EXPECT_EQ(p.map.jump_rounds, 1);
}

TEST(FunctionStarts, AddressesTakenInCodeAndData) {
    const TestProgram p = load_program("discovery_starts");
    // Every taken address inside a function is a leader, walked from: a place to enter the function.
    const std::pair<const char*, const char*> cases[] = {
        {"built", "RLA"},     // lui and addiu
        {"split", "R"},       // the pair split by a j: the addiu comes after the delay slot
        {"in_slot", "RLA"},   // the addiu in the delay slot of a jal
        {"callee", "RLFA"},   // lui and ori
        {"after_jr", "RLFA"}, // the code pointers in data
        {"after_16", "RLFA"},     {"after_17", "RLA"}, // no start, but walked from as taken, not as an orphan
        {"mid_code", "RLA"},      {"taken_run", "RLFA"}, {"after_jr+16", "P"}, // the zero words, unreached
        {"covered_end+12", "P"},  // zero words before a run that starts a function
        {"unreferenced-4", "LP"}, // the word after a delay slot is a leader, reached or not
        {"split_join", "RL"},
    };
    for (const auto& [place, flags] : cases)
        EXPECT_EQ(p.flags(place), flags) << place;
    // The words in data that are not code addresses (misaligned, outside the code) flag nothing.
    EXPECT_EQ(p.map.count_flags(CodeFlag::AddressTaken), 8u);
}

TEST(FunctionStarts, ABranchOverNewStartsCrosses) {
    const TestProgram p = load_program("discovery_starts");
    EXPECT_EQ(p.map.cross_branches, p.branches({{"covered_fn", "covered_end"}}));
}

TEST(FunctionStarts, DirectJumpRounds) {
    const TestProgram p = load_program("discovery_jumps");
    const StartCase cases[] = {
        {"_start", "entry"},   {"next_fn", "call"}, {"tail_target", "jump"}, // past the start of next_fn
        {"rounds_fn", "call"}, {"t1", "jump"}, // in the second round, once t2 is a start
        {"t2", "jump"},        {"s_fn", "call"},    {"loop_fn", "call"},     {"loop_top", "-"},
        {"forward", "-"},      {"dead", "-"},       {"loop_out", "-"},
    };
    for (const StartCase& c : cases)
        EXPECT_EQ(start_at(p, c.place), c.origin) << c.place;
    EXPECT_EQ(p.map.functions.size(), 8u);
    EXPECT_EQ(p.map.jump_rounds, 3);
    EXPECT_TRUE(p.map.cross_branches.empty());
    // Code after the jumps inside loop_fn is covered by their spans and becomes orphan roots.
    EXPECT_EQ(p.flags("forward"), "RLO");
    EXPECT_EQ(p.flags("dead"), "RLO");
    EXPECT_EQ(p.function("rounds_fn")->instructions, 1u);
}

TEST(FunctionStarts, Hints) {
    const TestProgram p = load_program("discovery_starts");
    const std::uint32_t hints[] = {p.at("mid_code"), p.at("callee"), p.at("_start"), 0x00000010,
                                   p.at("built") + 2};
    const CodeMap m = discover_functions(p.elf, hints);
    const std::pair<const char*, Origin> cases[] = {
        {"mid_code", Origin::Hint}, // a hint makes a start anywhere in the code
        {"callee", Origin::Hint},   // a hint wins over a call
        {"_start", Origin::Entry},  // the entry wins over a hint
    };
    for (const auto& [place, origin] : cases) {
        const FunctionInfo* f = m.function_at(p.at(place));
        ASSERT_NE(f, nullptr) << place;
        EXPECT_EQ(f->start, p.at(place)) << place;
        EXPECT_EQ(f->origin, origin) << place;
    }
    // Hints outside the code or off a word boundary are ignored.
    EXPECT_EQ(m.functions.size(), p.map.functions.size() + 1);
}

TEST(FunctionStarts, FirstNonZeroWordAfterLeadingZeros) {
    // Zero words at the start of the code are filler; the first instruction starts a function.
    constexpr std::uint32_t jr_ra = 0x03E00008;
    const TestSegment code{0x00100000, {0, 0, 0x24020001, jr_ra, 0}};
    const TestSegment data{0x00200000, {0}, 6}; // holds the entry, away from the code
    const CodeMap m = discover_functions(ElfImage::parse(build_elf(0x00200000, {code, data})));
    ASSERT_EQ(m.functions.size(), 1u);
    EXPECT_EQ(m.functions[0].start, 0x00100008u);
    EXPECT_EQ(m.functions[0].origin, Origin::Unreferenced);
    EXPECT_EQ(flag_letters(m.flags[0]) + "|" + flag_letters(m.flags[1]), "P|P");
}

TEST(FunctionStarts, CodePointersInDataSegmentsWithoutSections) {
    // Without data sections the data segments are read; a data section limits the reading to itself.
    constexpr std::uint32_t jr_ra = 0x03E00008;
    const TestSegment code{0x00100000, {0x24020001, 0x24020002, 0x24020003, jr_ra, 0}};
    const TestSegment data{0x00200000, {0x00100004, 0x00100008, 0x00100002, 0x00300000}, 6};
    const CodeMap plain = discover_functions(ElfImage::parse(build_elf(0x00100000, {code, data})));
    EXPECT_EQ(plain.count_flags(CodeFlag::AddressTaken), 2u);
    EXPECT_EQ(plain.flags_at(0x00100004) & CodeFlag::AddressTaken, CodeFlag::AddressTaken);

    // A section from an unaligned address: only the whole words inside it are read (the second word).
    const std::vector<TestSection> sections = {{".data", 1, 3, 0x00200002, 8}};
    const CodeMap limited =
        discover_functions(ElfImage::parse(build_elf(0x00100000, {code, data}, sections)));
    EXPECT_EQ(limited.count_flags(CodeFlag::AddressTaken), 1u);
    EXPECT_EQ(limited.flags_at(0x00100008) & CodeFlag::AddressTaken, CodeFlag::AddressTaken);
}

} // namespace
