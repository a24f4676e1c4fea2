// VIF1's code stream: command lengths, commands cut by the end of a transfer, unknown codes, interrupt
// requests, the register codes, and UNPACK into VU1 data memory in every format, mask, mode and cycle.
#include "native/base/log.h"
#include "native/hw/ee_callbacks.h"
#include "native/hw/gif.h"
#include "native/hw/vif1.h"
#include "native/hw/vu_memory.h"
#include "native/tests/fixture_run.h"
#include "native/tests/output_lines.h"
#include "native/tests/recording_gs.h"
#include "native/tests/vif_streams.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace qor;
using namespace qor::testing;

using Quad = std::array<std::uint32_t, 4>;

// Feeds hand-built transfers to the VIF1 stream decoder and checks what they leave in global
// state: registers, counters, pending bytes, micro memory, data memory and GS calls. Apart from
// the last test, which calls vif1_unpack directly, the tests build a ByteStream, pass it through
// send and then compare the globals, reading data memory back with quad. Because that state is
// global, tests that loop over cases call SetUp again for each one, and registers must be preset
// after that call. A MARK placed behind a command shows whether the decoder found the command's
// end.
class Vif1 : public ::testing::Test {
protected:
    // googletest calls this before each test, and the table-driven tests call it again between
    // cases. It leaves log alone, so log keeps the output of all sends of one test.
    void SetUp() override {
        reset_log_state();
        reset_devices();
        // Drops the calls recorded so far, so that a later take_calls returns only what came after
        // this point. The split test needs this for its final check of a single register write.
        gs.take_calls();
    }
    // Decodes the transfer with the log captured in log.
    void send(const std::vector<std::uint8_t>& transfer) {
        ::testing::internal::CaptureStdout();
        // Bytes of an unfinished command stay pending in the decoder after this returns, so two
        // sends in a row act as one stream cut in two.
        vif1_process(transfer);
        log += ::testing::internal::GetCapturedStdout();
    }
    // Reads quadword q of VU1 data memory, as an index and not a byte address. It does not wrap,
    // so q has to stay inside the memory.
    static Quad quad(std::uint32_t q) {
        Quad v;
        std::memcpy(v.data(), vu1_data + 16 * q, 16);
        return v;
    }
    // Gives all of data memory a known value, so that a later check can tell a quadword that was
    // not written from one that was written with zero.
    static void fill_data(std::uint32_t word) {
        for (std::uint32_t i = 0; i < vu1_memory_size; i += 4)
            std::memcpy(vu1_data + i, &word, 4);
    }
    RecordingGs gs;
    std::string log;
};

// One command with the cycle register it runs under. The cycle matters only to UNPACK, where CL
// and WL decide how many vectors are read for a given NUM.
struct LengthCase {
    const char* command;
    std::uint32_t cmd, num, immediate;
    std::uint32_t cycle; // CL | WL << 8
    std::size_t length;  // code included
};

