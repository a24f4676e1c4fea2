// The integer instructions run through the test bench: a table of instructions with their inputs and
// the expected 128-bit registers and memory, the unaligned pairs at every alignment against a
// byte-level reference, what reaches the hardware callbacks, the patched immediates and the traps.
#include "recomp/translate/tests/compiled_snippet.h"
#include "recomp/translate/tests/guest_bench.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace qor {
namespace {

using bench::GuestMachine;
using bench::HwAccess;
using bench::TranslatedProgram;
using bench::TranslateOptions;

constexpr std::uint32_t base = 0x00100000;
constexpr std::uint32_t slot_bytes = 64;
constexpr std::uint32_t return_address = 0x00180000; // no code there
constexpr std::uint32_t data = 0x00200000;           // $4 points here in the memory cases
constexpr std::uint32_t hardware = 0x10003000;       // above the RAM bound: the callbacks serve it

// Each snippet becomes a function of its own at base + 64 × i, ended by "jr $31; nop"; the program
// is translated and compiled once.
class Snippets {
public:
    explicit Snippets(const std::vector<std::string>& bodies, std::uint32_t text = base) : text_(text) {
        // The o32 assembler makes ld and sd macros of two word accesses unless told of 64-bit registers.
        std::string source = ".set gp=64\n";
        TranslateOptions options;
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            source += fmt::format(".org {}\n{}\n jr $31\n nop\n", i * slot_bytes, bodies[i]);
            options.hints.push_back(start(i));
        }
        program_ = std::make_unique<TranslatedProgram>(bench::assemble(source, text), options);
        code_ = program_->jit();
    }

    std::uint32_t start(std::size_t i) const { return text_ + static_cast<std::uint32_t>(i * slot_bytes); }

    // Runs snippet i once; the machine keeps its registers and memory.
    void run(GuestMachine& machine, std::size_t i) const {
        machine.set_gpr(31, return_address);
        EeFunction function = code_.find(start(i));
        ASSERT_NE(function, nullptr) << program_->rejected[start(i)];
        machine.set_pc(start(i));
        machine.call(function);
        EXPECT_EQ(machine.pc(), return_address);
    }

    const TranslatedProgram& program() const { return *program_; }

private:
    std::uint32_t text_;
    std::unique_ptr<TranslatedProgram> program_;
    bench::CodeLookup code_;
};

struct Reg {
    unsigned n;
    std::uint64_t low;
    std::optional<std::uint64_t> high = std::nullopt; // in: the register's own start value; out: unchanged
};

struct Bytes {
    std::uint32_t offset; // from data
    std::vector<std::uint8_t> bytes;
};

struct Case {
    const char* code;
    std::vector<Reg> in;
    std::vector<Reg> out;
    std::vector<Bytes> stored = {}; // the memory after the run, where it differs from the start
};

// Registers that a case does not name start with these, so that any stray write shows.
std::uint64_t start_low(unsigned n) {
    return 0x5A5A5A5A00000000 | n << 8;
}
std::uint64_t start_high(unsigned n) {
    return 0xC0DEC0DE00000000 | n;
}

const std::uint8_t memory_start[16] = {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8,
                                       0x09, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70};

constexpr std::uint64_t value = 0x11223344AABBCCDD;
constexpr std::uint64_t value_high = 0x0102030405060708;

