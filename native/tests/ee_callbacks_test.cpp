#include "native/hw/ee_callbacks.h"

#include "native/base/clock.h"
#include "native/base/guest_context.h"
#include "native/base/guest_memory.h"
#include "native/base/log.h"
#include "native/core/cop0.h"
#include "native/core/dispatch.h"
#include "native/core/interrupts.h"
#include "native/tests/recording_gs.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <span>

namespace {

using namespace qor;

class Callbacks : public ::testing::Test {
protected:
    void SetUp() override {
        qor::testing::reset_log_state();
        hw_registers.clear();
        stored_registers_full = false;
        traced_functions = {};
        cop0_status = 0x70030C13;
        reset_context(context);
    }
    void TearDown() override { cop0_status = 0x70030C13; }
    GuestContext context;
};

TEST_F(Callbacks, UnmodelledRegistersKeepTheirLastValue) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(hw_read(&context, 0x1000F130, 4), 0u); // never written
    hw_write(&context, 0x1000F130, 0xFFFFFFFF12345678, 8);
    EXPECT_EQ(hw_read(&context, 0xB000F130, 4), 0x12345678u); // the low word, by masked address
    hw_write(&context, 0x1000F130, 7, 4);
    EXPECT_EQ(hw_read(&context, 0x1000F130, 2), 7u);
    EXPECT_EQ(hw_read(&context, 0x1FC00100, 4), 0u); // boot ROM and above: 0, no line
    hw_write(&context, 0x1FC00100, 5, 4);
    EXPECT_EQ(hw_read(&context, 0xBFC00100, 4), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "hw: read of 1000F130 (size 4) - not implemented, the stored value returned\n"
              "hw: write of 1000F130 = 12345678 (size 8) - not implemented, stored\n"
              "hw: write of 1FC00100 = 00000005 (size 4) - not implemented, stored\n");
}

TEST_F(Callbacks, StoredAddressesAreBoundedWithOneLine) {
    // From 0x12002000 up no device row claims an address over the whole loop.
    constexpr std::uint32_t unclaimed = 0x12002000;
    ::testing::internal::CaptureStdout();
    for (std::uint32_t i = 0; i <= stored_register_limit + 10; ++i)
        hw_write(&context, unclaimed + 4 * i, i + 1, 4);
    hw_write(&context, unclaimed, 99, 4);      // a known address still takes writes
    hw_write(&context, 0x1000F590, 0x1234, 4); // D_ENABLEW's row still stores
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(hw_registers.size(), stored_register_limit + 1);
    EXPECT_EQ(hw_read(&context, unclaimed, 4), 99u);
    EXPECT_EQ(hw_read(&context, unclaimed + 4 * stored_register_limit, 4), 0u); // dropped
    EXPECT_EQ(hw_read(&context, 0x1000F520, 4), 0x1234u);
    const std::string full =
        "hw: more than 4096 different hardware addresses written; writes to further ones "
        "are dropped\n";
    const std::size_t at = out.find(full);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(out.find(full, at + 1), std::string::npos) << "said once";
}

// Encodings of the COP0 words, as the assembler writes them.
constexpr std::uint32_t mfc0(unsigned rt, unsigned rd) {
    return 0x40000000 | rt << 16 | rd << 11;
}
constexpr std::uint32_t mtc0(unsigned rt, unsigned rd) {
    return 0x40800000 | rt << 16 | rd << 11;
}

TEST_F(Callbacks, Cop0TransfersAndInterruptEnable) {
    context.gpr[8].lo = 0xFFFFFFFF80001234; // t0
    cop0_op(&context, mtc0(8, 14));         // EPC: kept in the context
    EXPECT_EQ(context.cop0[14], 0x80001234u);
    cop0_op(&context, mfc0(9, 14));
    EXPECT_EQ(context.gpr[9].lo, 0xFFFFFFFF80001234u); // sign-extended
    cop0_op(&context, mfc0(9, 15));
    EXPECT_EQ(context.gpr[9].lo, 0x2E20u);
    cop0_op(&context, mfc0(0, 15)); // r0 stays 0
    EXPECT_EQ(context.gpr[0].lo, 0u);

    cop0_op(&context, 0x42000039); // di
    EXPECT_EQ(cop0_status, 0x70030C13u & ~0x10000u);
    cop0_op(&context, 0x42000038); // ei
    EXPECT_EQ(cop0_status, 0x70030C13u);
    context.gpr[8].lo = 0x401;
    cop0_op(&context, mtc0(8, 12)); // Status is one word for every context
    GuestContext other;
    reset_context(other);
    cop0_op(&other, mfc0(2, 12));
    EXPECT_EQ(other.gpr[2].lo, 0x401u);
    EXPECT_EQ(context.cop0[12], 0u);
}