// Sends each command twice: whole with a MARK behind it, then one byte short. The first proves the
// length is neither too long nor too short, the second that nothing runs before the last byte is
// there.
TEST_F(Vif1, EachCommandTakesItsLength) {
    // Lengths are 4 bytes of code plus data rounded up to words. V3-8 with NUM 3 has 9 data bytes,
    // padded to 12, so 16. When WL is greater than CL, only CL vectors are read for every WL
    // written: CL 2, WL 3 and NUM 5 make one full block reading 2, then a rest of 2 rows reading
    // 2, so 4 * 16 + 4 = 68.
    const LengthCase cases[] = {
        {"NOP", vif_nop, 0, 0, 0x0101, 4},
        {"STCYCL", vif_stcycl, 0, 0x0101, 0x0101, 4},
        {"OFFSET", vif_offset, 0, 0, 0x0101, 4},
        {"BASE", vif_base, 0, 0, 0x0101, 4},
        {"ITOP", vif_itop, 0, 0, 0x0101, 4},
        {"STMOD", vif_stmod, 0, 0, 0x0101, 4},
        {"MSKPATH3", vif_mskpath3, 0, 0, 0x0101, 4},
        {"FLUSHE", vif_flushe, 0, 0, 0x0101, 4},
        {"FLUSH", vif_flush, 0, 0, 0x0101, 4},
        {"FLUSHA", vif_flusha, 0, 0, 0x0101, 4},
        {"MSCAL", vif_mscal, 0, 0, 0x0101, 4},
        {"MSCALF", vif_mscalf, 0, 0, 0x0101, 4},
        {"MSCNT", vif_mscnt, 0, 0, 0x0101, 4},
        {"STMASK", vif_stmask, 0, 0, 0x0101, 8},
        {"STROW", vif_strow, 0, 0, 0x0101, 20},
        {"STCOL", vif_stcol, 0, 0, 0x0101, 20},
        {"MPG NUM 2", vif_mpg, 2, 0, 0x0101, 20},
        {"MPG NUM 0 is 256", vif_mpg, 0, 0, 0x0101, 2052},
        {"DIRECT 1", vif_direct, 0, 1, 0x0101, 20},
        {"DIRECTHL 3", vif_directhl, 0, 3, 0x0101, 52},
        {"DIRECT 0 is 65536", vif_direct, 0, 0, 0x0101, 65536 * 16 + 4},
        {"UNPACK V4-32 NUM 2", vif_unpack | 0xC, 2, 0, 0x0101, 36},
        {"UNPACK V4-32 NUM 0 is 256", vif_unpack | 0xC, 0, 0, 0x0101, 4100},
        {"UNPACK S-32 NUM 3", vif_unpack | 0x0, 3, 0, 0x0101, 16},
        {"UNPACK V2-16 NUM 3", vif_unpack | 0x5, 3, 0, 0x0101, 16},
        {"UNPACK V3-8 NUM 3 rounds up to words", vif_unpack | 0xA, 3, 0, 0x0101, 16},
        {"UNPACK V3-16 NUM 3", vif_unpack | 0x9, 3, 0, 0x0101, 24},
        {"UNPACK V4-5 NUM 3", vif_unpack | 0xF, 3, 0, 0x0101, 12},
        {"UNPACK S-4 NUM 9", vif_unpack | 0x3, 9, 0, 0x0101, 12},
        {"UNPACK filling CL 1 WL 2 NUM 4 reads 2 vectors", vif_unpack | 0xC, 4, 0, 0x0201, 36},
        {"UNPACK filling CL 2 WL 3 NUM 5 reads 2 + min(2, 2)", vif_unpack | 0xC, 5, 0, 0x0302, 68},
        {"UNPACK skipping CL 4 WL 2 NUM 8 reads 8", vif_unpack | 0xC, 8, 0, 0x0204, 132},
        {"UNPACK V2-8 with USN and FLG", vif_unpack | 0x6, 4, 0xC000, 0x0101, 12},
        {"an unknown code", 0x08, 0, 0, 0x0101, 4},
    };
    NullGs null_gs;
    for (const LengthCase& c : cases) {
        // The command, its data, then a MARK that only its right length reaches.
        SetUp();
        // Has to follow SetUp, which resets the devices, and precede send, because the length of
        // an UNPACK is worked out from it.
        vif1_registers.cycle = c.cycle;
        ByteStream s;
        s.code(c.cmd, c.num, c.immediate)
            .bytes(std::vector<std::uint8_t>(c.length - 4))
            .code(vif_mark, 0, 0x1234);
        send(s.data);
        EXPECT_EQ(vif1_mark, 0x1234u) << c.command;
        // MARK alone would not expose a length that is too short: the data is all zero, and a zero
        // word is a NOP, so the decoder would run through the leftover words and still reach MARK.
        // The extra NOPs would raise this count above 2.
        EXPECT_EQ(vif1_stats.codes, 2u) << c.command;
        EXPECT_EQ(vif1_pending_bytes(), 0u) << c.command;
        // One byte short, a command longer than its code waits whole.
        if (c.length == 4)
            continue;
        SetUp();
        vif1_registers.cycle = c.cycle;
        // Cuts off the 4 bytes of MARK and the last byte of the command. STMASK, for example,
        // shrinks from 12 bytes to 7.
        s.data.resize(c.length - 1);
        send(s.data);
        EXPECT_EQ(vif1_stats.codes, 0u) << c.command;
        EXPECT_EQ(vif1_pending_bytes(), c.length - 1) << c.command;
    }
}

// A command, the number of its bytes in the first transfer, and a check of its effect. The check
// reads global state when called, so the same one serves before and after the rest arrives.
struct SplitCase {
    const char* rule;
    ByteStream stream;
    std::size_t cut;
    std::function<bool()> done; // what the command did
};

