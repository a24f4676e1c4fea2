#include "recomp/translate/vu1/vu1_pairs.h"

#include "common/elf_image.h"
#include "common/r5900.h"
#include "common/tests/objdump_names.h"
#include "recomp/translate/vu1/tests/vu_encoder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

namespace vu = qor::testing::vu;
using qor::VuRegUse;

// Every lower op is found at its place in the encoding, whatever its register fields hold, and no
// other entry of the three tables names an op.
TEST(VuPairs, EveryLowerEntryNamesItsOp) {
    std::multiset<unsigned> ids;
    for (std::uint8_t id : qor::vu_lower_primary)
        if (id)
            ids.insert(id);
    for (std::uint8_t id : qor::vu_lower_arith)
        if (id)
            ids.insert(id);
    for (std::uint8_t id : qor::vu_lower_extended)
        if (id)
            ids.insert(id);
    EXPECT_EQ(ids.size(), 67u);
    for (unsigned id = 1; id < qor::vl_count; ++id)
        EXPECT_EQ(ids.count(id), 1u) << qor::vu_lower_name(static_cast<std::uint8_t>(id));

    for (const vu::LowerEncoding& e : vu::lower_encodings) {
        for (std::uint32_t word : {vu::lower(e.name, 0, 0, 0, 0), vu::lower(e.name, 15, 31, 31, 0x7FF)}) {
            const std::uint8_t id = qor::decode_vu_lower(word);
            EXPECT_EQ(qor::vu_lower_name(id), e.name) << std::hex << word;
            EXPECT_EQ(qor::decode_vu_pair(word, vu::upper_nop).lower_op, id);
        }
    }
}

TEST(VuPairs, WordsOutsideTheTablesAreInvalid) {
    const std::uint32_t words[] = {
        0x14u << 25,         // the primary opcode without an op
        0x40u << 25 | 0x7FD, // the extended code without an op
        0x40u << 25 | 0x2F,  // function field below the arithmetic ops
        0x40u << 25 | 0x33,  // a gap among them
        0x30u << 25,         // primary opcodes 0x30-0x3F
        0x41u << 25 | 0x33C, // bits 31-25 other than 0x40 above 0x2F
        0x7Fu << 25 | 0x30,
    };
    for (std::uint32_t word : words) {
        EXPECT_EQ(qor::decode_vu_lower(word), qor::vl_invalid) << std::hex << word;
        EXPECT_EQ(qor::vu_lower_name(qor::decode_vu_lower(word)), "(invalid)");
    }
    EXPECT_EQ(qor::vu_lower_name(qor::vl_count), "(invalid)");
}

// The branches (jr and jalr the register jumps among them, the others with a target in the word) and
// the flag reads, and none of them in an I pair.
TEST(VuPairs, BranchesAndFlagReads) {
    const std::set<std::string_view> branches = {"b",    "bal",   "jr",    "jalr",  "ibeq",
                                                 "ibne", "ibltz", "ibgtz", "iblez", "ibgez"};
    const std::set<std::string_view> register_jumps = {"jr", "jalr"};
    const std::set<std::string_view> flag_reads = {"fceq", "fcand", "fcor", "fsand", "fsor",
                                                   "fmeq", "fmand", "fmor", "fcget"};
    for (const vu::LowerEncoding& e : vu::lower_encodings) {
        const std::uint32_t word = vu::lower(e.name, 0, 1, 2, 3);
        const qor::VuPair pair = qor::decode_vu_pair(word, vu::upper_nop);
        EXPECT_EQ(pair.is_branch(), branches.contains(e.name)) << e.name;
        EXPECT_EQ(pair.is_register_jump(), register_jumps.contains(e.name)) << e.name;
        EXPECT_EQ(pair.has_branch_target(), branches.contains(e.name) && !register_jumps.contains(e.name))
            << e.name;
        EXPECT_EQ(pair.reads_flags(), flag_reads.contains(e.name)) << e.name;
        const qor::VuPair immediate = qor::decode_vu_pair(word, vu::upper_nop | vu::I);
        EXPECT_EQ(immediate.lower_op, qor::vl_invalid) << e.name;
        EXPECT_FALSE(immediate.is_branch()) << e.name;
        EXPECT_FALSE(immediate.is_register_jump()) << e.name;
        EXPECT_FALSE(immediate.has_branch_target()) << e.name;
        EXPECT_FALSE(immediate.reads_flags()) << e.name;
    }
}

