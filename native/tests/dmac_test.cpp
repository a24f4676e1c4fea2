// The DMA controller: chains, tags and data laid out in guest RAM and the scratchpad, started through
// the register map as the game starts them, and the bytes the channel's consumer was handed compared
// with the quadwords the chain names.
#include "native/base/guest_memory.h"
#include "native/base/log.h"
#include "native/hw/dmac.h"
#include "native/hw/ee_callbacks.h"
#include "native/tests/fixture_run.h"
#include "native/tests/output_lines.h"
#include "native/tests/recording_gs.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace qor;

// Lays out DMA tags and data in guest memory, starts a channel by writing its control register,
// and compares the bytes handed over with bytes collected independently from the same memory. A
// test case runs in a fixed order: SetUp refills memory and clears the recorded state, put_tags
// writes the chain, the address registers are set, and the start write runs the transfer before it
// returns. The hook note() keeps what arrived, and expected() builds what should have arrived.
// Further tests cover the read-back from the GS, the completion records and the log lines.
constexpr std::uint32_t chcr = 0x1000A000; // GIF
constexpr std::uint32_t madr = chcr + 0x10;
constexpr std::uint32_t qwc = chcr + 0x20;
constexpr std::uint32_t tadr = chcr + 0x30;
// Bit 8 starts the channel and bit 0 is the direction, set for memory to device.
constexpr std::uint32_t start_normal = 0x100 | 1;
// The shift binds tighter than the OR, so this is 0x105: the mode field at bit 2 holds 1, a source
// chain.
constexpr std::uint32_t start_chain = 0x100 | 1 << 2 | 1;
constexpr std::uint32_t tte = 1 << 6;
constexpr std::uint32_t tie = 1 << 7;
constexpr std::uint32_t scratchpad_bit = 0x80000000;

std::vector<std::uint8_t> consumed;
std::vector<std::uint32_t> consumed_channels;
// The bytes are replaced on each call while the channels pile up. A channel list of exactly one
// entry therefore proves that the whole transfer came in a single hand-over.
void note(std::uint32_t channel, std::span<const std::uint8_t> data) {
    consumed.assign(data.begin(), data.end());
    consumed_channels.push_back(channel);
}

// The order is the encoding: put_tags shifts these values, 0 to 7, into the tag's ID field, so
// they must not be rearranged.
enum Id : std::uint32_t { refe, cnt, next, ref, refs, call, ret, end };

struct Tag {
    std::uint32_t at; // DMA address: bit 31 the scratchpad
    Id id;
    std::uint32_t qwc;
    std::uint32_t addr = 0;
    bool irq = false;
};

// Where the bytes the consumer should get come from: count quadwords of RAM or the scratchpad, or the
// upper half of a tag (count 0), repeated.
struct Piece {
    std::uint32_t at;
    std::uint32_t count;
    std::uint32_t repeat = 1;
};
Piece tag_half(std::uint32_t at) {
    return {at, 0};
}

// Each area is masked to its own size, so mirrors and overlong addresses fold back. The pointer
// does not wrap by itself: a run that crosses an end has to be written as separate pieces.
std::uint8_t* host_byte(std::uint32_t at) {
    return at & scratchpad_bit ? scratchpad + (at & 0x3FFF) : guest_ram + (at & guest_address_mask);
}