TEST_F(Callbacks, CountFollowsTheClock) {
    cop0_op(&context, mfc0(2, 9));
    cop0_op(&context, mfc0(3, 9));
    const auto first = static_cast<std::uint32_t>(context.gpr[2].lo);
    const auto second = static_cast<std::uint32_t>(context.gpr[3].lo);
    EXPECT_LE(second - first, 294912000u / 100); // equal or a little later, within 10 ms
}

TEST_F(Callbacks, OtherCop0WordsAreLoggedOnceAndIgnored) {
    ::testing::internal::CaptureStdout();
    const GuestContext before = context;
    cop0_op(&context, 0x42000018); // eret
    cop0_op(&context, 0x42000018);
    cop0_op(&context, 0x42000002); // tlbwi
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "cop0: instruction 42000018 is not emulated; ignored\n"
              "cop0: instruction 42000002 is not emulated; ignored\n");
    EXPECT_EQ(context.pc, before.pc);
    EXPECT_EQ(cop0_status, 0x70030C13u);
}

TEST_F(Callbacks, TracedFunctionStartsAreCountedInFirstReportOrder) {
    for (std::uint32_t start : {0x00100200u, 0x00100100u, 0x00100200u, 0x00100300u, 0x00100200u})
        cop0_op(&context, start);
    EXPECT_EQ(traced_functions.order, (std::vector<std::uint32_t>{0x00100200, 0x00100100, 0x00100300}));
    EXPECT_EQ(traced_functions.counts[0x00100200], 3u);
    EXPECT_EQ(traced_functions.counts[0x00100100], 1u);
}