// After the first part the effect must be absent and exactly the cut bytes pending; after the
// second the command must have run and nothing may be left. In the first UNPACK case a whole
// vector has already arrived at byte 20 (4 of code, 16 of data), yet it must not be written early.
TEST_F(Vif1, ACommandCutByATransferRunsOnceWhenTheRestArrives) {
    const SplitCase cases[] = {
        {"UNPACK V4-32 cut inside its data",
         ByteStream().code(vif_unpack | 0xC, 2, 0x10).words({1, 2, 3, 4, 5, 6, 7, 8}), 20,
         [] {
             return quad(0x10) == Quad{1, 2, 3, 4} && quad(0x11) == Quad{5, 6, 7, 8};
         }},
        {"UNPACK cut after its code", ByteStream().code(vif_unpack | 0xC, 1, 0x10).words({1, 2, 3, 4}), 4,
         [] {
             return quad(0x10) == Quad{1, 2, 3, 4};
         }},
        {"MPG cut inside its data", ByteStream().code(vif_mpg, 2, 4).words({0x11, 0x22, 0x33, 0x44}), 12,
         [] {
             std::uint32_t w[4];
             // The MPG address counts 8-byte instructions, so immediate 4 lands at byte 4 * 8 =
             // 32.
             std::memcpy(w, vu1_micro + 32, 16);
             return w[0] == 0x11 && w[3] == 0x44;
         }},
        {"DIRECT cut inside its packet",
         ByteStream()
             .code(vif_direct, 0, 2)
             .tag({.nloop = 1, .eop = true, .nreg = 1, .regs = 0xE})
             .a_d(0x3F, 5),
         20, [] { return gif_stats.tags == 1 && gs_register_writes.counts[0x3F] == 1; }},
    };
    for (const SplitCase& c : cases) {
        SetUp();
        const std::vector<std::uint8_t>& all = c.stream.data;
        send({all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.cut)});
        EXPECT_EQ(vif1_stats.codes, 0u) << c.rule;
        EXPECT_FALSE(c.done()) << c.rule;
        EXPECT_EQ(vif1_pending_bytes(), c.cut) << c.rule;
        send({all.begin() + static_cast<std::ptrdiff_t>(c.cut), all.end()});
        EXPECT_EQ(vif1_stats.codes, 1u) << c.rule;
        EXPECT_TRUE(c.done()) << c.rule;
        EXPECT_EQ(vif1_pending_bytes(), 0u) << c.rule;
        // Counts the command that was carried over from one transfer to the next, not the
        // transfers themselves.
        EXPECT_EQ(vif1_stats.continued, 1u) << c.rule;
    }
    // A DIRECT packet reaches the GS once.
    EXPECT_EQ(gs.take_calls(), "reg 3F = 5\n");
}

// The stream is one NOP, 21 unknown codes and a MARK: 23 codes in 92 bytes. Code i = 19 has
// command 0x08 + 19 % 8 = 0x0B, immediate 0x13 and byte offset 4 + 19 * 4 = 80, which gives the
// last logged line. The 21st is skipped without a line, and decoding goes on to MARK.
TEST_F(Vif1, UnknownCodesAreSkippedAndTheFirst20Logged) {
    ByteStream s;
    s.code(vif_nop);
    for (int i = 0; i < 21; ++i)
        s.code(0x08 + (i % 8), 0, i);
    s.code(vif_mark, 0, 0x55);
    send(s.data);
    const std::vector<std::string> lines = lines_of(log);
    ASSERT_EQ(lines.size(), 20u) << log;
    EXPECT_EQ(lines[0], "hw: VIF1 stream: unknown code 08000000 at byte 4 of 92");
    EXPECT_EQ(lines[19], "hw: VIF1 stream: unknown code 0B000013 at byte 80 of 92");
    EXPECT_EQ(vif1_mark, 0x55u);
    EXPECT_EQ(vif1_stats.codes, 23u);
}

// There is no reset between the sends, so the interrupt count adds up: 0 after MARK, 1 after NOP,
// 3 after the last transfer.
TEST_F(Vif1, TheIrqBitRequestsTheVif1InterruptOnEveryCodeButMark) {
    send(ByteStream().code(vif_mark, 0, 0x77, true).data);
    EXPECT_EQ(vif1_mark, 0x77u);
    EXPECT_EQ(vif1_stats.interrupts, 0u);
    EXPECT_EQ(intc_stat, 0u);
    send(ByteStream().code(vif_nop, 0, 0, true).data);
    EXPECT_EQ(vif1_stats.interrupts, 1u);
    EXPECT_EQ(intc_stat, 1u << cause_vif1);
    EXPECT_EQ(intc_pending, 1u << cause_vif1);
    // Two requests in one transfer, one from a code with data and one from an unknown code. STMASK
    // must still take its data word, or 0xABCD would be decoded as a code.
    send(ByteStream().code(vif_stmask, 0, 0, true).word(0xABCD).code(0x09, 0, 0, true).data);
    EXPECT_EQ(vif1_stats.interrupts, 3u);
    EXPECT_EQ(vif1_registers.mask, 0xABCDu);
}