const Case cases[] = {
    // The trapping forms wrap; 32-bit results are sign-extended into bits 32-63 and the high
    // doubleword never changes.
    {"add $2, $4, $5", {{4, 0x7FFFFFFF}, {5, 1}}, {{2, 0xFFFFFFFF80000000}}},
    {"addu $2, $4, $5", {{4, 0x12345678FFFFFFFF}, {5, 2}}, {{2, 1}}},
    {"sub $2, $4, $5", {{4, 0x80000000}, {5, 1}}, {{2, 0x7FFFFFFF}}},
    {"subu $2, $4, $5", {{4, 0}, {5, 1}}, {{2, 0xFFFFFFFFFFFFFFFF}}},
    {"addi $2, $4, -1", {{4, 0xFFFFFFFF80000000}}, {{2, 0x7FFFFFFF}}},
    {"addiu $2, $0, -1", {}, {{2, 0xFFFFFFFFFFFFFFFF}}},
    {"addiu $2, $4, 0x7FFF", {{4, 0x7FFFFFFF}}, {{2, 0xFFFFFFFF80007FFE}}},
    {"dadd $2, $4, $5", {{4, 0x7FFFFFFFFFFFFFFF}, {5, 1}}, {{2, 0x8000000000000000}}},
    {"daddu $2, $4, $5", {{4, 0xFFFFFFFF00000000}, {5, 0x100000000}}, {{2, 0}}},
    {"dsub $2, $4, $5", {{4, 0x8000000000000000}, {5, 1}}, {{2, 0x7FFFFFFFFFFFFFFF}}},
    {"dsubu $2, $4, $5", {{4, 0}, {5, 0x100000000}}, {{2, 0xFFFFFFFF00000000}}},
    {"daddi $2, $4, -2", {{4, 0x8000000000000001}}, {{2, 0x7FFFFFFFFFFFFFFF}}},
    {"daddiu $2, $4, 1", {{4, 0xFFFFFFFF}}, {{2, 0x100000000}}},
    {"and $2, $4, $5",
     {{4, 0xFF00FF00FF00FF00, 0xFFFF}, {5, 0x0FF00FF00FF00FF0, 0xFFFF}},
     {{2, 0x0F000F000F000F00}}},
    {"or $2, $4, $5", {{4, 0x8000000000000000}, {5, 1}}, {{2, 0x8000000000000001}}},
    {"xor $2, $4, $5", {{4, 0xFFFF0000FFFF0000}, {5, 0xFFFFFFFF00000000}}, {{2, 0x0000FFFFFFFF0000}}},
    {"nor $2, $4, $5", {{4, 0}, {5, 0xF0}}, {{2, 0xFFFFFFFFFFFFFF0F}}},
    {"andi $2, $4, 0xFFFF", {{4, 0xFFFFFFFFFFFFFFFF}}, {{2, 0xFFFF}}},
    {"ori $2, $4, 0x8000", {{4, 0x8000000000000000}}, {{2, 0x8000000000008000}}},
    {"xori $2, $4, 0xFFFF", {{4, 0xFFFFFFFFFFFF0000}}, {{2, 0xFFFFFFFFFFFFFFFF}}},
    {"lui $2, 0x8000", {}, {{2, 0xFFFFFFFF80000000}}},
    {"lui $2, 0x7FFF", {}, {{2, 0x7FFF0000}}},
    // Comparisons are on the whole low doubleword.
    {"slt $2, $4, $5", {{4, 0xFFFFFFFFFFFFFFFF}, {5, 0}}, {{2, 1}}},
    {"sltu $2, $4, $5", {{4, 0xFFFFFFFFFFFFFFFF}, {5, 0}}, {{2, 0}}},
    {"slt $2, $4, $5", {{4, 0x100000000}, {5, 1}}, {{2, 0}}},
    {"sltu $2, $4, $5", {{4, 1}, {5, 0x100000000}}, {{2, 1}}},
    {"slti $2, $4, -1", {{4, 0xFFFFFFFFFFFFFFFE}}, {{2, 1}}},
    {"slti $2, $4, 5", {{4, 5}}, {{2, 0}}},
    {"sltiu $2, $4, 0xFFFF", {{4, 0xFFFFFFFFFFFFFFFE}}, {{2, 1}}},
    {"sltiu $2, $4, 0xFFFF", {{4, 0xFFFFFFFFFFFFFFFF}}, {{2, 0}}},
    {"sltiu $2, $4, 0x8000", {{4, 0x7FFFFFFF}}, {{2, 1}}},
    {"movz $2, $4, $5", {{4, 0x123456789ABCDEF0, 7}, {5, 0}}, {{2, 0x123456789ABCDEF0}}},
    {"movz $2, $4, $5", {{5, 0x100000000}}, {}},
    {"movn $2, $4, $5", {{4, 0x123456789ABCDEF0, 7}, {5, 0x100000000}}, {{2, 0x123456789ABCDEF0}}},
    {"movn $2, $4, $5", {{5, 0}}, {}},
    {"movz $0, $4, $5", {{5, 0}}, {}},
    {"addiu $0, $4, 1\n lui $0, 1\n sll $0, $4, 1", {}, {}},
    // Shifts.
    {"sll $2, $4, 0", {{4, 0x80000000}}, {{2, 0xFFFFFFFF80000000}}},
    {"sll $2, $4, 4", {{4, 0x0F000001}}, {{2, 0xFFFFFFFFF0000010}}},
    {"srl $2, $4, 1", {{4, 0xFFFFFFFF00000002}}, {{2, 1}}},
    {"srl $2, $4, 0", {{4, 0x80000000}}, {{2, 0xFFFFFFFF80000000}}},
    {"sra $2, $4, 4", {{4, 0x80000000}}, {{2, 0xFFFFFFFFF8000000}}},
    {"sllv $2, $4, $5", {{4, 1}, {5, 33}}, {{2, 2}}},
    {"srlv $2, $4, $5", {{4, 0x80000000}, {5, 0x3F}}, {{2, 1}}},
    {"srav $2, $4, $5", {{4, 0x80000000}, {5, 31}}, {{2, 0xFFFFFFFFFFFFFFFF}}},
    {"dsll $2, $4, 4", {{4, 0x0800000000000001}}, {{2, 0x8000000000000010}}},
    {"dsrl $2, $4, 4", {{4, 0x8000000000000000}}, {{2, 0x0800000000000000}}},
    {"dsra $2, $4, 4", {{4, 0x8000000000000000}}, {{2, 0xF800000000000000}}},
    {"dsll32 $2, $4, 1", {{4, 0x80000001}}, {{2, 0x0000000200000000}}},
    {"dsrl32 $2, $4, 0", {{4, 0x8000000000000000}}, {{2, 0x80000000}}},
    {"dsra32 $2, $4, 31", {{4, 0x8000000000000000}}, {{2, 0xFFFFFFFFFFFFFFFF}}},
    {"dsllv $2, $4, $5", {{4, 1}, {5, 65}}, {{2, 2}}},
    {"dsrlv $2, $4, $5", {{4, 0x8000000000000000}, {5, 127}}, {{2, 1}}},
    {"dsrav $2, $4, $5", {{4, 0x8000000000000000}, {5, 63}}, {{2, 0xFFFFFFFFFFFFFFFF}}},
    // Loads from the 16 bytes at data; no alignment is checked except by lq, which clears four bits.
    {"lb $2, 0($4)", {{4, data}}, {{2, 0xFFFFFFFFFFFFFF81}}},
    {"lbu $2, 1($4)", {{4, data}}, {{2, 0x92}}},
    {"lh $2, 2($4)", {{4, data}}, {{2, 0xFFFFFFFFFFFFB4A3}}},
    {"lhu $2, 2($4)", {{4, data}}, {{2, 0xB4A3}}},
    {"lh $2, 1($4)", {{4, data}}, {{2, 0xFFFFFFFFFFFFA392}}},
    {"lw $2, 4($4)", {{4, data}}, {{2, 0xFFFFFFFFF8E7D6C5}}},
    {"lwu $2, 4($4)", {{4, data}}, {{2, 0xF8E7D6C5}}},
    {"lw $2, 9($4)", {{4, data}}, {{2, 0x4D3C2B1A}}},
    {"lw $2, -16($4)", {{4, 0xDEADBEEF00000000 | (data + 16)}}, {{2, 0xFFFFFFFFB4A39281}}},
    {"ld $2, 8($4)", {{4, data}}, {{2, 0x706F5E4D3C2B1A09}}},
    {"ld $2, 1($4)", {{4, data}}, {{2, 0x09F8E7D6C5B4A392}}},
    {"lq $2, 5($4)", {{4, data}}, {{2, 0xF8E7D6C5B4A39281, 0x706F5E4D3C2B1A09}}},
    {"lq $4, 0($4)", {{4, data}}, {{4, 0xF8E7D6C5B4A39281, 0x706F5E4D3C2B1A09}}},
    {"lb $0, 0($4)\n lq $0, 0($4)", {{4, data}}, {}},
    // Stores of the low bytes of $5; sq also stores its high doubleword.
    {"sb $5, 3($4)", {{4, data}, {5, value}}, {}, {{3, {0xDD}}}},
    {"sh $5, 6($4)", {{4, data}, {5, value}}, {}, {{6, {0xDD, 0xCC}}}},
    {"sh $5, 1($4)", {{4, data}, {5, value}}, {}, {{1, {0xDD, 0xCC}}}},
    {"sw $5, 8($4)", {{4, data}, {5, value}}, {}, {{8, {0xDD, 0xCC, 0xBB, 0xAA}}}},
    {"sw $5, 3($4)", {{4, data}, {5, value}}, {}, {{3, {0xDD, 0xCC, 0xBB, 0xAA}}}},
    {"sd $5, 8($4)", {{4, data}, {5, value}}, {}, {{8, {0xDD, 0xCC, 0xBB, 0xAA, 0x44, 0x33, 0x22, 0x11}}}},
    {"sq $5, 7($4)",
     {{4, data}, {5, value, value_high}},
     {},
     {{0, {0xDD, 0xCC, 0xBB, 0xAA, 0x44, 0x33, 0x22, 0x11, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}}}},
    {"sb $0, 0($4)", {{4, data}}, {}, {{0, {0x00}}}},
    // The system and no-operation instructions change no register.
    {"sync\n cache 0x18, 0($4)\n pref 0, 0($4)", {{4, data}}, {}},
};

