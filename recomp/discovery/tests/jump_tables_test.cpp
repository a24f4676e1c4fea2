// Jump tables: the recognised shapes of a bounded switch and the near misses.
#include "recomp/discovery/code_map.h"

#include "recomp/discovery/tests/test_programs.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace qor;
using namespace qor::testing;

const SwitchTable* table_of(const CodeMap& m, std::uint32_t jr) {
    for (const SwitchTable& t : m.switch_tables)
        if (t.jr_address == jr)
            return &t;
    return nullptr;
}

TEST(JumpTables, ShapesAndNearMisses) {
    const TestProgram p = load_program("discovery_switches");
    struct Case {
        const char* function;
        const char* table; // nullptr: no table, the jr stays unresolved
        std::uint32_t cases;
    } cases[] = {
        {"sw_no_bound", nullptr, 0},      // no sltiu within 48 words
        {"sw_basic", "tab_basic", 5},     // lui, addu, lw with the low half as offset
        {"sw_swapped", "tab_swapped", 4}, // the constant in the second operand of addu
        {"sw_addiu", "tab_addiu", 4},
        {"sw_ori", "tab_ori", 4},
        {"sw_deep", "tab_deep", 4},  // three addiu steps above the lui
        {"sw_too_deep", nullptr, 0}, // four
        {"sw_deep_rt", "tab_deep_rt", 4},
        {"sw_too_deep_rt", nullptr, 0},
        {"sw_both", nullptr, 0}, // both operands of addu are constants
        {"sw_neither", nullptr, 0},
        {"sw_misaligned", nullptr, 0},
        {"sw_max", "tab_max", 4096},
        {"sw_too_many", nullptr, 0},            // 4097 cases
        {"sw_nearest", "tab_nearest", 3},       // the nearest sltiu tests another register
        {"sw_zero_bound", "tab_zero_bound", 4}, // sltiu with 0 and -1 are passed over
        {"sw_outside", nullptr, 0},             // the last entry is no code address
        {"sw_past_data", nullptr, 0},           // the table runs past the initialised data
        {"sw_invalid", nullptr, 0},             // an invalid word between lw and jr
        {"sw_not_lw", nullptr, 0},
        {"sw_stack", "tab_stack", 4},                   // the address reloaded from a stack slot
        {"sw_stack_hi", "tab_stack_hi", 4},             // its high half in the slot
        {"sw_stack_epilogue", "tab_stack_epilogue", 4}, // an earlier return releases the frame on its way
        {"sw_stack_two_values", nullptr, 0},            // two values stored into the slot
        {"sw_stack_other_store", nullptr, 0},           // a byte stored into the slot
        {"sw_stack_moved", nullptr, 0},                 // the stack pointer moved in between
    };
    std::vector<std::uint32_t> unresolved;
    for (const Case& c : cases) {
        const std::uint32_t jr = p.at(std::string(c.function) + "_jr");
        const SwitchTable* t = table_of(p.map, jr);
        if (!c.table) {
            EXPECT_EQ(t, nullptr) << c.function;
            unresolved.push_back(jr);
            continue;
        }
        ASSERT_NE(t, nullptr) << c.function;
        EXPECT_EQ(t->table_address, p.at(c.table)) << c.function;
        ASSERT_EQ(t->targets.size(), c.cases) << c.function;
        for (std::uint32_t m = 0; m < c.cases; ++m) {
            EXPECT_EQ(t->targets[m], p.elf.read_u32(t->table_address + 4 * m)) << c.function << " case " << m;
            EXPECT_TRUE(p.map.flags_at(t->targets[m]) & CodeFlag::SwitchCase) << c.function << " case " << m;
        }
        const FunctionInfo* f = p.function(c.function);
        ASSERT_NE(f, nullptr) << c.function;
        EXPECT_EQ(f->indirect_jumps, 1u) << c.function;
    }
    std::sort(unresolved.begin(), unresolved.end());
    EXPECT_EQ(p.map.unresolved_jumps, unresolved);
    EXPECT_TRUE(std::is_sorted(
        p.map.switch_tables.begin(), p.map.switch_tables.end(),
        [](const SwitchTable& a, const SwitchTable& b) { return a.jr_address < b.jr_address; }));
    EXPECT_EQ(p.map.switch_tables.size(), std::size(cases) - unresolved.size());
}

TEST(JumpTables, CasesAreWalkedAndNeverStartFunctions) {
    const TestProgram p = load_program("discovery_switches");
    struct Case {
        const char* place;
        const char* flags;
        bool starts_function;
    } cases[] = {
        {"sw_basic_c0", "RLAS", false},
        {"sw_basic_c2", "RLAS", false}, // also a code pointer in data, right after a jr
        {"sw_basic_default", "RL", false},
        {"sw_max_c3", "RLAS", false},
        {"sw_nearest_c2", "RLAS", false},
        // Beyond the three cases of its switch, only data points at it: a pointer root.
        {"sw_nearest_c3", "RLFA", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(p.flags(c.place), c.flags) << c.place;
        EXPECT_EQ(p.function(c.place) != nullptr, c.starts_function) << c.place;
    }
    // The entry, the twenty-six switches and that one pointer root, which puts the default case of
    // sw_nearest in another function.
    EXPECT_EQ(p.map.functions.size(), 28u);
    EXPECT_EQ(p.map.cross_branches, p.branches({{"sw_nearest+4", "sw_nearest_default"}}));
}

} // namespace
