// The decoder against GNU objdump for the R5900 (-m mips:5900): the same mnemonic for every word the
// assembler wrote, and the same verdict on which random words are instructions, class by class.
#include "common/r5900.h"

#include "common/elf_image.h"
#include "common/files.h"
#include "common/tests/objdump_names.h"
#include "common/tests/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>

namespace {

using qor::op_name;
using qor::testing::design_name;
using qor::testing::objdump;
using qor::testing::ObjdumpLine;

TEST(R5900Objdump, SameMnemonicForEveryAssembledWord) {
    std::set<std::uint16_t> seen;
    for (const char* path : {QOR_INSTRUCTIONS_ELF, QOR_COMPILED_ELF, QOR_SAMPLE_ELF}) {
        SCOPED_TRACE(path);
        const qor::ElfImage image = qor::load_elf(path);
        std::size_t compared = 0;
        // EE code only: the VU1 microcode in .vutext is another instruction set.
        for (const ObjdumpLine& line : objdump({"-d", "-j", ".text", path})) {
            ASSERT_EQ(image.read_u32(line.address), line.word);
            const std::uint16_t id = qor::decode_op(line.word);
            seen.insert(id);
            EXPECT_EQ(op_name(id), design_name(line.mnemonic))
                << std::hex << line.address << ": " << line.word << " " << line.mnemonic;
            ++compared;
        }
        EXPECT_GT(compared, 100u);
    }
    EXPECT_EQ(seen.size(), qor::op_count - 1) << "every id but 0";
}

constexpr std::uint32_t op = 0xFC000000, rs = 0x03E00000, rt = 0x001F0000, rd = 0x0000F800, sa = 0x000007C0,
                        funct = 0x3F, imm = 0xFFFF, cop2_macro = 0x02000000;

// The instruction class of a word: the decode table that names it, and the fields that choose the
// instruction within it.
struct WordClass {
    std::string name;
    std::uint32_t key_fields;
};

WordClass word_class(std::uint32_t word) {
    const unsigned major = word >> 26, rs_value = (word >> 21) & 31, funct_value = word & 63;
    switch (major) {
    case 0:
        return {"SPECIAL", op | funct};
    case 1:
        return {"REGIMM", op | rt};
    case 16:
        if (rs_value == 0 || rs_value == 4)
            return {"COP0 move", op | rs};
        if (rs_value == 8)
            return {"COP0 branch", op | rs | rt};
        return {rs_value == 16 ? "COP0 function" : "COP0 other", op | rs | funct};
    case 17:
        if (rs_value == 8)
            return {"COP1 branch", op | rs | rt};
        if (rs_value == 16 || rs_value == 20)
            return {rs_value == 16 ? "COP1 single" : "COP1 word", op | rs | funct};
        return {rs_value < 8 ? "COP1 move" : "COP1 other", op | rs};
    case 18:
        if (rs_value >= 16)
            return funct_value < 60 ? WordClass{"VU0 macro 1", op | cop2_macro | funct}
                                    : WordClass{"VU0 macro 2", op | cop2_macro | sa | funct};
        if (rs_value == 8)
            return {"COP2 branch", op | rs | rt};
        return {rs_value < 8 ? "COP2 move" : "COP2 other", op | rs};
    case 28:
        switch (funct_value) {
        case 8:
            return {"MMI0", op | funct | sa};
        case 40:
            return {"MMI1", op | funct | sa};
        case 9:
            return {"MMI2", op | funct | sa};
        case 41:
            return {"MMI3", op | funct | sa};
        default:
            return {"MMI", op | funct};
        }
    default:
        return {"primary", op};
    }
}

// The fields that an operand format prints, in format order.
constexpr std::uint32_t operand_fields[] = {
    0,        0x03FFFFC0, rd | rs | rt, rd | rt | sa,  rd | rt | rs,  rd | rt,       rd | rs,
    rs,       rd,         rs | rt,      rt | rs | imm, rt | rs | imm, rt | imm,      rs | rt | imm,
    rs | imm, imm,        0x03FFFFFF,   rt | rs | imm, rt | rs | imm, rt | rs | imm, rt | rs | imm,
    rs | imm, rt | rd,    rt | rd,      sa | rd | rt,  sa | rd,       sa | rt,       rd | rt,
    rt | rd,  0x03FFFFFF,
};

// The word with every field cleared that the decoder does not read for its instruction: neither a
// field that chooses the instruction nor one of its operands.
std::uint32_t without_reserved_fields(std::uint32_t word) {
    const auto format = static_cast<std::size_t>(qor::op_table[qor::decode_op(word)].format);
    return word & (word_class(word).key_fields | operand_fields[format]);
}

// objdump's generic coprocessor operation ("c0", "c1", "c2" and a 25-bit number) names no instruction.
bool objdump_names_an_instruction(const std::string& mnemonic) {
    return mnemonic != ".word" && mnemonic != "c0" && mnemonic != "c1" && mnemonic != "c2";
}

// Random words, most of them inside the classes that have tables of their own; half of them keep the
// fields that are often reserved (rs, rt, rd, sa) mostly zero.
std::vector<std::uint32_t> random_words(std::size_t count) {
    std::mt19937 rng(20240607);
    const std::uint32_t prefixes[][2] = {
        // mask, value
        {0, 0},
        {0xFC000000, 0x00000000}, // SPECIAL
        {0xFC000000, 0x04000000}, // REGIMM
        {0xFC000000, 0x40000000}, // COP0
        {0xFFE00000, 0x41000000}, // COP0 branches
        {0xFFE00000, 0x42000000}, // COP0 functions
        {0xFC000000, 0x44000000}, // COP1
        {0xFFE00000, 0x45000000}, // COP1 branches
        {0xFFE00000, 0x46000000}, // COP1 single
        {0xFFE00000, 0x46800000}, // COP1 word
        {0xFC000000, 0x48000000}, // COP2
        {0xFE000000, 0x4A000000}, // VU0 macro
        {0xFE00003C, 0x4A00003C}, // VU0 macro, second table
        {0xFC000000, 0x70000000}, // MMI
        {0xFC00003F, 0x70000008}, // MMI0
        {0xFC00003F, 0x70000028}, // MMI1
        {0xFC00003F, 0x70000009}, // MMI2
        {0xFC00003F, 0x70000029}, // MMI3
    };
    std::vector<std::uint32_t> words;
    for (std::size_t i = 0; i < count; ++i) {
        const auto& [mask, value] = prefixes[i % std::size(prefixes)];
        std::uint32_t w = (rng() & ~mask) | value;
        if (rng() & 1)
            w &= ~((rng() | rng()) & 0x03FFFFFF & ~mask);
        words.push_back(w);
    }
    return words;
}

std::vector<ObjdumpLine> objdump_words(const std::vector<std::uint32_t>& words) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("qor_objdump_words_" + std::to_string(std::random_device{}()) + ".bin");
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    qor::write_file(file, bytes);
    std::vector<ObjdumpLine> lines = objdump({"-D", "-b", "binary", "-EL", file.string()});
    std::filesystem::remove(file);
    EXPECT_EQ(lines.size(), words.size());
    return lines;
}