namespace register_map {

using qor::testing::RecordingGs;

// The tests' view of a transfer: the channel and bytes each consumer was handed.
std::vector<std::pair<std::uint32_t, std::size_t>> transfers;
void note_transfer(std::uint32_t channel, std::span<const std::uint8_t> data) {
    transfers.emplace_back(channel, data.size());
}

class RegisterMap : public ::testing::Test {
protected:
    void SetUp() override {
        qor::testing::reset_log_state();
        qor::testing::reset_devices();
        reset_context(context);
        if (!guest_ram)
            allocate_guest_memory();
        transfers.clear();
        qor::testing::watch_dma(note_transfer);
        qor::testing::use_clock({[]() -> std::int64_t { return 1'000'000'000; }, nullptr});
        refresh_count = 3;
    }
    void TearDown() override {
        qor::testing::watch_dma(nullptr);
        qor::testing::use_clock({});
        refresh_count = 0;
    }
    GuestContext context;
    RecordingGs gs;
};

// One guest access: 'r' reads and expects the value, 'w' writes it; then the GS calls and the log lines
// it caused.
struct Access {
    char kind;
    std::uint32_t address;
    std::uint64_t value;
    std::uint32_t size;
    const char* gs_calls;
    const char* log;
};

// The count every timer reads one second into the clock.
constexpr std::uint64_t count_at_one_second = 9765 * 16 & 0xFFFF;

TEST_F(RegisterMap, EveryAddressIsServedByItsDeviceInTheMapsOrder) {
    // The GIF's channel reads 0x100 zero quadwords at 00100100, where an earlier test of the process may
    // have left a program.
    std::memset(guest_ram + 0x00100100, 0, 0x100 * 16);
    vif1_mark = 0x1234;
    intc_stat = 0b1101;
    dmac_stat = 0b101;
    gs.privileged[0x12001000] = 0x1B4000;
    const Access accesses[] = {
        // boot ROM and above read 0; a store there is a plain logged one
        {'r', 0xBFC00100, 0, 4, "", ""},
        {'w', 0x1FC00100, 5, 4, "", "hw: write of 1FC00100 = 00000005 (size 4) - not implemented, stored\n"},
        {'r', 0x1FC00100, 0, 4, "", ""},
        // VU memories: at most 8 bytes, little-endian; the gaps are plain storage
        {'w', 0x11000000, 0x1122334455667788, 16, "", ""},
        {'r', 0x11000004, 0x11223344, 4, "", ""},
        {'r', 0x11000000, 0x1122334455667788, 16, "", ""},
        {'r', 0x11000008, 0, 8, "", ""},
        {'w', 0x1100C002, 0xABCD, 2, "", ""},
        {'r', 0x1100C000, 0xABCD0000, 4, "", ""},
        {'r', 0x11008000, 0, 8, "", ""}, // VU1 micro memory is its own
        {'r', 0x11001000, 0, 4, "",
         "hw: read of 11001000 (size 4) - not implemented, the stored value returned\n"},
        {'r', 0x11005000, 0, 4, "",
         "hw: read of 11005000 (size 4) - not implemented, the stored value returned\n"},
        // an access never leaves its VU memory: bytes past the end read 0 and are not written
        {'w', 0x11000FFC, 0xAABBCCDD11223344, 8, "", ""},
        {'r', 0x11000FFC, 0x11223344, 8, "", ""},
        {'w', 0x11004FFC, 0xAABBCCDD11223344, 8, "", ""},
        {'r', 0x11004FFC, 0x11223344, 8, "", ""},
        {'w', 0x1100BFFE, 0xAABBCCDD11223344, 8, "", ""},
        {'r', 0x1100BFFE, 0x3344, 8, "", ""},
        {'r', 0x1100C000, 0xABCD0000, 4, "", ""}, // the next memory kept its bytes
        {'w', 0x1100FFFF, 0xAABBCCDD11223344, 8, "", ""},
        {'r', 0x1100FFFF, 0x44, 16, "", ""},
        // status words
        {'w', 0x10003020, 7, 4, "", "hw: write of 10003020 = 00000007 (size 4) - not implemented, stored\n"},
        {'r', 0x10003020, 0, 4, "", ""}, // GIF_STAT
        {'r', 0x10003800, 0, 4, "", ""}, // VIF0_STAT
        {'r', 0x10003C00, 0, 4, "", ""}, // VIF1_STAT
        {'r', 0x10003C30, 0x1234, 4, "", ""},
        {'r', 0x1000F230, 0x60000, 4, "", ""}, // the SIF flag word
        // D_STAT: a 1 in the low half clears a status bit, in the high half toggles a mask bit
        {'w', 0x1000E010, 0x00010001, 4, "", ""},
        {'r', 0x1000E010, 0x00010004, 4, "", ""},
        {'w', 0xB000E010, 0x00010000, 4, "", ""},
        {'r', 0x1000E010, 0x00000004, 4, "", ""},
        // INTC_STAT clears by writing 1, INTC_MASK toggles
        {'w', 0x1000F000, 0b0101, 4, "", ""},
        {'r', 0x1000F000, 0b1000, 4, "", ""},
        {'w', 0x1000F010, 0b11, 4, "", ""},
        {'w', 0x1000F010, 0b01, 4, "", ""},
        {'r', 0x1000F010, 0b10, 4, "", ""},
        // D_ENABLER reads what D_ENABLEW was given (0 before); D_ENABLEW is a silent store
        {'r', 0x1000F520, 0, 4, "", ""},
        {'w', 0x1000F590, 0x1201, 4, "", ""},
        {'r', 0x1000F520, 0x1201, 4, "", ""},
        {'r', 0x1000F590, 0x1201, 4, "",
         "hw: read of 1000F590 (size 4) - not implemented, the stored value returned\n"},
        {'w', 0x1000F200, 1, 4, "", ""},
        {'w', 0x1000F220, 1, 4, "", ""},
        {'w', 0x1000F240, 1, 4, "", ""},
        {'w', 0x1000F260, 1, 4, "", ""},
        // the GS's CSR, IMR and SIGLBLID are the GS's alone; CSR sees the refresh count's parity
        {'r', 0x12001000, 0x1B4000, 4, "read 12001000 field 1\n", ""},
        {'w', 0x12001010, 0xFF00, 8, "write 12001010 = FF00 (8)\n", ""},
        {'r', 0x12001010, 0xFF00, 8, "read 12001010 field 1\n", ""},
        {'w', 0x12001080, 0x55, 2, "write 12001080 = 55 (4)\n", ""},
        {'w', 0x12001000, 0x2, 16, "write 12001000 = 2 (8)\n", ""},
        // the other privileged registers reach the GS and are readable back through the map
        {'w', 0x12000000, 0x66, 8, "write 12000000 = 66 (8)\n", ""},
        {'r', 0x12000000, 0x66, 8, "",
         "hw: read of 12000000 (size 8) - not implemented, the stored value returned\n"},
        {'w', 0x12001014, 0x7, 4, "write 12001014 = 7 (4)\n", ""},
        {'w', 0x12001100, 0x9, 4, "", ""}, // beyond the privileged registers: a silent store
        // timers: every COUNT reads the one count; the other registers read what was stored
        {'r', 0x10000000, count_at_one_second, 4, "", ""},
        {'r', 0x10000800, count_at_one_second, 4, "", ""},
        {'r', 0x10001800, count_at_one_second, 2, "", ""},
        {'w', 0x10000010, 0x83, 4, "", ""},
        {'r', 0x10000010, 0x83, 4, "", ""},
        {'w', 0x10000000, 0x5, 4, "", ""},
        {'r', 0x10000000, count_at_one_second, 4, "", ""},
        // channel registers keep their values; only CHCR (a low byte of 0) reads without STR
        {'w', 0x1000A010, 0x00100100, 4, "", ""},
        {'r', 0x1000A010, 0x00100100, 4, "", ""},
        {'w', 0x1000A020, 0x100, 4, "", ""},
        {'r', 0x1000A020, 0x100, 4, "", ""},
        // the GIF reads zero RAM as tags of no loops and logs the first six
        {'w', 0x1000A000, 0x101, 4, "",
         "gif: path 3 tag nloop=0 eop=0 flg=0 nreg=16 regs=0000000000000000\n"
         "gif: path 3 tag nloop=0 eop=0 flg=0 nreg=16 regs=0000000000000000\n"
         "gif: path 3 tag nloop=0 eop=0 flg=0 nreg=16 regs=0000000000000000\n"
         "gif: path 3 tag nloop=0 eop=0 flg=0 nreg=16 regs=0000000000000000\n"
         "gif: path 3 tag nloop=0 eop=0 flg=0 nreg=16 regs=0000000000000000\n"
         "gif: path 3 tag nloop=0 eop=0 flg=0 nreg=16 regs=0000000000000000\n"
         "hw: first DMA transfer on channel 2 (data not consumed yet)\n"},
        {'r', 0x1000A000, 0x1, 4, "", ""},
        {'w', 0x1000A000, 0x101, 4, "", ""}, // the line once
        {'w', 0x1000A000, 0x1, 4, "", ""},   // without STR only stored
        {'r', 0x1000A000, 0x1, 4, "", ""},
        {'w', 0x1000C100, 0x101, 4, "", ""}, // no channel starts there
        {'r', 0x1000C100, 0x1, 4, "", ""},
        {'w', 0x1000E020, 0x3, 4, "", ""}, // D_PCR and the rest of the DMA block: silent stores
        {'r', 0x1000E020, 0x3, 4, "",
         "hw: read of 1000E020 (size 4) - not implemented, the stored value returned\n"},
        // everything else: plain storage, one line per address and direction
        {'r', 0x1000F130, 0, 4, "",
         "hw: read of 1000F130 (size 4) - not implemented, the stored value returned\n"},
        {'w', 0x1000F130, 0xFFFFFFFF12345678, 8, "",
         "hw: write of 1000F130 = 12345678 (size 8) - not implemented, stored\n"},
        {'r', 0xB000F130, 0x12345678, 4, "", ""},
        {'w', 0x1000F130, 7, 4, "", ""},
        {'r', 0x1000F130, 7, 2, "", ""},
    };
    for (const Access& a : accesses) {
        const std::string row = fmt::format("{} {:08X} {:X} ({})", a.kind, a.address, a.value, a.size);
        ::testing::internal::CaptureStdout();
        std::uint64_t read = a.value;
        if (a.kind == 'w')
            hw_write(&context, a.address, a.value, a.size);
        else
            read = hw_read(&context, a.address, a.size);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), a.log) << row;
        EXPECT_EQ(read, a.value) << row;
        EXPECT_EQ(gs.take_calls(), a.gs_calls) << row;
    }
    EXPECT_FALSE(hw_registers.contains(0x12001010)) << "IMR is the GS's, not the map's";
    // Two started transfers on channel 2, each with D_STAT bit 2 and one completion.
    EXPECT_EQ(transfers, (std::vector<std::pair<std::uint32_t, std::size_t>>{{2, 0x1000}, {2, 0x1000}}));
    ASSERT_EQ(dma_completions.size(), 2u);
    EXPECT_EQ(dma_completions[0].channel, 2);
    EXPECT_EQ(dma_completions[1].reserved, 0);
}

// The clock's time for a number of timer steps at the host counter's frequency, rounded up.
std::int64_t now = 0;

TEST_F(RegisterMap, TimerCountsSixteenStepsAtTheTimersRateAndWraps) {
    qor::testing::use_clock({[] { return now; }, nullptr});
    const std::int64_t f = clock_frequency;
    auto at_step = [f](std::int64_t step) { return (step * f + 9764) / 9765; };
    struct Case {
        std::int64_t time;
        std::uint32_t count;
    } cases[] = {
        {0, 0},
        {at_step(1) - 1, 0},
        {at_step(1), 16},
        {at_step(2), 32},
        {f, 9765 * 16 % 65536},
        {at_step(4095), 65520},
        {at_step(4096), 0}, // the wrap at 65536
        {at_step(4097), 16},
        // 40 days: time x 9765 no longer fits 64 bits, the count is still exact
        {40 * 86400 * f, 49152},
        {40 * 86400 * f + at_step(1), 49168},
    };
    for (const Case& c : cases) {
        now = c.time;
        EXPECT_EQ(hw_read(&context, 0x10000000, 4), c.count) << c.time;
        EXPECT_EQ(hw_read(&context, 0x10001000, 4), c.count) << c.time; // all four read the same
    }
}

} // namespace register_map

} // namespace
