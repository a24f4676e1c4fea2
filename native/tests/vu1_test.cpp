// VU1 microprogram runs on hand-made images of a code library: which image and function a start
// address finds, the image comparison after uploads, stop codes, the call limit, the line for
// microcode without a translation, and the TOP and ITOP a microprogram reads under VIF1's double buffer.
#include "native/base/guest_memory.h"
#include "native/base/log.h"
#include "native/core/dispatch.h"
#include "native/hw/ee_callbacks.h"
#include "native/hw/gif.h"
#include "native/hw/vif1.h"
#include "native/hw/vu1.h"
#include "native/hw/vu_memory.h"
#include "native/tests/fixture_run.h"
#include "native/tests/output_lines.h"
#include "native/tests/recording_gs.h"
#include "native/tests/runtime_state.h"
#include "native/tests/vif_streams.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace qor;
using namespace qor::testing;

// Data-memory bytes the test functions count their calls in and store TOP and ITOP at.
constexpr std::uint32_t count_a = 0x200, count_a_entry = 0x204, count_b = 0x210, count_b_second = 0x214,
                        count_b_entry = 0x218, count_b_loop = 0x21C, count_c = 0x220;
constexpr std::uint32_t stop_e = 10, stop_t = 9, budget_out = 0x80;

std::vector<std::uint32_t> words_of(std::uint32_t first, std::uint32_t count) {
    std::vector<std::uint32_t> w;
    for (std::uint32_t i = 0; i < count; ++i)
        w.push_back(first + i * 0x01010101u);
    return w;
}

// A: three block starts that read TOP and ITOP, and an entry. B: stop codes and the call limit.
// C: another microprogram at A's place. D: words that would run past micro memory's end.
TestPackage vu_package() {
    TestPackage p;
    p.vu_images = {
        {0,
         words_of(0xA0000000, 8),
         {{.address = 0x00,
           .count_at = count_a,
           .top_to = 0x100,
           .itop_to = 0x104,
           .next_pc = 0x18,
           .stop = stop_e},
          {.address = 0x08, .top_to = 0x110, .itop_to = 0x114, .stop = stop_e},
          {.address = 0x10, .top_to = 0x120, .itop_to = 0x124, .stop = stop_e}},
         {{.address = 0x18, .count_at = count_a_entry, .stop = stop_e}}},
        {0x100,
         words_of(0xB0000000, 16),
         {{.address = 0x100, .count_at = count_b, .next_pc = 0x108, .stop = budget_out},
          {.address = 0x108, .count_at = count_b_second, .next_pc = 0x110, .stop = 0},
          {.address = 0x120, .count_at = count_b_loop, .next_pc = 0x120, .stop = 0},
          {.address = 0x128, .kick = 0x30, .kick_after_top = true, .stop = stop_e}},
         {{.address = 0x110, .count_at = count_b_entry, .next_pc = 0x118, .stop = stop_t | budget_out}}},
        {0, words_of(0xC0000000, 4), {{.address = 0x00, .count_at = count_c, .stop = stop_e}}, {}},
        {0x3FF8, words_of(0xD0000000, 4), {{.address = 0x3FF8, .stop = stop_e}}, {}},
    };
    return p;
}

const QorCodeTable* table = nullptr;

class Vu1 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!table)
            table = load_test_package(vu_package(), fresh_folder("vu1") / "qorcode.so");
    }
    static void TearDownTestSuite() { use_code_table(nullptr); }
    void SetUp() override {
        reset_log_state();
        use_code_table(table);
        reset_devices();
    }
    void send(const ByteStream& s) {
        ::testing::internal::CaptureStdout();
        vif1_process(s.data);
        log += ::testing::internal::GetCapturedStdout();
    }
    void run(std::uint32_t address) {
        ::testing::internal::CaptureStdout();
        vu1_run(address);
        log += ::testing::internal::GetCapturedStdout();
    }
    // The MPG that uploads an image's words to its load address.
    static ByteStream upload(std::size_t image) {
        const QorVuImageTable& i = table->vu_images[image];
        ByteStream s;
        s.code(vif_mpg, i.word_count / 2, i.load_address / 8);
        for (std::uint32_t k = 0; k < i.word_count; ++k)
            s.word(i.words[k]);
        return s;
    }
    static std::uint32_t data_word(std::uint32_t byte) {
        std::uint32_t w;
        std::memcpy(&w, vu1_data + byte, 4);
        return w;
    }
    std::string log;
};