// The upper op comes from the R5900 decoder on the word's COP2 form; the macro ops that are no upper
// ops give 0.
TEST(VuPairs, UpperOps) {
    struct Case {
        std::uint32_t upper;
        std::uint16_t op;
    };
    const Case cases[] = {
        {vu::upper_nop, qor::op_vnop},
        {vu::add(15, 1, 2, 3), qor::op_vadd},
        {vu::add(15, 1, 2, 3, vu::I | vu::E | vu::M | vu::D | vu::T), qor::op_vadd},
        {vu::upper(0x03, 15, 1, 2, 3), qor::op_vaddbc},
        {vu::upper_special(7, 3, 14, 2, 3), qor::op_vclip},
        {vu::upper(0x30, 0, 1, 2, 3), qor::op_invalid},        // viadd
        {vu::upper(0x38, 0, 0, 0, 0), qor::op_invalid},        // vcallms
        {vu::upper_special(14, 0, 0, 1, 2), qor::op_invalid},  // vdiv
        {vu::upper_special(12, 0, 15, 1, 2), qor::op_invalid}, // vmove
        {vu::upper_special(16, 3, 15, 1, 2), qor::op_invalid}, // vrxor
        {vu::upper(0x3B, 0, 0, 0, 0), qor::op_invalid},        // no op at all
    };
    for (const Case& c : cases)
        EXPECT_EQ(qor::decode_vu_pair(vu::lower_nop, c.upper).upper_op, c.op) << std::hex << c.upper;
}

TEST(VuPairs, BranchTargetsWrapInThirtyTwoBits) {
    EXPECT_EQ(qor::vu_branch_target(0, vu::branch("b", 0, 0, 0x400)), 0xFFFFE008u);
    EXPECT_EQ(qor::vu_branch_target(0x10, vu::branch("b", 0, 0, 0x7FF)), 0x10u);
    EXPECT_EQ(qor::vu_branch_target(0x100, vu::branch("ibne", 1, 2, 0x3FF)), 0x100u + 0x3FF * 8 + 8);
    EXPECT_EQ(qor::vu_branch_target(0xFFFFFFF8, vu::branch("b", 0, 0, 0)), 0u);
}

// The use records by the fields of one word: dest y and z (so fsf names z and ftf names y), ft 5,
// fs 9 and fd 7.
constexpr unsigned dest = vu::y | vu::z, ft = 5, fs = 9, fd = 7;

struct LowerUseCase {
    std::vector<std::string_view> ops;
    VuRegUse use;
};