class Dmac : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Guest memory is shared by the whole process, so it is allocated only when no earlier
        // suite has done so.
        if (!guest_ram)
            allocate_guest_memory();
    }
    void SetUp() override {
        // Every byte tells where it lies, so a quadword from the wrong place shows.
        for (std::uint32_t i = 0; i < ee_ram_size; i += 4) {
            // The multiplier is odd, so no two words of RAM are equal: offset 0 holds 1 and offset
            // 4 holds 0x78DDE6C5.
            const std::uint32_t word = i * 0x9E3779B1u + 1;
            std::memcpy(guest_ram + i, &word, 4);
        }
        // Mixing in the higher bits of the offset makes neighbouring 256-byte blocks differ: byte
        // 0 is 0xA5 and byte 0x100 is 0xA4.
        for (std::uint32_t i = 0; i < 0x4000; ++i)
            scratchpad[i] = static_cast<std::uint8_t>(0xA5 ^ i ^ i >> 8);
        qor::testing::reset_log_state();
        qor::testing::reset_devices();
        consumed.clear();
        consumed_channels.clear();
        qor::testing::watch_dma(note);
    }
    // Unhooks note() so that transfers in later tests do not write into these vectors.
    void TearDown() override { qor::testing::watch_dma(nullptr); }

    static void put_tags(std::span<const Tag> tags) {
        for (const Tag& t : tags) {
            // The count sits in the low bits, the ID at bit 28, IRQ at bit 31 and the address in
            // the upper word. A cnt tag of one quadword with IRQ set has the low word 0x90000001.
            const std::uint64_t word =
                t.qwc | std::uint64_t{t.id} << 28 | std::uint64_t{t.irq} << 31 | std::uint64_t{t.addr} << 32;
            std::memcpy(host_byte(t.at), &word, 8);
            // The upper half carries the tag's own address, so a half sent from the wrong tag or
            // in the wrong order shows in the comparison.
            const std::uint64_t upper = 0x7A90000000000000ull | t.at;
            std::memcpy(host_byte(t.at) + 8, &upper, 8);
        }
    }
    // Reads memory as it stands, so it must run after put_tags when a piece is a tag's upper half
    // or overlaps a tag.
    static std::vector<std::uint8_t> expected(std::span<const Piece> pieces) {
        std::vector<std::uint8_t> bytes;
        for (const Piece& p : pieces)
            for (std::uint32_t r = 0; r < p.repeat; ++r) {
                // A count of 0 means the second 8 bytes of a tag; otherwise a piece is 16 bytes
                // per quadword.
                const std::uint8_t* from = host_byte(p.at) + (p.count == 0 ? 8 : 0);
                bytes.insert(bytes.end(), from, from + (p.count == 0 ? 8 : 16 * p.count));
            }
        return bytes;
    }
    // Starts the GIF channel through the map with the log captured; returns the DMA controller's lines
    // (the GIF's own lines on the tags it finds in the data are left out).
    static std::string start(std::uint32_t value) {
        ::testing::internal::CaptureStdout();
        hw_write(nullptr, chcr, value, 4);
        std::string dma_lines;
        for (const std::string& line : qor::testing::lines_of(::testing::internal::GetCapturedStdout()))
            if (!line.starts_with("gif: "))
                dma_lines += line + "\n";
        return dma_lines;
    }
    // The GIF parses whatever the chains carry; nothing of it reaches the GS.
    qor::testing::NullGs null_gs;
};

// Expected once per case, after the chain's own lines, because SetUp resets the log state that
// would otherwise suppress it.
constexpr const char* first_transfer = "hw: first DMA transfer on channel 2 (data not consumed yet)\n";

struct Chain {
    const char* rule;
    std::uint32_t chcr_bits; // added to a chain start
    std::uint32_t tadr;
    std::vector<Tag> tags;
    std::vector<Piece> pieces;
    // Lines expected before the first-transfer line; empty when the chain should run without
    // comment.
    std::string log;
};

