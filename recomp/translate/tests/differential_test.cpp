// Whole C programs built for the R5900 and run translated through the test bench leave the same
// results as the same sources built for the host.
#include "recomp/translate/tests/guest_bench.h"

#include "differential_programs.h"
#include "host/process.h"
#include "recomp/tests/test_elf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <regex>

namespace qor {
namespace {

// The result buffer: a 32-bit size, then the bytes.
constexpr std::uint32_t result_capacity = 16384;
// Enough runtime calls for every program, each of which exhausts its budget many times.
constexpr std::uint32_t max_calls = 20'000'000;

std::string to_hex(const std::uint8_t* bytes, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i)
        text += fmt::format("{:02x}", bytes[i]);
    return text;
}

// What a program must exercise besides agreeing, so that a change of the compiler cannot quietly take
// it away: instructions that its translated code runs, and the jumps through registers.
struct Exercise {
    std::string_view program;
    std::vector<std::uint16_t> ops;
    std::size_t switch_tables = 0;  // at least
    std::size_t register_jumps = 0; // at least, without a table
};

const Exercise exercises[] = {
    {"arith32", {op_mult, op_multu, op_div, op_divu, op_mfhi, op_movn, op_beql}},
    {"arith64", {op_ld, op_sd, op_daddu, op_dsubu, op_dsll32, op_dsra32, op_dsrlv, op_dsrav}},
    {"loops", {op_ld, op_sd, op_daddu, op_dsll, op_dsrl32, op_bnel}},
    {"switches", {}, 2},
    {"divisions", {op_div, op_divu, op_teq}, 0, 1}, // its table address is held in a register: no table
    {"bigswitch", {}, 1},
    {"intmark", {op_jalr, op_lh, op_sh, op_mult, op_sllv, op_beql}},
    {"pointers", {op_jalr, op_j}, 0, 1},
    {"floats",
     {op_add_s, op_sub_s, op_mul_s, op_div_s, op_c_lt_s, op_c_le_s, op_bc1f, op_bc1tl, op_cvt_s_w, op_cvt_w_s,
      op_lwc1, op_swc1, op_mfc1, op_mtc1}},
    {"particles",
     {op_add_s, op_sub_s, op_mul_s, op_div_s, op_neg_s, op_c_lt_s, op_bc1t, op_bc1f, op_bc1fl, op_cvt_s_w,
      op_cvt_w_s, op_ld, op_sd}},
};

void expect_exercised(const DifferentialProgram& p, const CodeMap& map) {
    for (const Exercise& e : exercises) {
        if (e.program != p.name)
            continue;
        for (std::uint16_t op : e.ops) {
            bool found = false;
            for (std::size_t i = 0; i < map.insns.size() && !found; ++i)
                found = map.insns[i].op == op && (map.flags[i] & CodeFlag::Reached);
            EXPECT_TRUE(found) << op_name(op);
        }
        EXPECT_GE(map.switch_tables.size(), e.switch_tables);
        EXPECT_GE(map.unresolved_jumps.size(), e.register_jumps);
    }
}

class DifferentialTest : public ::testing::TestWithParam<DifferentialProgram> {};

void expect_native_results(const DifferentialProgram& p, CompileEffort effort) {
    bench::TranslateOptions options;
    options.effort = effort;
    bench::TranslatedProgram program(load_elf(p.console_elf), options);
    expect_exercised(p, program.code_map);
    for (const auto& [start, reason] : program.rejected)
        ADD_FAILURE() << fmt::format("{:08X} not translated: {}", start, reason);
    for (const auto& [reason, count] : program.translator->stop_reasons())
        std::printf("stop: %s (%llu)\n", reason.c_str(), static_cast<unsigned long long>(count));
    bench::CodeLookup code = program.jit();

    bench::GuestMachine m;
    m.load(program.program);
    bench::RunResult run = m.run(program.program.entry, code, max_calls);
    ASSERT_EQ(run.end, bench::RunEnd::syscall) << fmt::format("the run ended at {:08X}", run.pc);
    std::printf("%s: %u runtime calls\n", p.name, run.calls);

    const std::uint32_t result_address = testing::symbol_table(program.program).at("result_buffer");
    std::uint32_t size;
    std::memcpy(&size, m.ram.data() + result_address, 4);
    ASSERT_GT(size, 0u);
    ASSERT_LE(size, result_capacity);
    host::ProcessResult native = host::run_process(p.native_program, {});
    ASSERT_EQ(native.exit_code, 0) << native.output;
    EXPECT_EQ(to_hex(m.ram.data() + result_address + 4, size) + "\n", native.output);
}

TEST_P(DifferentialTest, TranslatedRunLeavesTheNativeResults) {
    expect_native_results(GetParam(), CompileEffort::light);
}

// Code a hot list leaves out is generated at LLVM's lowest level, where calls that must be tail
// calls, the accesses' preserve-all calls and the opaque float copies take other paths.
TEST_P(DifferentialTest, ColdCodeLeavesTheNativeResults) {
    expect_native_results(GetParam(), CompileEffort::cold);
}

// The functions of a hot list get LLVM's O2 pipeline, where the float clamps are settled after its
// InstCombines rather than before them.
TEST_P(DifferentialTest, FullPipelineLeavesTheNativeResults) {
    expect_native_results(GetParam(), CompileEffort::full);
}

// The float programs' results depend on the rounding mode, so agreeing with the native run in the
// runtime's mode says something: in the host's default mode the native run writes other results.
TEST(DifferentialFloats, ResultsDependOnTheRoundingMode) {
    for (const DifferentialProgram& p : differential_programs) {
        if (std::string_view(p.name) != "floats" && std::string_view(p.name) != "particles")
            continue;
        SCOPED_TRACE(p.name);
        host::ProcessResult runtime_mode = host::run_process(p.native_program, {});
        host::ProcessResult nearest = host::run_process(p.native_program, {"--nearest"});
        ASSERT_EQ(runtime_mode.exit_code, 0);
        ASSERT_EQ(nearest.exit_code, 0);
        EXPECT_NE(runtime_mode.output, nearest.output);
    }
}

// GCC keeps the table address of bigswitch's switch in a stack slot and reloads it before the jump
// (lw a, N(sp); sll; addu i, a, i; lw j, 0(i); jr j). Discovery must recognise that switch: with no jump
// left unresolved, its cases are reached through the table rather than through every taken address.
TEST(DifferentialSwitches, TableAddressReloadedFromAStackSlotIsRecognised) {
    std::ifstream in(std::string(QOR_CONSOLE_DIR) + "/differential_bigswitch.obj/bigswitch.c.s");
    ASSERT_TRUE(in) << "GCC's assembly of bigswitch.c";
    std::vector<std::string> lines;
    const std::regex instruction("^\\s+([a-z][a-z0-9.]*)\\s+(.*)$");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, instruction) && m[1] != ".set")
            lines.push_back(m[1].str() + " " + m[2].str());
    }
    const std::regex jump("jr (\\$[0-9]+)"), entry("lw (\\$[0-9]+),0\\((\\$[0-9]+)\\)"),
        sum("addu (\\$[0-9]+),(\\$[0-9]+),(\\$[0-9]+)"), reload("lw (\\$[0-9]+),[0-9]+\\(\\$sp\\)");
    bool reloaded = false;
    for (std::size_t i = 5; i < lines.size() && !reloaded; ++i) {
        std::smatch j, e, a;
        if (!std::regex_match(lines[i], j, jump) || j[1] == "$31" ||
            !std::regex_match(lines[i - 1], e, entry) || e[1] != j[1] ||
            !std::regex_match(lines[i - 2], a, sum) || a[1] != e[2])
            continue;
        for (std::size_t k = i - 5; k < i - 2 && !reloaded; ++k) {
            std::smatch r;
            reloaded = std::regex_match(lines[k], r, reload) && (r[1] == a[2] || r[1] == a[3]);
        }
    }
    ASSERT_TRUE(reloaded)
        << "GCC no longer keeps the table address in a stack slot; the program tests nothing";

    for (const DifferentialProgram& p : differential_programs) {
        if (std::string_view(p.name) != "bigswitch")
            continue;
        const CodeMap map = discover_functions(load_elf(p.console_elf));
        EXPECT_EQ(map.switch_tables.size(), 1u);
        EXPECT_TRUE(map.unresolved_jumps.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, DifferentialTest, ::testing::ValuesIn(differential_programs),
                         [](const ::testing::TestParamInfo<DifferentialProgram>& info) {
                             return info.param.name;
                         });

} // namespace
} // namespace qor