TEST(IntegerOpsTest, TableOfInstructions) {
    std::vector<std::string> bodies;
    for (const Case& c : cases)
        bodies.emplace_back(c.code);
    Snippets snippets(bodies);
    ASSERT_TRUE(snippets.program().rejected.empty());

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(fmt::format("case {}: {}", i, c.code));
        GuestMachine machine;
        std::copy(std::begin(memory_start), std::end(memory_start), machine.ram.begin() + data);
        std::uint64_t low[32] = {}, high[32] = {};
        for (unsigned n = 1; n < 32; ++n) {
            low[n] = start_low(n);
            high[n] = start_high(n);
        }
        for (const Reg& r : c.in) {
            low[r.n] = r.low;
            high[r.n] = r.high.value_or(start_high(r.n));
        }
        for (unsigned n = 1; n < 32; ++n)
            machine.set_gpr(n, low[n], high[n]);
        snippets.run(machine, i);

        for (const Reg& r : c.out) {
            low[r.n] = r.low;
            if (r.high)
                high[r.n] = *r.high;
        }
        low[31] = return_address;
        high[31] = 0;
        for (unsigned n = 0; n < 32; ++n) {
            EXPECT_EQ(machine.gpr(n), low[n]) << fmt::format("low doubleword of ${}", n);
            EXPECT_EQ(machine.gpr_hi(n), high[n]) << fmt::format("high doubleword of ${}", n);
        }
        std::vector<std::uint8_t> expected(std::begin(memory_start), std::end(memory_start));
        for (const Bytes& b : c.stored)
            std::copy(b.bytes.begin(), b.bytes.end(), expected.begin() + b.offset);
        EXPECT_EQ(std::vector<std::uint8_t>(machine.ram.begin() + data, machine.ram.begin() + data + 16),
                  expected);
    }
}