TEST_F(Dmac, SourceChainsHandTheirTagsDataToTheConsumer) {
    // In the second chain, the call at 0x3000 saves 0x3020, the address after its data, and the
    // call at 0x4000 saves 0x4010. The ret at 0x5000 goes back to 0x4010, the ret there to 0x3020,
    // and the refe at 0x3040 ends the chain. In the last one a round takes 1,048,560 bytes; 64
    // rounds give 67,107,840, just 1,024 short of 64 MiB, so round 65 is refused.
    const Chain chains[] = {
        {"cnt(2), cnt(0), end(1): 2 + 0 + 1 quadwords, the end's from right after it",
         0,
         0x1000,
         {{0x1000, cnt, 2}, {0x1030, cnt, 0}, {0x1040, end, 1}},
         {{0x1010, 2}, {0x1050, 1}},
         ""},
        {"every tag ID, call and ret two deep",
         0,
         0x2000,
         {{0x2000, ref, 1, 0x9000},
          {0x2010, refs, 2, 0x9100},
          {0x2020, next, 1, 0x3000},
          {0x3000, call, 1, 0x4000},
          {0x4000, call, 0, 0x5000},
          {0x5000, ret, 1},
          {0x4010, ret, 0},
          {0x3020, cnt, 1},
          {0x3040, refe, 1, 0x9200},
          {0x3050, end, 1}}, // never read
         {{0x9000, 1}, {0x9100, 2}, {0x2030, 1}, {0x3010, 1}, {0x5010, 1}, {0x3030, 1}, {0x9200, 1}},
         ""},
        {"a third call with the stack full stops after its data; nothing is popped",
         0,
         0x2000,
         {{0x2000, call, 1, 0x3000}, {0x3000, call, 1, 0x4000}, {0x4000, call, 1, 0x5000}},
         {{0x2010, 1}, {0x3010, 1}, {0x4010, 1}},
         "hw: DMA CALL with the address stack full: chain stopped\n"},
        {"ret as the first tag ends the chain",
         0,
         0x2000,
         {{0x2000, ret, 2}},
         {{0x2010, 2}},
         "hw: DMA RET with the address stack empty: chain ends\n"},
        {"with TIE a tag with IRQ set ends the chain after its own data",
         tie,
         0x2000,
         {{0x2000, cnt, 1}, {0x2020, cnt, 1, 0, true}, {0x2040, end, 1}},
         {{0x2010, 1}, {0x2030, 1}},
         ""},
        {"without TIE the IRQ bit changes nothing",
         0,
         0x2000,
         {{0x2000, cnt, 1, 0, true}, {0x2020, end, 1}},
         {{0x2010, 1}, {0x2030, 1}},
         ""},
        {"with TTE each tag's upper half goes before its data",
         tte,
         0x2000,
         {{0x2000, cnt, 1}, {0x2020, ref, 1, 0x9000}, {0x2030, end, 0}},
         {tag_half(0x2000), {0x2010, 1}, tag_half(0x2020), {0x9000, 1}, tag_half(0x2030)},
         ""},
        {"interleave mode runs as a source chain", 2 << 2, 0x2000, {{0x2000, end, 1}}, {{0x2010, 1}}, ""},
        {"tags and data in the scratchpad",
         0,
         scratchpad_bit | 0x100,
         {{scratchpad_bit | 0x100, cnt, 1},
          {scratchpad_bit | 0x120, next, 0, scratchpad_bit | 0x200},
          {scratchpad_bit | 0x200, refe, 1, 0x9000}},
         {{scratchpad_bit | 0x110, 1}, {0x9000, 1}},
         ""},
        {"a tag outside memory stops the chain; what was gathered is consumed",
         0,
         0x2000,
         {{0x2000, next, 1, 0x01FFFFF8}},
         {{0x2010, 1}},
         "hw: DMA tag address 01FFFFF8 outside memory: chain stopped\n"},
        {"data across the end of RAM takes RAM offset 0 for what does not fit",
         0,
         0x2000,
         {{0x2000, refe, 3, 0x01FFFFF0}},
         {{0x01FFFFF0, 1}, {0, 1}, {0, 1}},
         ""},
        {"data across the end of the scratchpad wraps to its start",
         0,
         0x2000,
         {{0x2000, refe, 2, scratchpad_bit | 0x3FF0}},
         {{scratchpad_bit | 0x3FF0, 1}, {scratchpad_bit, 1}},
         ""},
        {"a chain without end stops after 100000 tags, without a line",
         0,
         0x2000,
         {{0x2000, next, 1, 0x2000}},
         {{0x2010, 1, 100000}},
         ""},
        {"a chain over 64 MiB ends before the tag that would cross it",
         0,
         0x2000,
         {{0x2000, next, 0xFFFF, 0x2000}},
         {{0x2010, 0xFFFF, 64}},
         "hw: DMA chain on channel 2 over 64 MiB: chain stopped\n"},
    };
    for (const Chain& c : chains) {
        // GoogleTest calls SetUp once per test, not per table row. Without this call, tags,
        // registers and log-once state would leak from one case into the next.
        SetUp();
        put_tags(c.tags);
        // Set directly in the register store; only the start goes through hw_write.
        hw_registers[tadr] = c.tadr;
        const std::vector<std::uint8_t> want = expected(c.pieces);
        EXPECT_EQ(start(start_chain | c.chcr_bits), c.log + first_transfer) << c.rule;
        EXPECT_EQ(consumed_channels, std::vector<std::uint32_t>{2}) << c.rule;
        EXPECT_EQ(consumed.size(), want.size()) << c.rule;
        // Compared as a plain bool, since EXPECT_EQ would print the contents of the vectors on
        // failure, and these can reach nearly 64 MiB.
        EXPECT_TRUE(consumed == want) << c.rule;
    }
}

