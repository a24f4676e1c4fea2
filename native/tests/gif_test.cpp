// GIF packets on the three paths, into the recording GS: tags, PACKED descriptors, REGLIST, IMAGE,
// XGKICK from VU1 data memory, packets that span transfers, and the tag log.
#include "native/base/log.h"
#include "native/hw/ee_callbacks.h"
#include "native/hw/gif.h"
#include "native/hw/vu_memory.h"
#include "native/tests/fixture_run.h"
#include "native/tests/output_lines.h"
#include "native/tests/recording_gs.h"
#include "native/tests/vif_streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace qor;
using qor::testing::ByteStream;
using qor::testing::GifTag;

// The code that makes vu1_xgkick send a packet. The XGKICK test also passes 0x8400, which must
// send nothing.
constexpr std::uint32_t xgkick_code = 0x8410;

// Tests push bytes through send and compare the text of the GS calls they cause. The parser's
// state (gif_paths, gif_stats, gs_register_writes, vu1_data) is global and outlives a test, so
// each test depends on SetUp for a known start.
class Gif : public ::testing::Test {
protected:
    // PacketsFollowTheirTags also calls this by hand between its cases. It leaves the log member
    // alone: a test that compares log in stages clears it itself.
    void SetUp() override {
        qor::testing::reset_log_state();
        qor::testing::reset_devices();
        // Drops whatever was recorded so far, so the first send returns its own calls only.
        gs.take_calls();
    }
    // The GS calls of the bytes on the path, with the log captured in log.
    std::string send(std::uint32_t path, const ByteStream& s) {
        ::testing::internal::CaptureStdout();
        // The size is in bytes, not quadwords, so a test can end a transfer in the middle of a
        // quadword.
        gif_process(path, s.data.data(), s.data.size());
        // Appended, not assigned: log gathers the lines of several sends until a test clears it.
        log += ::testing::internal::GetCapturedStdout();
        return gs.take_calls();
    }
    qor::testing::RecordingGs gs;
    std::string log;
};

// Descriptor d at bits 4d: a PACKED loop through every descriptor 0-15.
constexpr std::uint64_t every_descriptor = 0xFEDCBA9876543210;

// One loop of one tag visits all 16 descriptors in order, so the n-th quadword after the tag is
// decoded by descriptor n. Unused bits are filled with junk (0xFFFF, 0xAAAA, the high bytes of the
// colour words) to show that they are masked off.
TEST_F(Gif, PackedDescriptorsWriteTheirRegisters) {
    ByteStream s;
    s.tag({.nloop = 1, .eop = true, .nreg = 0, .regs = every_descriptor}) // NREG 0 means 16
        .qword(0xFFFF, 0)                                                 // PRIM: 11 bits
        .words({0xAB11, 0xCD22, 0xEF33, 0x1244})                          // RGBAQ: byte 0 of each word
        .words({0x3F800000, 0x40000000, 0x3F000000, 0x1})                 // ST, then ST+Q
        .words({0xFFFF1234, 0x5678, 0, 0})                                // UV: 14 bits each
        .words({0xAAAA1111, 0xBBBB2222, 0x12345678, 0x00000AB0})          // XYZF2
        .words({0xAAAA1111, 0xBBBB2222, 0x12345678, 0x00000AB0})          // XYZ2
        .qword(0x06, 0xFF)
        .qword(0x07, 0xFF)
        .qword(0x08, 0xFF)
        .qword(0x09, 0xFF)                                       // TEX0_1, TEX0_2, CLAMP_1, CLAMP_2: lo
        .words({0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x00000CD0}) // FOG: bits 100-107 at 56-63
        .qword(0x11, 0x11)                                       // 11: nothing
        .words({0x1111, 0x2222, 0x30, 0x40})                     // XYZF3
        .words({0x1111, 0x2222, 0x3, 0})                         // XYZ3
        .qword(0x0123456789ABCDEF, 0x4C)                         // A+D
        .qword(0x15, 0x15);                                      // 15: nothing
    // UV keeps 14 bits of each word: 0x5678 becomes 0x1678 above 0x1234. XYZF2 takes Z from bit 4
    // of its word, 0x12345678 giving 0x234567, and fog likewise, 0xAB0 giving 0xAB; XYZ2 keeps all
    // 32 bits of Z. Q is no part of the ST register write and reaches the GS in the separate stq
    // call.
    EXPECT_EQ(send(gif_path_dma, s), "reg 00 = 7FF\n"
                                     "reg 01 = 44332211\n"
                                     "reg 02 = 400000003F800000\n"
                                     "stq 3F800000 40000000 3F000000\n"
                                     "reg 03 = 16781234\n"
                                     "reg 04 = AB23456722221111\n"
                                     "reg 05 = 1234567822221111\n"
                                     "reg 06 = 6\n"
                                     "reg 07 = 7\n"
                                     "reg 08 = 8\n"
                                     "reg 09 = 9\n"
                                     "reg 0A = CD00000000000000\n"
                                     "reg 0C = 400000322221111\n"
                                     "reg 0D = 322221111\n"
                                     "reg 4C = 123456789ABCDEF\n");
    EXPECT_EQ(gif_stats.tags, 1u);
    EXPECT_EQ(gif_stats.prim_writes, 1u);
    // XYZF2, XYZ2, XYZF3 and XYZ3 each count as a vertex, but only the first two kick, hence 4
    // vertices and 2 kicks.
    EXPECT_EQ(gif_stats.vertices, 4u);
    EXPECT_EQ(gif_stats.kicks, 2u);
    // The counters are indexed by the GS register written, so the A+D quadword counts under its
    // address 0x4C and not under descriptor 14.
    EXPECT_EQ(gs_register_writes.counts[0x4C], 1u);
    EXPECT_EQ(gs_register_writes.last[0x4C], 0x0123456789ABCDEFu);
    // Descriptor 11 consumes its quadword without a register write. Had it consumed none, the
    // quadwords after it would have met the wrong descriptors.
    EXPECT_EQ(gs_register_writes.counts[0x0B], 0u);
}

