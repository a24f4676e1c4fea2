/*
 * Guards the binary layout shared with the runtime: the package layout must hash to a pinned
 * number, changing a byte must change the hash, and chosen fields must stay at fixed word
 * positions.
 */
#include "common/abi/context_layout.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

// The runtime keeps its own copy of the layout; a library is accepted only when both hashes agree,
// so this value may never change by accident.
constexpr std::uint64_t pinned_package_hash = 0x5AFF41247E0DA3C8;

TEST(ContextLayout, PackageLayoutHashIsPinned) {
    EXPECT_EQ(qor::layout_hash(qor::package_layout), pinned_package_hash);
    EXPECT_EQ(qor::layout_hash(qor::package_layout), qor::layout_hash(qor::package_layout));
}

TEST(ContextLayout, EveryByteChangesTheHash) {
    const qor::LayoutWords words = qor::layout_words(qor::package_layout);
    for (std::size_t byte = 0; byte < qor::context_layout_words * 4; ++byte) {
        for (std::uint32_t change : {0x01u, 0x80u, 0xFFu}) {
            qor::LayoutWords changed = words;
            // Byte 6 with change 0x80 flips bit 23 of word 1: 6 / 4 = 1, and the shift is 8 * 2 =
            // 16. A nonzero xor always alters the word.
            changed[byte / 4] ^= change << (8 * (byte % 4));
            EXPECT_NE(qor::layout_hash(qor::layout_from_words(changed)), pinned_package_hash)
                << "byte " << byte << " changed by " << change;
        }
    }
}

TEST(ContextLayout, WordsSitWhereTheirNumbersSay) {
    struct Case {
        std::size_t offset;
        std::size_t word;
    };
    // A field added or dropped ahead of one of these moves it: sa, word 32, must stay at byte 32 *
    // 4 = 128.
    const Case cases[] = {
        {offsetof(qor::ContextLayout, pc), 0},           {offsetof(qor::ContextLayout, fpu_acc), 9},
        {offsetof(qor::ContextLayout, vf_base), 10},     {offsetof(qor::ContextLayout, q_pipeline), 26},
        {offsetof(qor::ContextLayout, vu_unused), 27},   {offsetof(qor::ContextLayout, sa), 32},
        {offsetof(qor::ContextLayout, vu_mem_size), 33}, {offsetof(qor::ContextLayout, no_next_address), 42},
        {offsetof(qor::ContextLayout, ram_size), 43},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.offset, c.word * 4) << "word " << c.word;
    EXPECT_EQ(qor::package_layout.sa, 1756u);
    EXPECT_EQ(qor::package_layout.ram_size, 0x2000000u);
}

} // namespace