TEST_F(Dmac, NormalTransfersTakeQwcQuadwordsFromMadr) {
    struct Case {
        const char* rule;
        // Example: from 0x01FFFFE0 two quadwords fit below the end of RAM at 0x02000000, and the
        // third comes from offset 0.
        std::uint32_t madr, qwc;
        std::vector<Piece> pieces;
    } cases[] = {
        {"a run in RAM", 0x00100000, 3, {{0x00100000, 3}}},
        {"a run in the scratchpad", scratchpad_bit | 0x40, 2, {{scratchpad_bit | 0x40, 2}}},
        {"QWC 0 takes nothing", 0x00100000, 0, {}},
        {"only the low 16 bits of QWC count", 0x00100000, 0x10001, {{0x00100000, 1}}},
        {"across the end of RAM", 0x01FFFFE0, 3, {{0x01FFFFE0, 2}, {0, 1}}},
        {"a mirror of RAM", 0x20100000, 1, {{0x00100000, 1}}},
        {"the longest is never cut", 0x00100000, 0xFFFF, {{0x00100000, 0xFFFF}}},
    };
    for (const Case& c : cases) {
        SetUp();
        hw_registers[madr] = c.madr;
        hw_registers[qwc] = c.qwc;
        start(start_normal);
        const std::vector<std::uint8_t> want = expected(c.pieces);
        EXPECT_EQ(consumed.size(), want.size()) << c.rule;
        EXPECT_TRUE(consumed == want) << c.rule;
    }
}