// The published little-endian definitions, byte by byte: the "left" forms move the bytes from the
// aligned word's start up to the address into the top of the register, the "right" forms the bytes
// from the address to the word's end into its bottom.
struct Unaligned {
    const char* mnemonic;
    unsigned n;
    bool left;
    bool store;
};

const Unaligned unaligned_forms[] = {
    {"lwl", 4, true, false}, {"lwr", 4, false, false}, {"swl", 4, true, true}, {"swr", 4, false, true},
    {"ldl", 8, true, false}, {"ldr", 8, false, false}, {"sdl", 8, true, true}, {"sdr", 8, false, true},
};

struct Reference {
    std::uint64_t reg;               // the low doubleword after the instruction
    std::vector<std::uint8_t> bytes; // the aligned word after the instruction
};

Reference reference(const Unaligned& form, unsigned k, std::uint64_t reg, std::vector<std::uint8_t> word) {
    const unsigned n = form.n;
    std::uint8_t r[8];
    for (unsigned i = 0; i < 8; ++i)
        r[i] = static_cast<std::uint8_t>(reg >> 8 * i);
    for (unsigned i = 0; i < n; ++i) {
        bool moves = form.left ? i <= k : i >= k;
        unsigned reg_byte = form.left ? n - 1 - k + i : i - k;
        if (!moves)
            continue;
        if (form.store)
            word[i] = r[reg_byte];
        else
            r[reg_byte] = word[i];
    }
    std::uint64_t result = 0;
    for (unsigned i = 0; i < 8; ++i)
        result |= std::uint64_t{r[i]} << 8 * i;
    if (form.store)
        result = reg;
    else if (n == 4)
        result = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(result)));
    return {result, word};
}

