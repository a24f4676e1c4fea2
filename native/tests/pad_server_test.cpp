/*
 * Drives the pad server through its request and reply buffers in guest RAM and checks what it
 * leaves there. A request opens a port on a 256-byte data area, whose existing FF bytes decide the
 * layout; the port's write_state then fills one of the area's two frames from the shared
 * pad_state. The tests read the reply, the area and the pad_ports entries back. Since all of these
 * are globals, the fixture resets the run before each test.
 */
#include "native/base/guest_memory.h"
#include "native/iop/pad_server.h"
#include "native/tests/output_lines.h"
#include "native/tests/runtime_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace qor {
namespace {

// The area's 256 bytes end at 0x00300100, well below the reply buffer, so neither write can
// disturb the other's checks.
constexpr std::uint32_t area = 0x00300000;
constexpr std::uint32_t reply_at = 0x00310000;

struct Reply {
    std::uint32_t words[8];
};

class PadServerTest : public ::testing::Test {
protected:
    void SetUp() override { testing::reset_run(nullptr); }

    // Sends a request and returns the log lines it wrote.
    std::vector<std::string> call(std::uint32_t command, std::uint32_t port, std::uint32_t data_area,
                                  std::uint32_t reply = reply_at, std::uint32_t reply_size = 32) {
        // Only the first 20 bytes carry words: the command at +0, the port at +4 and the data area
        // at +16. The rest stays zero.
        std::array<std::uint8_t, 32> request{};
        const std::uint32_t words[5] = {command, port, 0, 0, data_area};
        std::memcpy(request.data(), words, sizeof words);
        ::testing::internal::CaptureStdout();
        pad_server_call(request, reply, reply_size);
        return testing::lines_of(::testing::internal::GetCapturedStdout());
    }
    // Reads from reply_at only, so it says nothing about a call that was given another reply
    // address.
    static Reply reply() {
        Reply r;
        std::memcpy(r.words, guest_ram + reply_at, sizeof r.words);
        return r;
    }
    static std::uint8_t byte(std::uint32_t address) { return guest_ram[address]; }
    static std::uint32_t word(std::uint32_t address) { return read_guest_u32(address); }
};

TEST_F(PadServerTest, OpenDetectsTheLayoutAndInitialisesBothFrames) {
    // The offsets are relative to the start of a frame, and frame_size is the distance to the
    // second frame.
    struct Case {
        std::vector<std::uint32_t> ff_bytes;
        std::uint32_t layout;
        std::uint32_t frame_word, state_word, data, six, one, frame_size;
    };
    const Case cases[] = {
        {{}, 0, 0, 40, 8, 4, 6, 64},
        {{8, 136}, 1, 0, 40, 8, 4, 6, 128},
        {{8}, 0, 0, 40, 8, 4, 6, 64},
        {{0, 128}, 2, 88, 96, 0, 112, 114, 128},
        // The pair at +0 and +128 wins over the pair at +8 and +136.
        {{0, 128, 8, 136}, 2, 88, 96, 0, 112, 114, 128},
    };
    for (const Case& c : cases) {
        // Each case needs clean RAM and counters: an FF left at +136 by the second case would turn
        // the third, which has FF at +8 alone, into layout 1, and pad_port_opens would pass 1.
        SetUp();
        for (std::uint32_t at : c.ff_bytes)
            guest_ram[area + at] = 0xFF;
        const auto lines = call(1, 0, area);
        SCOPED_TRACE(c.layout);
        EXPECT_EQ(lines, (std::vector<std::string>{"io: pad port 0 opened, data area 00300000, layout " +
                                                   std::to_string(c.layout)}));
        EXPECT_EQ(reply().words[3], 1u);
        EXPECT_EQ(pad_ports[0].area, area);
        EXPECT_EQ(pad_ports[0].layout, c.layout);
        EXPECT_EQ(pad_port_opens, 1u);
        // Opening must fill both frames, and each frame word holds its own index, 0 or 1.
        for (std::uint32_t frame = 0; frame < 2; ++frame) {
            const std::uint32_t start = area + frame * c.frame_size;
            EXPECT_EQ(word(start + c.frame_word), frame);
            EXPECT_EQ(word(start + c.state_word), 32u);
            EXPECT_EQ(byte(start + c.data + 1), 0x79);
            EXPECT_EQ(byte(start + c.data + 2), 0xFF) << "no button is pressed";
            EXPECT_EQ(byte(start + c.data + 4), 0x7F);
            // A little-endian halfword: the shift binds tighter than the OR, so this is low byte |
            // (high byte << 8).
            EXPECT_EQ(byte(start + c.six) | byte(start + c.six + 1) << 8, 6);
            EXPECT_EQ(byte(start + c.one), 1);
            if (c.layout == 2) {
                EXPECT_EQ(byte(start + 101), 0x79);
                EXPECT_EQ(byte(start + 104) | byte(start + 105) << 8, 0x0102);
                EXPECT_EQ(word(start + 80), 0x70004u);
            }
        }
    }
}

TEST_F(PadServerTest, DualShockBytesCarryButtonsSticksAndPressures) {
    call(1, 0, area);
    const std::uint32_t data = area + 8;
    // No button pressed: all ones and no pressure, whatever the pressure table holds.
    pad_state.pressure.fill(0x55);
    pad_ports[0].write_state(0);
    EXPECT_EQ(byte(data + 2), 0xFF);
    EXPECT_EQ(byte(data + 3), 0xFF);
    for (int i = 8; i < 20; ++i)
        EXPECT_EQ(byte(data + i), 0) << i;

    struct Case {
        std::uint8_t cross_pressure;
        std::uint8_t expected;
    };
    // A pressed button whose pressure is 0 reports full pressure, 0xFF; a nonzero pressure such as
    // 0x40 passes through unchanged.
    for (const Case c : {Case{0, 0xFF}, Case{0x40, 0x40}}) {
        pad_state = {};
        // Buttons are active low. Clearing bit 14 gives 0xBFFF, stored low byte first: 0xFF at +2
        // and 0xBF at +3.
        pad_state.buttons = static_cast<std::uint16_t>(~0x4000);
        pad_state.pressure[14] = c.cross_pressure;
        pad_state.analog = {1, 2, 3, 4};
        pad_ports[0].write_state(1);
        // write_state(1) fills the second frame, which starts 64 bytes into the area in layout 0;
        // the data begins 8 bytes further on.
        const std::uint32_t d = area + 64 + 8;
        EXPECT_EQ(byte(d + 0), 0);
        EXPECT_EQ(byte(d + 2), 0xFF);
        EXPECT_EQ(byte(d + 3), 0xBF);
        EXPECT_EQ(std::vector<int>({byte(d + 4), byte(d + 5), byte(d + 6), byte(d + 7)}),
                  (std::vector<int>{1, 2, 3, 4}));
        EXPECT_EQ(byte(d + 14), c.expected) << "Cross is the seventh pressure byte";
        EXPECT_EQ(byte(d + 13), 0) << "Circle stays released";
    }

    // Every pressure byte reports its own button: Right, Left, Up, Down, Triangle, Circle, Cross, Square,
    // L1, R1, L2, R2.
    const int bits[12] = {5, 7, 4, 6, 12, 13, 14, 15, 10, 11, 8, 9};
    // The pressure table is indexed by button bit, not by byte position. For i = 6 the bit is 14,
    // so pressure[14] = 0x16 must appear at data + 14 while the other eleven bytes stay 0.
    for (int i = 0; i < 12; ++i) {
        pad_state = {};
        pad_state.buttons = static_cast<std::uint16_t>(~(1u << bits[i]));
        pad_state.pressure[bits[i]] = static_cast<std::uint8_t>(0x10 + i);
        pad_ports[0].write_state(0);
        for (int j = 0; j < 12; ++j)
            EXPECT_EQ(byte(data + 8 + j), i == j ? 0x10 + i : 0) << i << " " << j;
    }
}

TEST_F(PadServerTest, CommandsAnswerInTheirWords) {
    struct Case {
        std::uint32_t command;
        int word;
        std::uint32_t value;
    };
    const Case cases[] = {{8, 5, 1},      {16, 3, 1},         {0x80000105, 3, 1},
                          {18, 3, 0x400}, {0x8000010D, 3, 1}, {0x80000100, 3, 1}};
    for (const Case& c : cases) {
        // The EE fill shows that the server writes all eight words, zeros included, and not just
        // the one that carries the answer.
        std::memset(guest_ram + reply_at, 0xEE, 32);
        call(c.command, 0, area);
        for (int w = 0; w < 8; ++w)
            EXPECT_EQ(reply().words[w], w == c.word ? c.value : 0u) << std::hex << c.command << " word " << w;
    }
}

TEST_F(PadServerTest, CloseStopsUpdatesAndKeepsTheData) {
    call(1, 0, area);
    call(0x8000010D, 0, 0);
    // An area of 0 marks a closed port.
    EXPECT_EQ(pad_ports[0].area, 0u);
    // All bits clear means every button is pressed, so a write that still reached the area would
    // change the FF at +10.
    pad_state.buttons = 0;
    pad_ports[0].write_state(0);
    EXPECT_EQ(byte(area + 10), 0xFF) << "the area keeps its last data";
    EXPECT_EQ(word(area + 40), 32u);
}

TEST_F(PadServerTest, BadPortsAreasAndReplyBuffersAreSkipped) {
    struct Case {
        std::uint32_t port, data_area;
    };
    // Port words above 1 (the word is unsigned) and areas whose 256 bytes leave RAM.
    for (const Case c :
         {Case{2, area}, Case{0xFFFFFFFF, area}, Case{0, ee_ram_size - 255}, Case{1, 0xFFFFFFFF}}) {
        // Refilled for each case, so that the 1 in word 3 must come from this call.
        std::memset(guest_ram + reply_at, 0xEE, 32);
        EXPECT_TRUE(call(1, c.port, c.data_area).empty());
        EXPECT_EQ(reply().words[3], 1u) << "the open still answers";
        EXPECT_EQ(pad_ports[0].area | pad_ports[1].area, 0u);
        EXPECT_EQ(pad_port_opens, 0u);
    }
    // The last 256 bytes of RAM are a valid area.
    call(1, 1, ee_ram_size - 256);
    // The limit is exact: 256 bytes from here end at the end of RAM, while the rejected
    // ee_ram_size - 255 would run one byte past it.
    EXPECT_EQ(pad_ports[1].area, ee_ram_size - 256);
    // A close of port 0xFFFFFFFF closes nothing.
    call(0x8000010D, 0xFFFFFFFF, 0);
    EXPECT_EQ(pad_ports[1].area, ee_ram_size - 256);

    // Replies that are short, at 0 or crossing the end of RAM are not written.
    for (auto [at, size] : {std::pair{reply_at, 31u}, std::pair{ee_ram_size - 31, 32u}}) {
        // Fills 31 bytes because that is all the RAM left at the second address. The first case is
        // one byte short in size, the second has one byte beyond RAM.
        std::memset(guest_ram + at, 0xEE, 31);
        call(18, 0, 0, at, size);
        // A reply to command 18 has 0 in its first word, so a written reply would have cleared
        // this byte.
        EXPECT_EQ(byte(at), 0xEE);
    }
    call(18, 0, 0, 0, 32);
    EXPECT_EQ(word(0), 0u);
}

TEST_F(PadServerTest, UnknownCommandsLogOnceEachAndAnswerZero) {
    std::memset(guest_ram + reply_at, 0xEE, 32);
    EXPECT_EQ(call(0x12, 0, 0), std::vector<std::string>{}) << "18 is known";
    EXPECT_EQ(call(0x80000104, 0, 0), std::vector<std::string>{"io: pad server: unknown method 80000104"});
    // The unknown command still gets its reply written: the EE fill is gone and the word is 0.
    EXPECT_EQ(reply().words[3], 0u);
    EXPECT_EQ(call(0x80000104, 0, 0), std::vector<std::string>{});
    // The log remembers commands one by one, so a different unknown command gets a line of its
    // own.
    EXPECT_EQ(call(7, 0, 0), std::vector<std::string>{"io: pad server: unknown method 00000007"});
}

} // namespace
} // namespace qor