TEST_F(Dmac, EveryChannelStartsAndCompletesAndOnlyChannelOneReadsBack) {
    // There is no reset between channels, so status bits and completions add up: ten channels
    // leave bits 0 to 9 set, 0x3FF.
    for (std::uint32_t channel = 0; channel < dma_channel_count; ++channel) {
        hw_registers[dma_chcr_addresses[channel] + 0x10] = 0x00100000;
        hw_registers[dma_chcr_addresses[channel] + 0x20] = 1;
        hw_write(nullptr, dma_chcr_addresses[channel], 0x101, 4); // DIR set: to the device
    }
    EXPECT_EQ(consumed_channels, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(dmac_stat, 0x3FFu);
    // An assertion, because the loop below indexes ten entries. They must be queued in the order
    // the channels were started.
    ASSERT_EQ(dma_completions.size(), 10u);
    for (std::int32_t channel = 0; channel < 10; ++channel)
        EXPECT_EQ(dma_completions[static_cast<std::size_t>(channel)].channel, channel);
}

TEST_F(Dmac, ChannelOneFromTheGsTakesTheReadBackWhereItFitsWhole) {
    struct Case {
        const char* rule;
        std::uint32_t madr, qwc;
        std::string calls;
        std::size_t taken; // bytes of the queued 40 taken
    } cases[] = {
        {"into RAM, the rest zero-filled", 0x00100000, 3, "read-back 48 bytes\n", 40},
        {"into the scratchpad", scratchpad_bit | 0x3FE0, 2, "read-back 32 bytes\n", 32},
        {"of 0 bytes", 0x00100000, 0, "read-back 0 bytes\n", 0},
        {"RAM that does not fit takes nothing", 0x01FFFFF0, 2, "", 0},
        {"a scratchpad run that does not fit takes nothing", scratchpad_bit | 0x3FF0, 2, "", 0},
    };
    // The device queues 40 bytes, 0xC0 to 0xE7. A 48-byte transfer takes them all and zero-fills
    // bytes 40 to 47; a 32-byte one leaves 8 queued.
    for (const Case& c : cases) {
        SetUp();
        qor::testing::RecordingGs gs;
        for (std::uint8_t i = 0; i < 40; ++i)
            gs.read_back.push_back(static_cast<std::uint8_t>(0xC0 + i));
        hw_registers[0x10009010] = c.madr;
        hw_registers[0x10009020] = c.qwc;
        const std::vector<std::uint8_t> before(host_byte(c.madr), host_byte(c.madr) + 16 * c.qwc);
        ::testing::internal::CaptureStdout();
        hw_write(nullptr, 0x10009000, 0x100, 4); // DIR clear
        // The line is expected in every case, even where the target does not fit and nothing is
        // taken; it gives the requested size, not the bytes delivered.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  fmt::format("hw: GS local-to-host transfer read by DMA ({} bytes to {:08X})\n"
                              "hw: first DMA transfer on channel 1 (data not consumed yet)\n",
                              16 * c.qwc, c.madr))
            << c.rule;
        EXPECT_EQ(gs.take_calls(), c.calls) << c.rule;
        // Data coming from the GS must not pass through the consumer hook.
        EXPECT_TRUE(consumed_channels.empty()) << c.rule;
        EXPECT_EQ(gs.read_back.size(), 40 - c.taken) << c.rule;
        for (std::uint32_t i = 0; i < 16 * c.qwc; ++i) {
            // With no read-back call, memory must be unchanged; otherwise the queued bytes come
            // first and zeros follow.
            const std::uint8_t want = c.calls.empty() ? before[i] : i < c.taken ? 0xC0 + i : 0;
            ASSERT_EQ(host_byte(c.madr)[i], want) << c.rule << " byte " << i;
        }
        // Bit 1 is channel 1. The transfer completes even when nothing was moved, so a program
        // waiting for it is not left hanging.
        EXPECT_EQ(dmac_stat, 0b10u) << c.rule;
        EXPECT_EQ(dma_completions.size(), 1u) << c.rule;
    }
}

TEST_F(Dmac, EachLineOnceARun) {
    struct Case {
        const char* rule;
        std::vector<Tag> tags;
        // Picks the channel: the GIF rows start a chain, while the row with channel 1's register
        // starts a transfer from the GS. In the rows below, chcr means the file's constant, not
        // this member.
        std::uint32_t chcr;
        std::string line;
    } cases[] = {
        {"ret with the stack empty",
         {{0x2000, ret, 0}},
         chcr,
         "hw: DMA RET with the address stack empty: chain ends\n"},
        {"call with the stack full",
         {{0x2000, call, 0, 0x2000}},
         chcr,
         "hw: DMA CALL with the address stack full: chain stopped\n"},
        {"a tag outside memory",
         {{0x2000, next, 0, 0x02000000}},
         chcr,
         "hw: DMA tag address 02000000 outside memory: chain stopped\n"},
        {"the read-back",
         {},
         0x10009000,
         "hw: GS local-to-host transfer read by DMA (0 bytes to 00000000)\n"},
    };
    for (const Case& c : cases) {
        SetUp();
        put_tags(c.tags);
        hw_registers[c.chcr + 0x30] = 0x2000;
        // The second start follows without a reset, so the line must not come again. The
        // self-calling tag fills the two-entry stack on its first two visits and fails on the
        // third.
        for (int run = 0; run < 2; ++run) {
            ::testing::internal::CaptureStdout();
            hw_write(nullptr, c.chcr, c.chcr == chcr ? start_chain : 0x100, 4);
            const std::string log = ::testing::internal::GetCapturedStdout();
            // Only the first line is compared, as the first-transfer line may follow it. When the
            // log is empty, find gives npos, adding 1 wraps to 0, and the result is an empty
            // string, as the second run expects.
            EXPECT_EQ(log.substr(0, log.find('\n') + 1), run == 0 ? c.line : "") << c.rule;
        }
    }
}

} // namespace