// rule is printed when the case fails; calls is the exact text the recorder must return, empty
// when the packet may cause no call.
struct PacketCase {
    const char* rule;
    ByteStream packet;
    const char* calls;
};

// Several cases append an A+D packet after the data under test. If the parser took one quadword
// too many or too few, that second tag would be misread and its register line would be missing.
TEST_F(Gif, PacketsFollowTheirTags) {
    // Descriptors are read from the lowest nibble up, so regs 0xA10 means registers 0, 1, then
    // 0xA. REGLIST packs two 64-bit values in a quadword: 1 loop of 3 registers fills one and a
    // half, and the last half (0xBAD) is padding. ADC is bit 15 of the fourth word, next to the
    // fog bits: 0x8050 gives fog 0x05 and selects XYZF3. An A+D address of 0xC0 loses its top bit
    // and becomes 0x40.
    const PacketCase cases[] = {
        {"REGLIST NLOOP 1 NREG 3 takes two quadwords; the second's high half is ignored",
         ByteStream()
             .tag({.nloop = 1, .flg = 1, .nreg = 3, .regs = 0xA10})
             .qword(0x100, 0x101)
             .qword(0x10A, 0xBAD)
             .tag({.nloop = 1, .nreg = 1, .regs = 0xE})
             .a_d(0x3F, 1),
         "reg 00 = 100\nreg 01 = 101\nreg 0A = 10A\nreg 3F = 1\n"},
        {"REGLIST names registers by their descriptors, two a quadword over loops",
         ByteStream().tag({.nloop = 2, .flg = 1, .nreg = 1, .regs = 0x5}).qword(1, 2),
         "reg 05 = 1\nreg 05 = 2\n"},
        {"IMAGE NLOOP 5 sends five quadwords, then a tag follows",
         ByteStream()
             .tag({.nloop = 5, .flg = 2})
             .qword(1, 1)
             .qword(2, 2)
             .qword(3, 3)
             .qword(4, 4)
             .qword(5, 5)
             .tag({.nloop = 1, .nreg = 1, .regs = 0xE})
             .a_d(0x50, 7),
         "image 16 bytes\nimage 16 bytes\nimage 16 bytes\nimage 16 bytes\nimage 16 bytes\nreg 50 = 7\n"},
        {"an IMAGE tag with NLOOP 0 sends nothing",
         ByteStream().tag({.nloop = 0, .flg = 3}).tag({.nloop = 1, .nreg = 1, .regs = 0xE}).a_d(1, 2),
         "reg 01 = 2\n"},
        {"PACKED XYZ2 with ADC writes XYZ3",
         ByteStream().tag({.nloop = 1, .nreg = 1, .regs = 0x5}).words({1, 2, 3, 1u << 15}),
         "reg 0D = 300020001\n"},
        {"PACKED XYZF2 with ADC writes XYZF3",
         ByteStream().tag({.nloop = 1, .nreg = 1, .regs = 0x4}).words({1, 2, 0x30, 1u << 15 | 0x50}),
         "reg 0C = 500000300020001\n"},
        {"PRE with PACKED writes PRIM from the tag",
         ByteStream().tag({.nloop = 0, .pre = true, .prim = 0x7FF, .flg = 0}), "reg 00 = 7FF\n"},
        {"PRE with REGLIST writes no PRIM", ByteStream().tag({.nloop = 0, .pre = true, .prim = 6, .flg = 1}),
         ""},
        {"PRE with IMAGE writes no PRIM", ByteStream().tag({.nloop = 0, .pre = true, .prim = 6, .flg = 2}),
         ""},
        {"A+D names a register by the high half's 7 bits",
         ByteStream().tag({.nloop = 2, .nreg = 1, .regs = 0xE}).a_d(0x3F, 1).a_d(0xC0, 2),
         "reg 3F = 1\nreg 40 = 2\n"},
        {"NLOOP loops over NREG descriptors",
         ByteStream()
             .tag({.nloop = 2, .nreg = 2, .regs = 0xE1})
             .words({1, 2, 3, 4})
             .a_d(0x10, 5)
             .words({5, 6, 7, 8})
             .a_d(0x11, 6),
         "reg 01 = 4030201\nreg 10 = 5\nreg 01 = 8070605\nreg 11 = 6\n"},
        {"a trailing part of a quadword is ignored",
         ByteStream().tag({.nloop = 1, .nreg = 1, .regs = 0xE}).a_d(0x3F, 9).word(0xFFFFFFFF),
         "reg 3F = 9\n"},
    };
    for (const PacketCase& c : cases) {
        // gtest runs SetUp once for the whole test, so it is repeated here: nothing a packet
        // leaves in its path or in the recorder may reach the next case.
        SetUp();
        EXPECT_EQ(send(gif_path_dma, c.packet), c.calls) << c.rule;
    }
}