TEST(IntegerOpsTest, UnalignedPairsAtEveryAlignmentMatchTheByteReference) {
    struct Run {
        const Unaligned* form;
        unsigned k;
    };
    std::vector<std::string> bodies;
    std::vector<Run> runs;
    for (const Unaligned& form : unaligned_forms)
        for (unsigned k = 0; k < form.n; ++k) {
            // The word under test lies 8 bytes into the data, after an offset that is not aligned.
            bodies.push_back(fmt::format("{} $5, {}($4)", form.mnemonic, 8 + k - 3));
            runs.push_back({&form, k});
        }
    Snippets snippets(bodies);
    ASSERT_TRUE(snippets.program().rejected.empty());

    std::mt19937_64 random(7);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Unaligned& form = *runs[i].form;
        SCOPED_TRACE(bodies[i]);
        GuestMachine machine;
        for (int round = 0; round < 4; ++round) {
            for (unsigned b = 0; b < 24; ++b)
                machine.ram[data + b] = static_cast<std::uint8_t>(random());
            std::uint64_t reg = random(), reg_high = random();
            machine.set_gpr(4, data + 3);
            machine.set_gpr(5, reg, reg_high);
            std::vector<std::uint8_t> before(machine.ram.begin() + data, machine.ram.begin() + data + 24);
            snippets.run(machine, i);

            std::vector<std::uint8_t> word(before.begin() + 8, before.begin() + 8 + form.n);
            Reference expected = reference(form, runs[i].k, reg, word);
            std::copy(expected.bytes.begin(), expected.bytes.end(), before.begin() + 8);
            EXPECT_EQ(machine.gpr(5), expected.reg);
            EXPECT_EQ(machine.gpr_hi(5), reg_high);
            EXPECT_EQ(std::vector<std::uint8_t>(machine.ram.begin() + data, machine.ram.begin() + data + 24),
                      before);
        }
    }
}

// What the runtime sees of loads and stores that leave RAM: a load into r0 reads nothing, except
// the unaligned forms, which always read the aligned word; their stores write it back whole.
TEST(IntegerOpsTest, HardwareAccessesOfLoadsAndStores) {
    struct HwCase {
        const char* code;
        std::vector<HwAccess> log;
    };
    // hw_read answers the whole word; the code uses its low bytes.
    constexpr std::uint64_t hw_word = 0x8877665544332211;
    const HwCase hw_cases[] = {
        {"lb $0, 1($4)\n lw $0, 0($4)\n ld $0, 0($4)", {}},
        {"lwl $0, 1($4)", {{false, hardware, hw_word, 4}}},
        {"ldr $0, 3($4)", {{false, hardware, hw_word, 8}}},
        {"lhu $2, 2($4)", {{false, hardware + 2, 0, 2}}},
        {"swl $5, 1($4)", {{false, hardware, hw_word, 4}, {true, hardware, 0x4433AABB, 4}}},
        {"sdr $5, 6($4)", {{false, hardware, hw_word, 8}, {true, hardware, 0xCCDD665544332211, 8}}},
        {"sd $5, 8($4)", {{true, hardware + 8, value, 8}}},
        {"sq $5, 4($4)", {{true, hardware, value, 8}, {true, hardware + 8, value_high, 8}}},
    };
    std::vector<std::string> bodies;
    for (const HwCase& c : hw_cases)
        bodies.emplace_back(c.code);
    Snippets snippets(bodies);
    for (std::size_t i = 0; i < std::size(hw_cases); ++i) {
        SCOPED_TRACE(hw_cases[i].code);
        GuestMachine machine;
        machine.hw_values[hardware] = hw_word;
        machine.set_gpr(4, hardware);
        machine.set_gpr(5, value, value_high);
        snippets.run(machine, i);
        EXPECT_EQ(machine.hw_log, hw_cases[i].log);
    }
}