TEST(VuPairs, LowerUse) {
    const LowerUseCase cases[] = {
        {{"lq", "mfir"}, {.vf_write = ft, .vi_read1 = fs}},
        {{"sq"}, {.vf_read1 = fs, .vf_read1_mask = dest, .vi_read1 = ft}},
        {{"sqi", "sqd"}, {.vf_read1 = fs, .vf_read1_mask = dest, .vi_write = ft, .vi_read1 = ft}},
        {{"ilw", "ilwr"}, {.vi_write = ft, .vi_load = ft, .vi_read1 = fs, .vi_from_load_or_flags = 1}},
        {{"isw", "iswr", "ibeq", "ibne"}, {.vi_read1 = ft, .vi_read2 = fs}},
        {{"iaddiu", "isubiu", "iaddi", "jalr"}, {.vi_write = ft, .vi_read1 = fs}},
        {{"fceq", "fcand", "fcor"}, {.vi_write = 1, .vi_from_load_or_flags = 1}},
        {{"fsand", "fsor"}, {.vi_write = ft, .reads_status_mac = 1, .vi_from_load_or_flags = 1}},
        {{"fmeq", "fmand", "fmor"},
         {.vi_write = ft, .vi_read1 = fs, .reads_status_mac = 1, .vi_from_load_or_flags = 1}},
        {{"fcget"}, {.vi_write = ft, .vi_from_load_or_flags = 1}},
        {{"fcset", "fsset", "b"}, {}},
        {{"bal", "xtop", "xitop"}, {.vi_write = ft}},
        {{"jr", "ibltz", "ibgtz", "iblez", "ibgez", "xgkick"}, {.vi_read1 = fs}},
        {{"iadd", "isub", "iand", "ior"}, {.vi_write = fd, .vi_read1 = ft, .vi_read2 = fs}},
        {{"move", "mr32"}, {.vf_write = ft, .vf_read1 = fs, .vf_read1_mask = dest}},
        {{"lqi", "lqd"}, {.vf_write = ft, .vi_write = fs, .vi_read1 = fs}},
        {{"div", "rsqrt"},
         {.vf_read1 = fs, .vf_read1_mask = vu::z, .vf_read2 = ft, .vf_read2_mask = vu::y, .uses_q_unit = 1}},
        {{"sqrt"}, {.vf_read1 = ft, .vf_read1_mask = vu::y, .uses_q_unit = 1}},
        {{"waitq"}, {.uses_q_unit = 1}},
        {{"mtir"}, {.vf_read1 = fs, .vf_read1_mask = vu::z, .vi_write = ft}},
        {{"rnext", "rget"}, {.vf_write = ft}},
        {{"mfp"}, {.vf_write = ft, .reads_p = 1}},
        {{"esadd", "eatanxy", "ersadd", "eatanxz", "eleng", "esum", "erleng"},
         {.vf_read1 = fs, .vf_read1_mask = dest, .uses_p = 1}},
        {{"esqrt", "esin", "ersqrt", "ercpr", "eexp", "rinit", "rxor"},
         {.vf_read1 = fs, .vf_read1_mask = vu::z}},
        {{"waitp"}, {.uses_p = 1}},
    };
    std::set<std::string_view> covered;
    for (const LowerUseCase& c : cases) {
        for (std::string_view op : c.ops) {
            EXPECT_EQ(qor::vu_lower_use(vu::lower(op, dest, ft, fs, fd), vu::upper_nop), c.use) << op;
            covered.insert(op);
        }
    }
    EXPECT_EQ(covered.size(), 67u);
    // No record for an invalid word, an I pair or the lower no-op (whose move would read vf0).
    EXPECT_EQ(qor::vu_lower_use(0x14u << 25 | 0x1F0000, vu::upper_nop), VuRegUse{});
    EXPECT_EQ(qor::vu_lower_use(vu::lower("lq", dest, ft, fs), vu::upper_nop | vu::I), VuRegUse{});
    EXPECT_EQ(qor::vu_lower_use(vu::lower_nop, vu::upper_nop), VuRegUse{});
    // VI fields are raw: 16-31 stay as they are.
    EXPECT_EQ(qor::vu_lower_use(vu::iadd(17, 31, 16), vu::upper_nop),
              (VuRegUse{.vi_write = 17, .vi_read1 = 16, .vi_read2 = 31}));
}

struct UpperUseCase {
    const char* op;
    std::uint32_t upper;
    VuRegUse use;
};