// A transfer may end inside a packet. The rest then arrives without a tag of its own, so it can be
// decoded only from what the path remembers, and that memory must be separate for each path.
TEST_F(Gif, EachPathKeepsItsPlaceAcrossTransfers) {
    // The tag promises two loops but only one A+D quadword follows, which leaves the path with one
    // loop to go.
    const ByteStream first = ByteStream().tag({.nloop = 2, .eop = true, .nreg = 1, .regs = 0xE}).a_d(0x41, 1);
    const ByteStream second = ByteStream().a_d(0x41, 2);
    const ByteStream other = ByteStream().tag({.nloop = 1, .eop = true, .nreg = 1, .regs = 0xE}).a_d(0x42, 3);
    // PATH3's packet is cut; PATH2 sends a whole one of its own in between.
    EXPECT_EQ(send(gif_path_dma, first), "reg 41 = 1\n");
    // With state shared between the paths, the tag of this packet would be taken for the A+D
    // quadword that the other path still waits for.
    EXPECT_EQ(send(gif_path_vu1, other), "reg 42 = 3\n");
    EXPECT_EQ(send(gif_path_dma, second), "reg 41 = 2\n");
    // The resumed packet is used up, so the next quadword on this path is read as a tag.
    EXPECT_EQ(gif_paths[gif_path_dma].loops_left, 0);
    // And the other way round.
    EXPECT_EQ(send(gif_path_vu1, first), "reg 41 = 1\n");
    EXPECT_EQ(send(gif_path_dma, other), "reg 42 = 3\n");
    EXPECT_EQ(send(gif_path_vu1, second), "reg 41 = 2\n");
    // An image cut in two.
    EXPECT_EQ(send(gif_path_dma, ByteStream().tag({.nloop = 2, .flg = 2}).qword(1, 1)), "image 16 bytes\n");
    // The first quadword completes the image. The zero one after it must be read as a tag with
    // NLOOP 0, which sends nothing; counted as image data it would give a second image line.
    EXPECT_EQ(send(gif_path_dma, ByteStream().qword(2, 2).a_d(0, 0)), "image 16 bytes\n");
    EXPECT_EQ(gs.image_data.size(), 32u);
    EXPECT_EQ(gif_stats.image_bytes, 32u);
}

// Copies to a byte offset, while the VI value of a kick counts quadwords of 16 bytes. The copy
// neither wraps nor checks its range, so a packet that crosses the end of data memory has to be
// placed in two calls.
void put_data(std::uint32_t byte, const ByteStream& s) {
    std::memcpy(vu1_data + byte, s.data.data(), s.data.size());
}