// The immediates have bits set above each field's width, so the checks also show the cut: 10 bits
// for OFFSET, BASE and ITOP (0xFC10 becomes 0x010), 2 bits for MODE (0xFFFE becomes 2). STCYCL
// keeps all 16.
TEST_F(Vif1, RegisterCodesSetTheirRegisters) {
    // Set beforehand so that OFFSET, which comes before BASE in the stream, has an old BASE to
    // copy into TOPS.
    vif1_registers.base = 0x1AB;
    send(ByteStream()
             .code(vif_stcycl, 0, 0xF204)
             .code(vif_offset, 0, 0xFE00) // 10 bits; the double buffer starts at BASE
             .code(vif_base, 0, 0xFC10)
             .code(vif_itop, 0, 0xFFFF)
             .code(vif_stmod, 0, 0xFFFE)
             .code(vif_stmask)
             .word(0xE4E4E4E4)
             .code(vif_strow)
             .words({1, 2, 3, 4})
             .code(vif_stcol)
             .words({5, 6, 7, 8})
             .code(vif_mskpath3)
             .code(vif_flush)
             .data);
    const Vif1Registers& r = vif1_registers;
    EXPECT_EQ(r.cycle, 0xF204u);
    EXPECT_EQ(r.offset, 0x200u);
    // TOPS holds the BASE from before the transfer. The later BASE code changes only base; with
    // the two codes swapped, this would be 0x010.
    EXPECT_EQ(r.tops, 0x1ABu);
    EXPECT_EQ(r.dbf, 0u);
    EXPECT_EQ(r.base, 0x010u);
    EXPECT_EQ(r.itops, 0x3FFu);
    EXPECT_EQ(r.mode, 2u);
    EXPECT_EQ(r.mask, 0xE4E4E4E4u);
    EXPECT_EQ((Quad{r.row[0], r.row[1], r.row[2], r.row[3]}), (Quad{1, 2, 3, 4}));
    EXPECT_EQ((Quad{r.col[0], r.col[1], r.col[2], r.col[3]}), (Quad{5, 6, 7, 8}));
    // A fresh register block starts with CL 1 and WL 1, which writes consecutive rows without
    // skipping or filling.
    EXPECT_EQ(Vif1Registers{}.cycle, 0x0101u);
}

// Address 0x7FF is the last instruction slot, byte 0x7FF * 8 = 0x3FF8. The first 8 bytes go there
// and the second 8 wrap round to byte 0.
TEST_F(Vif1, MpgWritesMicroMemoryWrappingAtItsEnd) {
    send(ByteStream().code(vif_mpg, 2, 0x7FF).words({0x11, 0x22, 0x33, 0x44}).data);
    std::uint32_t w[4];
    std::memcpy(w, vu1_micro + 0x3FF8, 8);
    std::memcpy(w + 2, vu1_micro, 8);
    EXPECT_EQ((Quad{w[0], w[1], w[2], w[3]}), (Quad{0x11, 0x22, 0x33, 0x44}));
}

// ---- UNPACK ----

struct FormatCase {
    const char* format;
    std::uint32_t vnvl;
    std::vector<std::uint8_t> data;
    Quad signed_values;
    Quad unsigned_values;
};

