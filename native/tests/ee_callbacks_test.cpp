#include "native/hw/ee_callbacks.h"

#include "native/core/dispatch.h"
#include "native/core/guest_context.h"
#include "native/core/interrupts.h"
#include "native/core/log.h"

#include <gtest/gtest.h>

namespace {

using namespace qor;

class Callbacks : public ::testing::Test {
protected:
    void SetUp() override {
        qor::testing::reset_log_state();
        hw_registers.clear();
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
    ::testing::internal::CaptureStdout();
    for (std::uint32_t i = 0; i <= stored_register_limit + 10; ++i)
        hw_write(&context, 0x10000000 + 4 * i, i + 1, 4);
    hw_write(&context, 0x10000000, 99, 4); // a known address still takes writes
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(hw_registers.size(), stored_register_limit);
    EXPECT_EQ(hw_read(&context, 0x10000000, 4), 99u);
    EXPECT_EQ(hw_read(&context, 0x10000000 + 4 * stored_register_limit, 4), 0u); // dropped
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

} // namespace