// The instructions at these addresses take their immediates from guest memory when they run, so a
// halfword that the runtime writes there changes what the same translated code computes.
TEST(IntegerOpsTest, PatchedImmediatesAreReadFromGuestMemoryAtRunTime) {
    constexpr std::uint32_t widescreen_x = 0x0010EDEC;
    constexpr std::uint32_t widescreen_y = 0x0010EE0C;
    constexpr std::uint32_t frame_interval = 0x00113E2C;
    constexpr std::uint32_t text = 0x0010EDE0; // sections start on 16 bytes
    // Three snippets at the three addresses and one at an ordinary address: its immediate stays.
    std::string source = fmt::format(R"(
    .org {}
        lui $2, 0x42F0
        jr $31
        nop
    .org {}
        lui $2, 0x4384
        jr $31
        nop
    .org {}
        sltiu $2, $4, 2
        jr $31
        nop
    .org {}
        lui $2, 0x42F0
        jr $31
        nop
    )",
                                     widescreen_x - text, widescreen_y - text, frame_interval - text,
                                     frame_interval + 0x40 - text);
    TranslateOptions options;
    options.hints = {widescreen_x, widescreen_y, frame_interval, frame_interval + 0x40};
    TranslatedProgram program(bench::assemble(source, text), options);
    ASSERT_TRUE(program.rejected.empty());
    bench::CodeLookup code = program.jit();

    GuestMachine machine;
    machine.load(program.program);
    auto run = [&](std::uint32_t start) {
        machine.set_gpr(31, return_address);
        machine.set_pc(start);
        machine.call(code.find(start));
        return machine.gpr(2);
    };
    auto set_halfword = [&](std::uint32_t address, std::uint16_t half) {
        machine.ram[address] = static_cast<std::uint8_t>(half);
        machine.ram[address + 1] = static_cast<std::uint8_t>(half >> 8);
    };

    EXPECT_EQ(run(widescreen_x), 0x42F00000u);
    EXPECT_EQ(run(widescreen_y), 0x43840000u);
    set_halfword(widescreen_x, 0x4320);
    set_halfword(widescreen_y, 0xC3B0);
    EXPECT_EQ(run(widescreen_x), 0x43200000u);
    EXPECT_EQ(run(widescreen_y), 0xFFFFFFFFC3B00000u);

    machine.set_gpr(4, 1);
    EXPECT_EQ(run(frame_interval), 1u); // 1 < 2
    set_halfword(frame_interval, 1);
    EXPECT_EQ(run(frame_interval), 0u); // 1 < 1 is false: the 60 fps value took effect
    set_halfword(frame_interval, 0xFFFF);
    machine.set_gpr(4, 0xFFFFFFFFFFFFFFFE);
    EXPECT_EQ(run(frame_interval), 1u); // sign-extended, compared unsigned

    set_halfword(frame_interval + 0x40, 0x1234);
    EXPECT_EQ(run(frame_interval + 0x40), 0x42F00000u);
}