// Unlike gif_process, a kick is given no length: the packet's end comes from its tags, and its
// address wraps at the end of data memory.
TEST_F(Gif, XgkickSendsAPacketFromVu1DataMemory) {
    // At VI 0x3FF the packet's second quadword is data memory's first.
    put_data(0x3FF0, ByteStream().tag({.nloop = 1, .eop = true, .nreg = 1, .regs = 0xE}));
    // Quadword 0x3FF is at byte 0x3FF0, the last one of data memory, so the packet goes on at byte
    // 0. The 0xBAD quadword lies behind the EOP packet's only loop and must not be sent.
    put_data(0, ByteStream().a_d(0x3F, 0x1234).a_d(0x3E, 0xBAD));
    vu1_xgkick(nullptr, xgkick_code, 0x3FF);
    EXPECT_EQ(gs.take_calls(), "reg 3F = 1234\n");
    EXPECT_EQ(gif_stats.xgkicks, 1u);
    // Only bits 0-9 of the VI value count; another code does nothing.
    vu1_xgkick(nullptr, xgkick_code, 0xFC00 | 0x3FF);
    EXPECT_EQ(gs.take_calls(), "reg 3F = 1234\n");
    vu1_xgkick(nullptr, 0x8400, 0x3FF);
    EXPECT_EQ(gs.take_calls(), "");
    // Still 2 after three calls: the kick with the other code is not counted either.
    EXPECT_EQ(gif_stats.xgkicks, 2u);
    // A packet of several tags ends at the first tag with EOP.
    put_data(0x100, ByteStream()
                        .tag({.nloop = 1, .nreg = 1, .regs = 0xE})
                        .a_d(0x50, 1)
                        .tag({.nloop = 1, .eop = true, .nreg = 1, .regs = 0xE})
                        .a_d(0x51, 2)
                        .a_d(0x52, 3));
    // Byte 0x100 divided by 16 is quadword 0x10. The write to register 0x52 lies after the packet
    // with EOP and must stay unsent.
    vu1_xgkick(nullptr, xgkick_code, 0x10);
    EXPECT_EQ(gs.take_calls(), "reg 50 = 1\nreg 51 = 2\n");
}

// Without the limit such a kick would never end. The test needs data memory to be zero at its
// start, although the test before it leaves packets there.
TEST_F(Gif, AnXgkickWithoutEndOfPacketStopsAfter4096Quadwords) {
    // Zero quadwords are tags of NLOOP 0 without EOP: the kick goes round data memory four times.
    vu1_xgkick(nullptr, xgkick_code, 0);
    // Every quadword read is a tag without data, so the number of tags equals the number of
    // quadwords read.
    EXPECT_EQ(gif_stats.tags, xgkick_quadword_limit);
    EXPECT_EQ(gs.take_calls(), "");
}

// Two allowances are tested: six lines for each path whatever the tag, then twelve lines shared by
// all paths for large image tags. The tags here have NLOOP 0 or all their data, so each packet
// starts at a tag.
TEST_F(Gif, TagLinesForTheFirstSixTagsOfEachPathThenLargeImagesOnly) {
    const ByteStream small = ByteStream().tag({.nloop = 0, .flg = 1, .nreg = 2, .regs = 0x12});
    // Seven tags for six lines: the seventh must leave no trace. The tag on the other path is
    // still logged, as that path has its own count.
    for (int i = 0; i < 7; ++i)
        send(gif_path_dma, small);
    send(gif_path_vu1, small);
    EXPECT_EQ(log, "gif: path 3 tag nloop=0 eop=0 flg=1 nreg=2 regs=0000000000000012\n"
                   "gif: path 3 tag nloop=0 eop=0 flg=1 nreg=2 regs=0000000000000012\n"
                   "gif: path 3 tag nloop=0 eop=0 flg=1 nreg=2 regs=0000000000000012\n"
                   "gif: path 3 tag nloop=0 eop=0 flg=1 nreg=2 regs=0000000000000012\n"
                   "gif: path 3 tag nloop=0 eop=0 flg=1 nreg=2 regs=0000000000000012\n"
                   "gif: path 3 tag nloop=0 eop=0 flg=1 nreg=2 regs=0000000000000012\n"
                   "gif: path 2 tag nloop=0 eop=0 flg=1 nreg=2 regs=0000000000000012\n");
    log.clear();
    // After those, image tags of more than 2000 loops, 12 of them in all paths together.
    ByteStream large;
    // NREG 0 is logged as its meaning, 16, which the check of the first line below expects.
    large.tag({.nloop = 2001, .eop = true, .flg = 2, .nreg = 0});
    for (int i = 0; i < 2001; ++i)
        large.qword(0, 0);
    // Exactly 2000 loops is not yet large, so this tag gets no line. Its 32000 bytes are 2000
    // quadwords of 16, so the image is complete and the next transfer begins with a tag.
    send(gif_path_dma, ByteStream().tag({.nloop = 2000, .flg = 2}).bytes(std::vector<std::uint8_t>(32000)));
    for (int i = 0; i < 13; ++i)
        send(gif_path_dma, large);
    // Thirteen large tags were sent, one more than the shared allowance.
    EXPECT_EQ(qor::testing::lines_of(log).size(), 12u) << log;
    EXPECT_EQ(qor::testing::lines_of(log).front(),
              "gif: path 3 tag nloop=2001 eop=1 flg=2 nreg=16 regs=0000000000000000");
    log.clear();
    for (int i = 0; i < 5; ++i)
        send(gif_path_vu1, small);
    send(gif_path_vu1, large);
    // This path had one line before, so five small tags bring it to six. The large tag then falls
    // under the shared allowance, which the other path has used up.
    EXPECT_EQ(qor::testing::lines_of(log).size(), 5u) << log;
}

} // namespace
