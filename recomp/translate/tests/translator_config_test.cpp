/*
 * Checks that the translator's configuration, the VU constants and the VU layout are filled from
 * the right words of a context layout. A synthetic layout whose word i holds 1000 + i goes through
 * the make functions, so the value found in a field names the word it was copied from. The package
 * layout is then checked at a few fixed numbers, and default-constructed objects against their
 * initial values. The table of member pointers drives both the copy test and the default test, so
 * a new offset needs a row there.
 */
#include "recomp/translate/translator_config.h"

#include <gtest/gtest.h>

namespace {

using Offset = std::uint32_t qor::TranslatorConfig::*;

// Each offset of the configuration and the layout word it comes from.
struct OffsetSource {
    Offset field;
    // Index into the layout words, not a byte offset.
    std::size_t word;
    const char* name;
};

// The rows need not be in word order. sa comes from word 32, since words 27 to 31 feed the
// VuLayout and the VU constants start at word 33.
const OffsetSource offset_sources[] = {
    {&qor::TranslatorConfig::pc, 0, "pc"},
    {&qor::TranslatorConfig::gpr_base, 1, "gpr_base"},
    {&qor::TranslatorConfig::gpr_stride, 2, "gpr_stride"},
    {&qor::TranslatorConfig::hi, 3, "hi"},
    {&qor::TranslatorConfig::lo, 4, "lo"},
    {&qor::TranslatorConfig::hi1, 5, "hi1"},
    {&qor::TranslatorConfig::lo1, 6, "lo1"},
    {&qor::TranslatorConfig::fpr_base, 7, "fpr_base"},
    {&qor::TranslatorConfig::fcr31, 8, "fcr31"},
    {&qor::TranslatorConfig::fpu_acc, 9, "fpu_acc"},
    {&qor::TranslatorConfig::sa, 32, "sa"},
    {&qor::TranslatorConfig::vf_base, 10, "vf_base"},
    {&qor::TranslatorConfig::budget, 11, "budget"},
    {&qor::TranslatorConfig::exit_word, 12, "exit_word"},
    {&qor::TranslatorConfig::vu_acc, 13, "vu_acc"},
    {&qor::TranslatorConfig::vi_base, 14, "vi_base"},
    {&qor::TranslatorConfig::q, 15, "q"},
    {&qor::TranslatorConfig::i, 16, "i"},
    {&qor::TranslatorConfig::r, 17, "r"},
    {&qor::TranslatorConfig::clip_flag, 18, "clip_flag"},
    {&qor::TranslatorConfig::mac_flag, 19, "mac_flag"},
    {&qor::TranslatorConfig::q_divide_flag, 20, "q_divide_flag"},
    {&qor::TranslatorConfig::vu_scratch, 21, "vu_scratch"},
    {&qor::TranslatorConfig::mac_ring, 22, "mac_ring"},
    {&qor::TranslatorConfig::status_ring, 23, "status_ring"},
    {&qor::TranslatorConfig::clip_ring, 24, "clip_ring"},
    {&qor::TranslatorConfig::ring_counter, 25, "ring_counter"},
    {&qor::TranslatorConfig::q_pipeline, 26, "q_pipeline"},
};

// Every word different, so a field copied from the wrong word shows.
qor::ContextLayout distinct_layout() {
    qor::LayoutWords words{};
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = 1000 + static_cast<std::uint32_t>(i);
    return qor::layout_from_words(words);
}

TEST(TranslatorConfig, OffsetsComeFromTheirLayoutWords) {
    // Fixes the number of rows, so a row added or dropped by accident stops the build.
    static_assert(std::size(offset_sources) == 28);
    const qor::TranslatorConfig config = qor::make_translator_config(distinct_layout());
    for (const OffsetSource& s : offset_sources)
        EXPECT_EQ(config.*s.field, 1000 + s.word) << s.name;
    // The layout does not decide these: both switches must be off after the conversion, and a
    // caller turns them on.
    EXPECT_FALSE(config.system_ops);
    EXPECT_FALSE(config.trace_entries);
    EXPECT_EQ(config.dispatcher, "qor_dispatch");
}

TEST(TranslatorConfig, PackageLayout) {
    // Literal offsets, because comparing with package_layout's own fields would not notice that
    // the layout moved. A deliberate change of the layout has to change these numbers too.
    const qor::TranslatorConfig config = qor::make_translator_config(qor::package_layout);
    EXPECT_EQ(config.sa, 1756u);
    EXPECT_EQ(config.vf_base, 832u);
    EXPECT_EQ(config.q_pipeline, 1468u);
}

TEST(TranslatorConfig, NewlyMadeHoldsOnlyTheStride) {
    const qor::TranslatorConfig config;
    // The stride starts at 16, the bytes of one 128-bit register; the other offsets start at 0 and
    // mean nothing until make_translator_config fills them.
    for (const OffsetSource& s : offset_sources)
        EXPECT_EQ(config.*s.field, s.field == &qor::TranslatorConfig::gpr_stride ? 16u : 0u) << s.name;
    EXPECT_EQ(config.dispatcher, "qor_dispatch");
}

TEST(VuConstants, ComeFromTheirLayoutWords) {
    const qor::VuConstants k = qor::make_vu_constants(distinct_layout());
    // Listed in layout word order, so index i stands for word 33 + i: mem_size must be 1033, and
    // stop_e at index 7 must be 1040.
    const std::uint32_t constants[] = {k.mem_size,   k.addr_mask,      k.xtop_code, k.xgkick_code,
                                       k.xitop_code, k.stop_d,         k.stop_t,    k.stop_e,
                                       k.budget_bit, k.no_next_address};
    for (std::size_t i = 0; i < std::size(constants); ++i)
        EXPECT_EQ(constants[i], 1033 + i);
    EXPECT_EQ(qor::make_vu_constants(qor::package_layout).stop_e, 10u);
}

TEST(VuConstants, NewlyMade) {
    const qor::VuConstants k;
    const std::uint32_t constants[] = {k.mem_size,   k.addr_mask,      k.xtop_code, k.xgkick_code,
                                       k.xitop_code, k.stop_d,         k.stop_t,    k.stop_e,
                                       k.budget_bit, k.no_next_address};
    // The defaults are not the package's values: stop_e is 0 here but 10 after make_vu_constants
    // with the package layout. Code that needs the stop values has to go through that function.
    // The address mask is the memory size less one, 0x4000 - 1 = 0x3FFF.
    const std::uint32_t expected[] = {0x4000, 0x3FFF, 0x8400, 0x8410, 0x8420, 0, 0, 0, 128, 1};
    for (std::size_t i = 0; i < std::size(constants); ++i)
        EXPECT_EQ(constants[i], expected[i]) << i;
}

TEST(VuLayout, ComesFromLayoutWords27To31) {
    const qor::VuLayout v = qor::make_vu_layout(distinct_layout());
    // In word order again, not the order of use: unused takes word 27 and must be 1027, xgkick
    // takes word 31 and must be 1031.
    const std::uint32_t words[] = {v.unused, v.pending_writes, v.branch_vi, v.branch_value, v.xgkick};
    for (std::size_t i = 0; i < std::size(words); ++i)
        EXPECT_EQ(words[i], 1027 + i) << i;
    const qor::VuLayout fresh;
    EXPECT_EQ(fresh.xgkick + fresh.pending_writes + fresh.unused + fresh.branch_vi + fresh.branch_value, 0u);
}

} // namespace