// A trap whose condition is false goes on; a true one hands back at the trap itself, with the work
// before it in the context and nothing after it done. The comparisons are on 64 bits, the immediate
// sign-extended, the unsigned forms comparing that sign-extended immediate unsigned.
TEST(IntegerOpsTest, TrapsGoOnOrHandBackAtTheTrap) {
    constexpr std::uint64_t minus_one = 0xFFFFFFFFFFFFFFFF;
    constexpr std::uint64_t most_negative = 0x8000000000000000;
    constexpr std::uint64_t most_positive = 0x7FFFFFFFFFFFFFFF;
    struct Case {
        const char* trap;
        std::uint64_t rs, rt; // $4 and $5
        bool fires;
    };
    const Case cases[] = {
        {"teq $4, $5", 5, 5, true},
        {"teq $4, $5", 5, 6, false},
        {"teq $4, $5", 0x100000005, 5, false}, // the upper word counts
        {"teq $5, $0, 7", 0, 0, true},         // GCC's check after a division by $5
        {"teq $5, $0, 7", 0, 3, false},
        {"tne $4, $5", 5, 6, true},
        {"tne $4, $5", 5, 5, false},
        {"tge $4, $5", 7, 7, true},
        {"tge $4, $5", 0, minus_one, true},
        {"tge $4, $5", minus_one, 0, false},
        {"tge $4, $5", most_negative, most_positive, false},
        {"tgeu $4, $5", 7, 7, true},
        {"tgeu $4, $5", minus_one, 0, true},
        {"tgeu $4, $5", 0, minus_one, false},
        {"tlt $4, $5", minus_one, 0, true},
        {"tlt $4, $5", most_negative, most_positive, true},
        {"tlt $4, $5", 7, 7, false},
        {"tltu $4, $5", 0, minus_one, true},
        {"tltu $4, $5", minus_one, 0, false},
        {"tltu $4, $5", 7, 7, false},
        {"teqi $4, -1", minus_one, 0, true},
        {"teqi $4, -1", 0xFFFFFFFF, 0, false}, // the immediate is sign-extended to 64 bits
        {"tnei $4, 0", 1, 0, true},
        {"tnei $4, 0", 0, 0, false},
        {"tgei $4, -5", static_cast<std::uint64_t>(-5), 0, true},
        {"tgei $4, -5", static_cast<std::uint64_t>(-6), 0, false},
        {"tgei $4, 0", minus_one, 0, false},
        {"tgeiu $4, -1", minus_one, 0, true}, // -1 is the largest unsigned value
        {"tgeiu $4, -1", most_positive, 0, false},
        {"tgeiu $4, 0", 0, 0, true},
        {"tlti $4, 0", minus_one, 0, true},
        {"tlti $4, 0", 0, 0, false},
        {"tlti $4, -32768", most_negative, 0, true},
        {"tltiu $4, 1", 0, 0, true},
        {"tltiu $4, 1", 1, 0, false},
        {"tltiu $4, -1", 0xFFFFFFFFFFFFFFFE, 0, true},
        {"tltiu $4, -1", minus_one, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} with {:X}, {:X}", c.trap, c.rs, c.rt));
        const bench::CompiledSnippet& snippet =
            bench::compiled_instruction(fmt::format("addiu $3, $0, 7\n {}\n addiu $2, $0, 1", c.trap));
        GuestMachine machine;
        machine.set_gpr(4, c.rs);
        machine.set_gpr(5, c.rt);
        machine.set_gpr(31, return_address);
        bench::RunResult result = snippet.run(machine);
        EXPECT_EQ(result.end, bench::RunEnd::no_code);
        EXPECT_EQ(result.pc, c.fires ? base + 4 : return_address);
        EXPECT_EQ(machine.gpr(3), 7u);
        EXPECT_EQ(machine.gpr(2), c.fires ? 0u : 1u);
        EXPECT_TRUE(snippet.program().translator->stop_reasons().empty()) << "a trap is no stop";
    }

    // In a delay slot the trap hands back before its branch is taken.
    bench::CompiledSnippet in_slot("addiu $3, $0, 7\n jr $31\n teq $4, $5");
    for (bool fires : {true, false}) {
        GuestMachine machine;
        machine.set_gpr(4, 1);
        machine.set_gpr(5, fires ? 1 : 2);
        machine.set_gpr(31, return_address);
        EXPECT_EQ(in_slot.run(machine).pc, fires ? base + 8 : return_address);
        EXPECT_EQ(machine.gpr(3), 7u);
    }
}

} // namespace
} // namespace qor