TEST(VuPairs, UpperUse) {
    const VuRegUse broadcast_w{.vf_write = fd,
                               .vf_read1 = fs,
                               .vf_read1_mask = dest,
                               .vf_read2 = ft,
                               .vf_read2_mask = vu::w,
                               .writes_mac_status = 1};
    const VuRegUse vector{.vf_write = fd,
                          .vf_read1 = fs,
                          .vf_read1_mask = dest,
                          .vf_read2 = ft,
                          .vf_read2_mask = dest,
                          .writes_mac_status = 1};
    const VuRegUse acc_q{.vf_read1 = fs, .vf_read1_mask = dest, .reads_q = 1, .writes_mac_status = 1};
    const UpperUseCase cases[] = {
        {"addw", vu::upper(0x03, dest, fd, fs, ft), broadcast_w},
        {"mulz",
         vu::upper(0x1A, dest, fd, fs, ft),
         {.vf_write = fd,
          .vf_read1 = fs,
          .vf_read1_mask = dest,
          .vf_read2 = ft,
          .vf_read2_mask = vu::z,
          .writes_mac_status = 1}},
        {"maxy: ft under dest",
         vu::upper(0x11, dest, fd, fs, ft),
         {.vf_write = fd, .vf_read1 = fs, .vf_read1_mask = dest, .vf_read2 = ft, .vf_read2_mask = dest}},
        {"mini",
         vu::upper(0x2F, dest, fd, fs, ft),
         {.vf_write = fd, .vf_read1 = fs, .vf_read1_mask = dest, .vf_read2 = ft, .vf_read2_mask = dest}},
        {"mulq",
         vu::upper(0x1C, dest, fd, fs, ft),
         {.vf_write = fd, .vf_read1 = fs, .vf_read1_mask = dest, .reads_q = 1, .writes_mac_status = 1}},
        {"maxi", vu::upper(0x1D, dest, fd, fs, ft), {.vf_write = fd, .vf_read1 = fs, .vf_read1_mask = dest}},
        {"muli",
         vu::upper(0x1E, dest, fd, fs, ft),
         {.vf_write = fd, .vf_read1 = fs, .vf_read1_mask = dest, .writes_mac_status = 1}},
        {"add", vu::upper(0x28, dest, fd, fs, ft), vector},
        {"add with every flag bit", vu::upper(0x28, dest, fd, fs, ft, vu::I | vu::E | vu::M | vu::D | vu::T),
         vector},
        {"viadd's form", vu::upper(0x30, dest, fd, fs, ft), {}},
        {"addax: ft under dest",
         vu::upper_special(0, 0, dest, fs, ft),
         {.vf_read1 = fs,
          .vf_read1_mask = dest,
          .vf_read2 = ft,
          .vf_read2_mask = dest,
          .writes_mac_status = 1}},
        {"opmula",
         vu::upper_special(11, 2, dest, fs, ft),
         {.vf_read1 = fs,
          .vf_read1_mask = dest,
          .vf_read2 = ft,
          .vf_read2_mask = dest,
          .writes_mac_status = 1}},
        {"itof12",
         vu::upper_special(4, 2, dest, fs, ft),
         {.vf_write = ft, .vf_read1 = fs, .vf_read1_mask = dest}},
        {"abs",
         vu::upper_special(7, 1, dest, fs, ft),
         {.vf_write = ft, .vf_read1 = fs, .vf_read1_mask = dest}},
        {"mulaz",
         vu::upper_special(6, 2, dest, fs, ft),
         {.vf_read1 = fs,
          .vf_read1_mask = dest,
          .vf_read2 = ft,
          .vf_read2_mask = vu::z,
          .writes_mac_status = 1}},
        {"mulaq", vu::upper_special(7, 0, dest, fs, ft), acc_q},
        {"subaq", vu::upper_special(9, 0, dest, fs, ft), acc_q},
        {"msubaq", vu::upper_special(9, 1, dest, fs, ft), acc_q},
        {"addai",
         vu::upper_special(8, 2, dest, fs, ft),
         {.vf_read1 = fs, .vf_read1_mask = dest, .writes_mac_status = 1}},
        {"clip",
         vu::upper_special(7, 3, dest, fs, ft),
         {.vf_read1 = fs, .vf_read1_mask = dest, .vf_read2 = ft, .vf_read2_mask = vu::w}},
        {"nop", vu::upper_special(11, 3, dest, fs, ft), {}},
        {"bits 10-6 of 12 (move's form)", vu::upper_special(12, 0, dest, fs, ft), {}},
        {"bits 10-6 of 31", vu::upper_special(31, 1, dest, fs, ft), {}},
    };
    for (const UpperUseCase& c : cases)
        EXPECT_EQ(qor::vu_upper_use(c.upper), c.use) << c.op;
}

// The classes of the accumulator, conversion and other special forms, entry by entry.
TEST(VuPairs, SpecialClassTable) {
    // Rows by bits 10-6, columns by function field & 3.
    const unsigned expected[12][4] = {
        {7, 7, 7, 7},     {7, 7, 7, 7}, {7, 7, 7, 7}, {7, 7, 7, 7}, // adda..msuba with broadcast
        {8, 8, 8, 8},     {8, 8, 8, 8},                             // itof, ftoi
        {9, 9, 9, 9},                                               // mula with broadcast
        {10, 8, 11, 12},                                            // mulaq, abs, mulai, clip
        {10, 10, 11, 11},                                           // addaq, maddaq, addai, maddai
        {10, 10, 11, 11},                                           // subaq, msubaq, subai, msubai
        {7, 7, 7, 0},                                               // adda, madda, mula
        {7, 7, 7, 0},                                               // suba, msuba, opmula, nop
    };
    for (unsigned bits = 0; bits < 12; ++bits)
        for (unsigned col = 0; col < 4; ++col)
            EXPECT_EQ(qor::vu_upper_special_class[col * 12 + bits], expected[bits][col])
                << bits << " " << col;
}

struct LineCase {
    std::uint32_t pc, lower, upper;
    const char* line;
};