// Narrow elements are sign-extended, or zero-extended with USN; 32-bit and V4-5 elements come out
// the same both ways. Here S formats copy their one value to all four fields, and V2 and V3
// formats leave zero in the missing ones. V4-5 example: the halfword 0x8C41 splits into 1, 2, 3
// and a top bit of 1; the 5-bit parts shift left by 3 and the bit by 7, giving 8, 0x10, 0x18 and
// 0x80.
TEST_F(Vif1, UnpackReadsEveryFormatSignedOrUnsigned) {
    const FormatCase cases[] = {
        {"S-32",
         0x0,
         {0x01, 0, 0, 0x80},
         {0x80000001, 0x80000001, 0x80000001, 0x80000001},
         {0x80000001, 0x80000001, 0x80000001, 0x80000001}},
        {"S-16",
         0x1,
         {0xFE, 0xFF, 0, 0},
         {0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE},
         {0xFFFE, 0xFFFE, 0xFFFE, 0xFFFE}},
        {"S-8 of 0xFF gives -1 or 255",
         0x2,
         {0xFF, 0, 0, 0},
         {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
         {255, 255, 255, 255}},
        {"S-4 takes the low nibble first",
         0x3,
         {0x29, 0, 0, 0},
         {0xFFFFFFF9, 0xFFFFFFF9, 0xFFFFFFF9, 0xFFFFFFF9},
         {9, 9, 9, 9}},
        {"V2-32", 0x4, {1, 0, 0, 0, 0, 0, 0, 0x80}, {1, 0x80000000, 0, 0}, {1, 0x80000000, 0, 0}},
        {"V2-16", 0x5, {0x01, 0x80, 0xFF, 0x7F}, {0xFFFF8001, 0x7FFF, 0, 0}, {0x8001, 0x7FFF, 0, 0}},
        {"V2-8", 0x6, {0x80, 0x01, 0, 0}, {0xFFFFFF80, 1, 0, 0}, {0x80, 1, 0, 0}},
        {"V2-4", 0x7, {0x8F, 0, 0, 0}, {0xFFFFFFFF, 0xFFFFFFF8, 0, 0}, {0xF, 8, 0, 0}},
        {"V3-32",
         0x8,
         {1, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
         {1, 2, 0xFFFFFFFF, 0},
         {1, 2, 0xFFFFFFFF, 0}},
        {"V3-16",
         0x9,
         {0x00, 0x80, 0x02, 0x00, 0xFF, 0xFF, 0, 0},
         {0xFFFF8000, 2, 0xFFFFFFFF, 0},
         {0x8000, 2, 0xFFFF, 0}},
        {"V3-8", 0xA, {0x7F, 0x80, 0xFE, 0}, {0x7F, 0xFFFFFF80, 0xFFFFFFFE, 0}, {0x7F, 0x80, 0xFE, 0}},
        {"V3-4", 0xB, {0x71, 0x0F, 0, 0}, {1, 7, 0xFFFFFFFF, 0}, {1, 7, 0xF, 0}},
        {"V4-32",
         0xC,
         {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0x80},
         {1, 2, 3, 0x80000004},
         {1, 2, 3, 0x80000004}},
        {"V4-16",
         0xD,
         {1, 0, 0xFF, 0xFF, 3, 0, 0, 0x80},
         {1, 0xFFFFFFFF, 3, 0xFFFF8000},
         {1, 0xFFFF, 3, 0x8000}},
        {"V4-8", 0xE, {0x01, 0xFF, 0x80, 0x7F}, {1, 0xFFFFFFFF, 0xFFFFFF80, 0x7F}, {1, 0xFF, 0x80, 0x7F}},
        {"V4-5 spreads 5-5-5-1 bits, never signed",
         0xF,
         {0x41, 0x8C, 0, 0},
         {8, 0x10, 0x18, 0x80},
         {8, 0x10, 0x18, 0x80}},
    };
    for (const FormatCase& c : cases) {
        for (const bool usn : {false, true}) {
            SetUp();
            fill_data(0xEEEEEEEE);
            send(ByteStream()
                     .code(vif_unpack | c.vnvl, 1, 0x20 | (usn ? 0x4000 : 0))
                     .bytes(c.data)
                     .align(4)
                     .data);
            EXPECT_EQ(quad(0x20), usn ? c.unsigned_values : c.signed_values)
                << c.format << (usn ? " USN" : "");
            // NUM is 1, so the next quadword must keep the fill value.
            EXPECT_EQ(quad(0x21), (Quad{0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE, 0xEEEEEEEE})) << c.format;
            EXPECT_EQ(vif1_pending_bytes(), 0u) << c.format;
        }
    }
}

// Vectors are packed without padding between them; only the end of the whole data is padded. The
// S-4 word 0x0000C321 yields nibbles 1, 2 and 3, and the 0xC behind them is padding that must not
// be read as a vector.
TEST_F(Vif1, UnpackReadsConsecutiveVectorsAtTheirBitOffsets) {
    // S-4: two vectors in one byte, low nibble first; V4-5: halfwords.
    send(ByteStream().code(vif_unpack | 0x3, 3, 0x4000).words({0x0000C321}).data);
    EXPECT_EQ(quad(0), (Quad{1, 1, 1, 1}));
    EXPECT_EQ(quad(1), (Quad{2, 2, 2, 2}));
    EXPECT_EQ(quad(2), (Quad{3, 3, 3, 3}));
    // A V3-16 vector takes 6 bytes, so the second one starts in the middle of the second word, at
    // the halfword 4.
    send(ByteStream().code(vif_unpack | 0x9, 2, 0x10).words({0x00020001, 0x00040003, 0x00060005}).data);
    EXPECT_EQ(quad(0x10), (Quad{1, 2, 3, 0}));
    EXPECT_EQ(quad(0x11), (Quad{4, 5, 6, 0}));
    send(ByteStream().code(vif_unpack | 0xF, 2, 0x20).words({0x001F0001}).data);
    EXPECT_EQ(quad(0x20), (Quad{8, 0, 0, 0}));
    // The second halfword is 0x001F: its low five bits, 0x1F, shift left by 3 to 0xF8.
    EXPECT_EQ(quad(0x21), (Quad{0xF8, 0, 0, 0}));
}

// Bit 15 of the immediate is FLG and the low 10 bits are the quadword address. In the last case
// 0x010 + 0x3FF = 0x40F, which wraps to 0x00F. The second case shows that TOPS is ignored without
// FLG.
TEST_F(Vif1, UnpackWithFlgAddsTops) {
    struct Case {
        std::uint32_t tops, immediate, quadword;
    } cases[] = {
        {0x100, 0x8005, 0x105},
        {0x100, 0x0005, 0x005},
        {0x010, 0x83FF, 0x00F}, // past the end of data memory: from its start
    };
    for (const Case& c : cases) {
        SetUp();
        vif1_registers.tops = c.tops;
        send(ByteStream().code(vif_unpack | 0x0, 1, c.immediate).word(7).data);
        EXPECT_EQ(quad(c.quadword), (Quad{7, 7, 7, 7}))
            << fmt::format("TOPS {:X} IMMEDIATE {:X}", c.tops, c.immediate);
    }
}

// Marks quadwords and fields that must stay unwritten; it differs from the results expected in the
// tables below.
constexpr std::uint32_t old_word = 0xEEEEEEEE;

// WL is 6, so a single write cycle covers all six rows and goes past the four rows that the mask
// describes.
TEST_F(Vif1, MaskFieldsTakeDataRowColumnOrNothingByRow) {
    // Row r, field f: mask value (r + f) mod 4. Rows past the fourth use the fourth's mask.
    vif1_registers.cycle = 0x0606;
    // Two bits per field, lowest bits first, eight bits per row: 0 data, 1 ROW, 2 COL, 3 leave
    // memory as it is. The lowest byte, 11'10'01'00, gives row 0 data in x, ROW in y, COL in z and
    // nothing in w.
    vif1_registers.mask = 0b10'01'00'11'01'00'11'10'00'11'10'01'11'10'01'00;
    // ROW is picked by field and COL by row, so distinct values show which register was used: row
    // 1 takes row[0] in x but col[1] in y. Rows 4 and 5 go on using col[3].
    vif1_registers.row[0] = 0x100, vif1_registers.row[1] = 0x101, vif1_registers.row[2] = 0x102,
    vif1_registers.row[3] = 0x103;
    vif1_registers.col[0] = 0xC0, vif1_registers.col[1] = 0xC1, vif1_registers.col[2] = 0xC2,
    vif1_registers.col[3] = 0xC3;
    fill_data(old_word);
    ByteStream s;
    s.code(vif_unpack | 0xC, 6, 0);
    // Each data word holds its row in the high hex digit and its field in the low one, so 0x13 can
    // only be row 1, field w.
    for (std::uint32_t i = 0; i < 6; ++i)
        s.words({i * 16 + 0, i * 16 + 1, i * 16 + 2, i * 16 + 3});
    send(s.data);
    const Quad expected[] = {
        {0x00, 0x101, 0xC0, old_word}, {0x100, 0xC1, old_word, 0x13}, {0xC2, old_word, 0x22, 0x103},
        {old_word, 0x31, 0x102, 0xC3}, {old_word, 0x41, 0x102, 0xC3}, {old_word, 0x51, 0x102, 0xC3},
    };
    for (std::uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(quad(i), expected[i]) << "row " << i;
}

// Expected quadwords for the data 1, 2, 3 with ROW at 10, and the value left in ROW afterwards.
struct ModeCase {
    const char* rule;
    std::uint32_t mode;
    Quad rows[3];
    std::uint32_t row_after;
};

// In MODE 2 each sum becomes the ROW for the next vector: 10 + 1 = 11, 11 + 2 = 13, 13 + 3 = 16.
// MODE 1 adds the unchanged 10 each time.
TEST_F(Vif1, ModesAddTheRowOrAccumulateIt) {
    const ModeCase cases[] = {
        {"MODE 0 writes the data", 0, {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}}, 10},
        {"MODE 1 adds ROW", 1, {{11, 11, 11, 11}, {12, 12, 12, 12}, {13, 13, 13, 13}}, 10},
        {"MODE 2 adds ROW and keeps the sum in ROW",
         2,
         {{11, 11, 11, 11}, {13, 13, 13, 13}, {16, 16, 16, 16}},
         16},
        {"MODE 3 acts as MODE 0", 3, {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}}, 10},
    };
    for (const ModeCase& c : cases) {
        SetUp();
        for (std::uint32_t& r : vif1_registers.row)
            r = 10;
        send(ByteStream().code(vif_stmod, 0, c.mode).code(vif_unpack | 0x0, 3, 0).words({1, 2, 3}).data);
        for (std::uint32_t i = 0; i < 3; ++i)
            EXPECT_EQ(quad(i), c.rows[i]) << c.rule << ", row " << i;
        EXPECT_EQ(vif1_registers.row[3], c.row_after) << c.rule;
    }
}

// A cycle setting, given as CL | WL << 8, with the data memory rows that eight S-32 writes should
// reach.
struct CycleCase {
    const char* rule;
    std::uint32_t cycle;
    std::uint32_t mode;
    std::vector<std::pair<std::uint32_t, Quad>> rows; // every row written; all others keep the old word
};

// NUM counts rows written, not vectors read. Skipping with CL 4 and WL 2 reads 8 words and starts
// a new pair every 4 rows, so word 3 goes to row 4. Filling with CL 2 and WL 4 reads just 4 words
// for the 8 rows; the filled rows take zero as data, which still goes through MODE.
TEST_F(Vif1, SkippingAndFillingWritesFollowTheCycle) {
    const Quad old{old_word, old_word, old_word, old_word};
    auto v = [](std::uint32_t k) { return Quad{k, k, k, k}; };
    const CycleCase cases[] = {
        {"CL 4 WL 2 skips two rows after every two",
         0x0204,
         0,
         {{0, v(1)}, {1, v(2)}, {4, v(3)}, {5, v(4)}, {8, v(5)}, {9, v(6)}, {12, v(7)}, {13, v(8)}}},
        {"CL 2 WL 4 fills rows 2, 3, 6 and 7 from zero data",
         0x0402,
         0,
         {{0, v(1)}, {1, v(2)}, {2, v(0)}, {3, v(0)}, {4, v(3)}, {5, v(4)}, {6, v(0)}, {7, v(0)}}},
        {"CL 2 WL 4 with MODE 1 shows ROW in the filled rows",
         0x0402,
         1,
         {{0, v(0x101)},
          {1, v(0x102)},
          {2, v(0x100)},
          {3, v(0x100)},
          {4, v(0x103)},
          {5, v(0x104)},
          {6, v(0x100)},
          {7, v(0x100)}}},
        {"CL 2 WL 0 skips as WL 1",
         0x0002,
         0,
         {{0, v(1)}, {2, v(2)}, {4, v(3)}, {6, v(4)}, {8, v(5)}, {10, v(6)}, {12, v(7)}, {14, v(8)}}},
    };
    for (const CycleCase& c : cases) {
        SetUp();
        fill_data(old_word);
        // Must be set before the data length is asked for below, since that call is given only the
        // command and NUM.
        vif1_registers.cycle = c.cycle;
        vif1_registers.mode = c.mode;
        for (std::uint32_t& r : vif1_registers.row)
            r = 0x100;
        // S-32 NUM 8 with as many words as the cycle reads, then a MARK.
        const std::size_t bytes = vif1_unpack_data_bytes(vif_unpack, 8);
        ByteStream s;
        s.code(vif_unpack | 0x0, 8, 0);
        for (std::uint32_t k = 1; k <= bytes / 4; ++k)
            s.word(k);
        send(s.code(vif_mark, 0, 1).data);
        // Shows that the decoder consumed as many bytes as vif1_unpack_data_bytes promised.
        EXPECT_EQ(vif1_mark, 1u) << c.rule;
        // Checks every row from 0 to 15, past the last one written (14), so a stray write into a
        // skipped row fails too.
        for (std::uint32_t q = 0; q < 16; ++q) {
            Quad want = old;
            for (const auto& [row, value] : c.rows)
                if (row == q)
                    want = value;
            EXPECT_EQ(quad(q), want) << c.rule << ", row " << q;
        }
    }
}

struct FastCase {
    const char* rule;
    std::uint32_t cycle, mask, num, immediate, tops;
};

// Runs the same V4-32 stream with the fast path on and off and compares all of data memory. The
// cases sit on both sides of the straight copy's conditions: rows must follow each other, and no
// mask may apply to a row in use. Mask 0xFFFFFF00 is harmless with one vector because row 0 uses
// only the lowest byte.
TEST_F(Vif1, TheStraightCopyWritesWhatTheGeneralPathWrites) {
    const FastCase cases[] = {
        {"CL 1 WL 1", 0x0101, 0, 4, 0x10, 0},
        {"CL 4 WL 4, 256 vectors round data memory's end", 0x0404, 0, 0, 0x3F0, 0},
        {"FLG and TOPS", 0x0101, 0, 3, 0x8002, 0x200},
        {"WL 0 and CL 1", 0x0001, 0, 5, 0, 0},
        {"WL 0 and CL 0", 0x0000, 0, 5, 0, 0},
        {"WL 0 and CL 3 (skipping: no straight copy)", 0x0003, 0, 5, 0, 0},
        {"mask bits past the rows used", 0x0101, 0xFFFFFF00, 1, 0, 0},
        {"two vectors, a mask in row 2", 0x0202, 0x00FF0000, 2, 0, 0},
        {"a mask in row 1 (no straight copy)", 0x0202, 0x0000FF00, 2, 0, 0},
    };
    for (const FastCase& c : cases) {
        std::vector<std::uint8_t> memory[2];
        for (const bool fast : {true, false}) {
            SetUp();
            fill_data(old_word);
            use_unpack_fast_path(fast);
            vif1_registers.cycle = c.cycle;
            vif1_registers.mask = c.mask;
            vif1_registers.tops = c.tops;
            vif1_registers.col[1] = 0xC1;
            ByteStream s;
            s.code(vif_unpack | 0xC, c.num, c.immediate);
            // NUM 0 stands for 256 vectors. From 0x3F0 that fills the last 16 quadwords and goes
            // on with 240 from the start of memory.
            const std::uint32_t n = c.num == 0 ? 256 : c.num;
            for (std::uint32_t k = 0; k < 4 * n; ++k)
                s.word(k * 0x01010101u + 1);
            send(s.code(vif_mark, 0, 9).data);
            EXPECT_EQ(vif1_mark, 9u) << c.rule;
            // The bool is the index: memory[1] comes from the fast path, memory[0] from the
            // general one.
            memory[fast].assign(vu1_data, vu1_data + vu1_memory_size);
        }
        // Shows only that the two paths agree; the right values are checked by the other UNPACK
        // tests. Comparing inside EXPECT_TRUE keeps a failure from printing the memory contents.
        EXPECT_TRUE(memory[0] == memory[1]) << c.rule;
    }
}

// Calls vif1_unpack directly, because vif1_process would hold back a command whose data is
// incomplete.
TEST_F(Vif1, UnpackReadsZeroPastTheEndOfItsStream) {
    fill_data(old_word);
    const std::vector<std::uint8_t> stream = ByteStream().words({1, 2, 3, 4, 5, 6}).data;
    std::size_t position = 0;
    vif1_unpack(vif_unpack | 0xC, 2, 0, stream, position);
    // The position moves by the full 2 * 16 bytes even though the stream has only 24; the two
    // missing words read as zero.
    EXPECT_EQ(position, 32u);
    EXPECT_EQ(quad(0), (Quad{1, 2, 3, 4}));
    EXPECT_EQ(quad(1), (Quad{5, 6, 0, 0}));
    // Starts wholly past the end, where even the first element must read as zero and overwrite the
    // fill value.
    position = 100;
    vif1_unpack(vif_unpack | 0x1, 1, 2, stream, position);
    EXPECT_EQ(quad(2), (Quad{0, 0, 0, 0}));
}

} // namespace