TEST_F(Vu1, TheLibrarysImagesComeWithItsCodeTable) {
    ASSERT_EQ(table->vu_image_count, 4u);
    EXPECT_EQ(vu1_image_match, (std::vector<std::int32_t>{0, 0, 0, 0}));
    use_code_table(nullptr);
    EXPECT_TRUE(vu1_image_match.empty());
    run(0);
    EXPECT_EQ(vif1_stats.vu1_untranslated_runs, 1u);
}

TEST_F(Vu1, AStartFindsItsBlockStartOrEntryInTheImageMicroMemoryHolds) {
    send(upload(0));
    send(ByteStream().code(vif_mscal, 0, 0));
    EXPECT_EQ(data_word(count_a), 1u);
    EXPECT_EQ(vu1_state.pc, 0x18u);
    EXPECT_EQ(vu1_state.exit_request, 0u);
    // MSCNT goes on where the run stopped: the further entry.
    send(ByteStream().code(vif_mscnt));
    EXPECT_EQ(data_word(count_a_entry), 1u);
    EXPECT_EQ(vif1_stats.microprogram_starts, 2u);
    EXPECT_EQ(vif1_stats.vu1_runs, 2u);
    EXPECT_EQ(vif1_stats.vu1_translated_calls, 2u);
    EXPECT_GT(vif1_stats.vu1_ticks, 0u);
    EXPECT_EQ(log, "");
}

TEST_F(Vu1, AfterAnUploadAStaleImageIsNeverCalled) {
    send(upload(0));
    run(0);
    EXPECT_EQ(data_word(count_a), 1u);
    // Compared once per upload: micro memory changed behind VIF1's back is not looked at again.
    std::memcpy(vu1_micro, table->vu_images[2].words, 16);
    run(0);
    EXPECT_EQ(data_word(count_a), 2u);
    EXPECT_EQ(vu1_image_match, (std::vector<std::int32_t>{1, 0, 0, 0}));
    // An upload of C at A's place: A differs now, C is called.
    send(upload(2));
    EXPECT_EQ(vu1_image_match, (std::vector<std::int32_t>{0, 0, 0, 0}));
    run(0);
    run(0);
    EXPECT_EQ(data_word(count_a), 2u);
    EXPECT_EQ(data_word(count_c), 2u);
    EXPECT_EQ(vu1_image_match, (std::vector<std::int32_t>{-1, 0, 1, 0}));
}

TEST_F(Vu1, StopCodesEndARunButABudgetThatRanOutGoesOn) {
    send(upload(1));
    // 0x100 ran out of budget, 0x108 did not stop, the entry 0x110 stopped at a T bit.
    run(0x100);
    EXPECT_EQ(data_word(count_b), 1u);
    EXPECT_EQ(data_word(count_b_second), 1u);
    EXPECT_EQ(data_word(count_b_entry), 1u);
    EXPECT_EQ(vif1_stats.vu1_runs, 1u);
    EXPECT_EQ(vif1_stats.vu1_translated_calls, 3u);
    EXPECT_EQ(vu1_state.pc, 0x118u);
    EXPECT_EQ(vu1_state.exit_request, 0u);
    // Only bits 0-13 of the start address count.
    run(0xC000 | 0x108);
    EXPECT_EQ(data_word(count_b_second), 2u);
}

TEST_F(Vu1, AMicroprogramThatNeverStopsIsCutAfter200000Calls) {
    send(upload(1));
    run(0x120);
    EXPECT_EQ(data_word(count_b_loop), vu1_call_limit);
    EXPECT_EQ(vif1_stats.vu1_translated_calls, vu1_call_limit);
    EXPECT_EQ(log, "");
}

TEST_F(Vu1, StartsWithoutTranslatedCodeLogTheFirstTenTimes) {
    send(upload(1));
    struct Case {
        const char* rule;
        std::uint32_t address;
    } cases[] = {
        {"inside an image, neither a block start nor an entry", 0x104},
        {"past every image", 0x2000},
        {"an image whose words run past micro memory's end", 0x3FF8},
        {"an image that micro memory does not hold", 0x08},
    };
    for (const Case& c : cases) {
        log.clear();
        run(c.address);
        EXPECT_EQ(log, fmt::format(
                           "vu1: no translated microcode at {:04X} (microprogram not among the executable's "
                           "images)\n",
                           c.address))
            << c.rule;
    }
    EXPECT_EQ(vu1_image_match[3], -1);
    for (int i = 0; i < 8; ++i)
        run(0x104);
    EXPECT_EQ(lines_of(log).size(), 7u);
    EXPECT_EQ(vif1_stats.vu1_untranslated_runs, 12u);
    EXPECT_EQ(vif1_stats.vu1_translated_calls, 0u);
}