TEST(VuPairs, DisassemblyLines) {
    const LineCase cases[] = {
        // the lower no-op with the upper nop: "nop" twice
        {0x10, vu::lower_nop, vu::upper_nop,
         "0010  000002FF 8000033C        nop                                  nop"},
        // an I pair: the lower word is the immediate, whatever it holds
        {0x8, 0x50000000, vu::add(15, 1, 2, 3, vu::I),
         "0008  81E31068 50000000  I     vadd.xyzw vf1, vf2, vf3              loi 0x50000000"},
        // every flag letter, in order; the branch form with its target
        {0x20, vu::branch("ibne", 1, 2, -2), vu::upper_nop | vu::E | vu::M | vu::D | vu::T,
         "0020  780002FF 520117FE  EMDT  nop                                  ibne vi1, vi2, 0x0018"},
        {0x0, vu::branch("b", 0, 0, 0x400), vu::upper(0x03, vu::x | vu::w, 4, 5, 6),
         "0000  01262903 40000400        vaddbc.xw vf4, vf5, vf6              b vi0, vi0, 0xFFFFE008"},
        {0x10, vu::branch("bal", 15, 0, 0x7FF), vu::upper_nop,
         "0010  000002FF 420F07FF        nop                                  bal vi15, vi0, 0x0010"},
        // the generic form: jr and jalr too, and a move that is no no-op
        {0x18, vu::lower("lq", vu::x | vu::y | vu::z, 1, 2, 5), vu::upper_nop,
         "0018  000002FF 01C11005        nop                                  lq.xyz 1 2 0x005"},
        {0x18, vu::lower("jr", 0, 0, 3), vu::upper_nop,
         "0018  000002FF 48001800        nop                                  jr. 0 3 0x000"},
        {0x18, vu::lower("move", vu::xyzw, 1, 2), vu::upper_nop,
         "0018  000002FF 81E1133C        nop                                  move.xyzw 1 2 0x33C"},
        {0x18, vu::lower("move", 0, 0, 0), vu::upper_nop | vu::D,
         "0018  100002FF 8000033C  D     nop                                  nop"},
        // invalid lower words
        {0x28, 0x14u << 25 | 0x21 << 16, vu::upper_nop,
         "0028  000002FF 28210000        nop                                  (invalid).w 1 0 0x000"},
        {0x28, 0x81E117FD, vu::upper_nop,
         "0028  000002FF 81E117FD        nop                                  (invalid).xyzw 1 2 0x7FD"},
        // invalid upper words: vdiv's and viadd's COP2 forms, and the flag bits kept out of the digits
        {0x30, vu::lower_nop, vu::upper_special(14, 0, 0, 1, 2, vu::E),
         "0030  40020BBC 8000033C  E     ?00020BBC                            nop"},
        {0x30, vu::lower_nop, vu::upper(0x30, 0, 1, 2, 3),
         "0030  00031070 8000033C        ?00031070                            nop"},
    };
    for (const LineCase& c : cases)
        EXPECT_EQ(qor::disassemble_vu_pair(c.pc, c.lower, c.upper), c.line);
}

// The upper op of every COP2 macro instruction the GNU assembler wrote is objdump's mnemonic (0 for
// the macro ops that are no upper ops), and the lower-unit ones decode as lower words to their
// lower op (vmove is move, viaddi is iaddi, ...).
TEST(VuPairs, AgreesWithObjdumpOnTheMacroForms) {
    const qor::ElfImage image = qor::load_elf(QOR_VU1_ELF);
    const std::set<std::string> no_lower_twin = {"vcallms", "vcallmsr"};
    std::set<std::string> lower_seen;
    std::size_t compared = 0;
    for (const qor::testing::ObjdumpLine& line : qor::testing::objdump({"-d", "-j", ".text", QOR_VU1_ELF})) {
        if (qor::decode(line.word).opcode() != 0x12 || !(line.word & (1u << 25)))
            continue; // the return at the end, and the COP2 moves and branches
        ASSERT_EQ(image.read_u32(line.address), line.word);
        const std::string name = qor::testing::design_name(line.mnemonic);
        const std::uint32_t upper = line.word & 0x01FFFFFF;
        const std::uint16_t macro = qor::decode_op(line.word);
        ASSERT_EQ(qor::op_name(macro), name) << std::hex << line.word;
        const bool is_upper = (macro >= qor::op_vaddbc && macro <= qor::op_vmini) ||
                              (macro >= qor::op_vaddabc && macro <= qor::op_vnop);
        EXPECT_EQ(qor::decode_vu_pair(vu::lower_nop, upper).upper_op,
                  is_upper ? macro : std::uint16_t{qor::op_invalid})
            << name;
        if (!is_upper && !no_lower_twin.contains(name)) {
            EXPECT_EQ(qor::vu_lower_name(qor::decode_vu_lower(upper | 0x80000000)), name.substr(1)) << name;
            lower_seen.insert(name);
        }
        ++compared;
    }
    EXPECT_GT(compared, 100u);
    EXPECT_EQ(lower_seen.size(), 23u); // every lower op with a macro twin
}

} // namespace