// Where objdump names an instruction that the decoder leaves undecoded, by design: jalx belongs to
// the MIPS16 extension, wait, ctc0 and cfc0 to other COP0s, and the R5900's FPU has only the single
// format with none of the rounding and 64-bit conversions; objdump accepts them all for the R5900.
const std::map<std::string, std::set<std::string>> left_undecoded = {
    {"primary", {"jalx"}},
    {"COP0 function", {"wait"}},
    {"COP0 other", {"ctc0", "cfc0"}},
    {"COP1 single",
     {"round.w.s", "floor.w.s", "ceil.w.s", "round.l.s", "trunc.l.s", "floor.l.s", "ceil.l.s", "cvt.l.s"}},
    {"COP1 other",
     {"round.l.d", "trunc.l.d", "ceil.l.d", "floor.l.d", "round.w.d", "trunc.w.d", "ceil.w.d", "floor.w.d"}},
};

// The VU0 macro operations have reserved fields of their own inside the fields that the decoder hands
// on as operands (dest, ft, fs, fd, bc), so objdump refuses some words there that the decoder names.
const std::set<std::string> reserved_inside_operands = {"VU0 macro 1", "VU0 macro 2"};

TEST(R5900Objdump, SameVerdictOnRandomWords) {
    const std::vector<std::uint32_t> words = random_words(180000);
    const std::vector<ObjdumpLine> lines = objdump_words(words);
    ASSERT_EQ(lines.size(), words.size());

    std::map<std::string, int> agreed;
    std::vector<std::uint32_t> ours_only;
    for (const ObjdumpLine& line : lines) {
        const std::string cls = word_class(line.word).name;
        const std::uint16_t id = qor::decode_op(line.word);
        const bool theirs = objdump_names_an_instruction(line.mnemonic);
        SCOPED_TRACE(::testing::Message()
                     << cls << " " << std::hex << line.word << " " << op_name(id) << " / " << line.mnemonic);
        if (id == qor::op_invalid && !theirs)
            ++agreed[cls];
        else if (id == qor::op_invalid)
            EXPECT_TRUE(left_undecoded.contains(cls) && left_undecoded.at(cls).contains(line.mnemonic));
        else if (!theirs)
            ours_only.push_back(line.word);
        else if (op_name(id) == design_name(line.mnemonic))
            ++agreed[cls];
        else
            ADD_FAILURE() << "different instructions";
    }

    // The decoder ignores reserved fields that objdump insists are zero: cleared, objdump names the
    // same instruction. sqrt.s takes its operand from ft, where GNU binutils reads fs (and wants ft
    // zero), so its words stay apart.
    std::vector<std::uint32_t> cleared;
    for (std::uint32_t w : ours_only)
        if (!reserved_inside_operands.contains(word_class(w).name) && qor::decode_op(w) != qor::op_sqrt_s)
            cleared.push_back(without_reserved_fields(w));
    EXPECT_GT(cleared.size(), 10000u);
    for (const ObjdumpLine& line : objdump_words(cleared))
        EXPECT_EQ(op_name(qor::decode_op(line.word)), design_name(line.mnemonic))
            << word_class(line.word).name << " " << std::hex << line.word << " " << line.mnemonic;

    for (const char* cls :
         {"primary",    "SPECIAL",     "REGIMM",      "COP0 move",   "COP0 branch", "COP0 function",
          "COP0 other", "COP1 move",   "COP1 branch", "COP1 single", "COP1 word",   "COP1 other",
          "COP2 move",  "COP2 branch", "COP2 other",  "VU0 macro 1", "VU0 macro 2", "MMI",
          "MMI0",       "MMI1",        "MMI2",        "MMI3"})
        EXPECT_GE(agreed[cls], 300) << cls << ": too few words where both agree";
}

} // namespace