TEST_F(Vu1, MicroprogramsReadTopAndItopOfTheDoubleBuffer) {
    send(upload(0));
    send(ByteStream().code(vif_base, 0, 0).code(vif_offset, 0, 0x200).code(vif_itop, 0, 0x123));
    const std::uint32_t tops_after[] = {0x200, 0, 0x200};
    for (std::uint32_t k = 0; k < 3; ++k) {
        send(ByteStream().code(vif_mscal, 0, k));
        EXPECT_EQ(vif1_registers.tops, tops_after[k]) << "start " << k;
    }
    EXPECT_EQ(data_word(0x100), 0u);
    EXPECT_EQ(data_word(0x110), 0x200u);
    EXPECT_EQ(data_word(0x120), 0u);
    EXPECT_EQ(data_word(0x104), 0x123u);
    EXPECT_EQ(data_word(0x124), 0x123u);
    // Codes other than XTOP and XITOP read 0.
    EXPECT_EQ(vu1_callbacks.vu1_read_vif_reg(&vu1_state, 0x8410), 0);
}

TEST_F(Vu1, AMicroprogramKicksAPacketAtTop) {
    RecordingGs gs;
    send(upload(1));
    send(ByteStream().code(vif_base, 0, 0x40).code(vif_offset, 0, 0x100));
    send(ByteStream().code(vif_mscal, 0, 0)); // TOP 0x40 for the run at 0: untranslated, TOPS 0x140
    ByteStream packet;
    packet.tag({.nloop = 1, .eop = true, .nreg = 1, .regs = 0xE}).a_d(0x3F, 0x77);
    send(ByteStream().code(vif_unpack | 0xC, 2, 0x8030).bytes(packet.data)); // at TOPS + 0x30
    send(ByteStream().code(vif_mscal, 0, 0x128 / 8));
    EXPECT_EQ(gs.take_calls(), "reg 3F = 77\n");
    EXPECT_EQ(gif_stats.xgkicks, 1u);
}

} // namespace

namespace {

constexpr std::uint32_t vif1_chcr = 0x10009000;
constexpr std::uint32_t chain_at = 0x00100000;

// A chain of one cnt tag with the stream (padded to quadwords) and an end tag, in guest RAM.
void put_chain(ByteStream stream) {
    stream.align(16);
    const std::uint64_t cnt = (stream.data.size() / 16) | std::uint64_t{1} << 28;
    const std::uint64_t end = std::uint64_t{7} << 28;
    std::memcpy(guest_ram + chain_at, &cnt, 8);
    std::memcpy(guest_ram + chain_at + 16, stream.data.data(), stream.data.size());
    std::memcpy(guest_ram + chain_at + 16 + stream.data.size(), &end, 8);
}

TEST_F(Vu1, AVif1ChainUploadsUnpacksRunsAndSendsPacketsInOrder) {
    if (!guest_ram)
        allocate_guest_memory();
    RecordingGs gs;
    ByteStream kicked;
    kicked.tag({.nloop = 1, .eop = true, .nreg = 1, .regs = 0xE}).a_d(0x3F, 0x77);
    ByteStream direct_first, direct_last;
    direct_first.tag({.nloop = 1, .eop = true, .nreg = 1, .regs = 0xE}).a_d(0x40, 1);
    direct_last.tag({.nloop = 1, .eop = true, .nreg = 1, .regs = 0xE}).a_d(0x41, 2);
    put_chain(upload(1)
                  .code(vif_base, 0, 0x40)
                  .code(vif_offset, 0, 0x100)
                  .code(vif_direct, 0, 2)
                  .bytes(direct_first.data)
                  .code(vif_unpack | 0xC, 2, 0x8030) // the packet at TOPS + 0x30
                  .bytes(kicked.data)
                  .code(vif_mscal, 0, 0x128 / 8) // kicks at TOP + 0x30
                  .code(vif_nop)
                  .code(vif_nop)
                  .code(vif_directhl, 0, 2)
                  .bytes(direct_last.data));
    hw_write(nullptr, vif1_chcr + 0x30, chain_at, 4);
    hw_write(nullptr, vif1_chcr, 0x100 | 1 << 2 | 1, 4);
    EXPECT_EQ(gs.take_calls(), "reg 40 = 1\nreg 3F = 77\nreg 41 = 2\n");
    EXPECT_EQ(vif1_stats.microprogram_starts, 1u);
    EXPECT_EQ(vif1_stats.vu1_translated_calls, 1u);
    EXPECT_EQ(gif_stats.xgkicks, 1u);
    EXPECT_EQ(vif1_pending_bytes(), 0u);
    EXPECT_EQ(dmac_stat & 2, 2u);
}

} // namespace
