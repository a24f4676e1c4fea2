/*
 * Checks how MPG uploads are found in an executable's .vutext section and merged into micro memory
 * images. Most tests build a small ELF program in memory from a list of words, run
 * find_mpg_uploads and build_vu_images on it, and compare both results; the last one loads an
 * assembled program instead. An upload is written as the address of its data in the program, the
 * micro memory byte address it goes to and its number of pairs. An image is a micro memory address
 * with the words that end up there after the uploads have been applied in section order.
 */
#include "recomp/translate/vu1/vu1_images.h"

#include "common/error.h"
#include "recomp/tests/test_elf.h"
#include "recomp/translate/vu1/tests/vu_encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace vu = qor::testing::vu;
using qor::MpgUpload;
using qor::VuImage;
using Words = std::vector<std::uint32_t>;

// A multiple of 8, so a word's index in a table row also tells its alignment: even indices lie at
// 0 modulo 8, odd ones at 4.
constexpr std::uint32_t base = 0x00200000;

// A program whose one segment holds the words at addr, with ".vutext" over size bytes of them (all
// of them when size is 0).
qor::ElfImage vutext_program(const Words& words, std::uint32_t addr = base, std::uint32_t size = 0,
                             std::uint32_t extra_memory = 0) {
    // The size may differ from the words given: a smaller one cuts the section short, and a larger
    // one with extra_memory reaches into segment memory that has no file data behind it.
    const std::uint32_t section_size = size ? size : static_cast<std::uint32_t>(words.size() * 4);
    return qor::ElfImage::parse(qor::testing::build_elf(addr, {{addr, words, 5, extra_memory}},
                                                        {{".vutext", 1, 6, addr, section_size}}));
}

// Counts up from first, so each word differs and a shifted or truncated copy shows: 512 words from
// 0x1000 end at 0x11FF.
Words repeated(std::size_t count, std::uint32_t first) {
    Words w;
    for (std::size_t i = 0; i < count; ++i)
        w.push_back(first + static_cast<std::uint32_t>(i));
    return w;
}

Words join(std::initializer_list<Words> parts) {
    Words all;
    for (const Words& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The same section is judged twice, first as the raw list of uploads and then as the merged
// images, so a failure tells which of the two steps went wrong.
struct ImageCase {
    const char* rule;
    Words vutext;
    std::uint32_t section_size; // 0: all the words
    std::vector<MpgUpload> uploads;
    std::vector<VuImage> images;
};

// MPG VIFcodes: 0x4A in bits 30-24, pairs in bits 23-16, the micro address / 8 in bits 15-0.
TEST(VuImages, UploadsAndImages) {
    const std::uint32_t L = vu::lower_nop, U = vu::upper_nop;
    // In 0x4A0207FF the address field 0x7FF means byte 0x3FF8 and the count is 2 pairs. The first
    // pair fills the last 8 bytes of micro memory, the second goes to 0, and the images come out
    // sorted by address. With a section size of 15, three whole words remain, too few for the pair
    // the MPG announces, so nothing is uploaded.
    const ImageCase cases[] = {
        {"no MPG among the VIFcodes: nothing", {0x00000000, 0x01000404, 0x05000000, 0x20000000}, 0, {}, {}},
        {"an MPG at 4 modulo 8 has its data right after it; data words are never VIFcodes",
         {0x00000000, 0x4A010000, 0x4A010000, U},
         0,
         {{base + 8, 0, 1}},
         {{0, {0x4A010000, U}}}},
        {"an MPG at 0 modulo 8 has its data 8 bytes later",
         {0x4A010001, 0x00000000, L, U},
         0,
         {{base + 8, 8, 1}},
         {{8, {L, U}}}},
        {"NUM 0 uploads 256 pairs",
         join({{0x4A000000, 0}, repeated(512, 0x1000)}),
         0,
         {{base + 8, 0, 256}},
         {{0, repeated(512, 0x1000)}}},
        {"the interrupt bit leaves an MPG an MPG",
         {0, 0xCA010002, L, U},
         0,
         {{base + 8, 16, 1}},
         {{16, {L, U}}}},
        {"neighbouring uploads make one image",
         {0, 0x4A010001, 1, 2, 0x4A010000, 0, 3, 4},
         0,
         {{base + 8, 8, 1}, {base + 24, 0, 1}},
         {{0, {3, 4, 1, 2}}}},
        {"a later upload overwrites an earlier one where they overlap",
         {0, 0x4A020000, 1, 2, 3, 4, 0, 0x4A010001, 5, 6},
         0,
         {{base + 8, 0, 2}, {base + 32, 8, 1}},
         {{0, {1, 2, 5, 6}}}},
        {"an upload past the end of micro memory goes on at 0, in an image of its own",
         {0, 0x4A0207FF, 1, 2, 3, 4},
         0,
         {{base + 8, 0x3FF8, 2}},
         {{0, {3, 4}}, {0x3FF8, {1, 2}}}},
        {"an upload running past the section ends the scan quietly",
         {0, 0x4A010000, L, U, 0, 0x4A020001, L, U},
         0,
         {{base + 8, 0, 1}},
         {{0, {L, U}}}},
        {"the section's size is taken in whole words", {0, 0x4A010000, L, U}, 15, {}, {}},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.rule);
        const qor::ElfImage elf = vutext_program(c.vutext, base, c.section_size);
        EXPECT_EQ(qor::find_mpg_uploads(elf), c.uploads);
        // 16384 is the size of micro memory in bytes, the point at which the upload to 0x3FF8
        // wraps.
        EXPECT_EQ(qor::build_vu_images(elf, 16384), c.images);
    }
}

// A section that ends at 2^32 is scanned to its end, and the data address of an MPG in its last word
// does not wrap to 0.
TEST(VuImages, SectionEndingAtTheTopOfTheAddressSpace) {
    // Six words from 0xFFFFFFE8 end exactly at 2^32. The first MPG lies at 0xFFFFFFEC with its
    // data at 0xFFFFFFF0; the second is the last word, and its data would start at 2^32, which is
    // 0 in 32 bits.
    const qor::ElfImage elf = vutext_program({0, 0x4A010000, 1, 2, 0, 0x4A010001}, 0xFFFFFFE8);
    EXPECT_EQ(qor::find_mpg_uploads(elf), (std::vector<MpgUpload>{{0xFFFFFFF0, 0, 1}}));
    EXPECT_EQ(qor::build_vu_images(elf, 16384), (std::vector<VuImage>{{0, {1, 2}}}));
}

TEST(VuImages, Failures) {
    struct Case {
        const char* rule;
        qor::ElfImage elf;
        std::string error;
    };
    // A section of 4 bytes is reported just like a missing one. In the last row two words are
    // backed by the file and the section claims four, so the read fails at the third word, base +
    // 8.
    const Case cases[] = {
        {"no section", qor::ElfImage::parse(qor::testing::build_elf(base, {{base, {0, 0x4A010000, 1, 2}}})),
         "the executable has no .vutext section"},
        {"a section of 4 bytes", vutext_program({0x4A000000, 0}, base, 4),
         "the executable has no .vutext section"},
        {"words beyond the segment's file part", vutext_program({0, 0x01000404}, base, 16, 8),
         "ELF: address range 00200008+4 is not initialised data of the program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // The inner catch compares the message and throws again, because EXPECT_THROW has to see
        // the exception leave the statement. A call that throws nothing fails here too.
        EXPECT_THROW(
            try { qor::find_mpg_uploads(c.elf); } catch (const qor::Error& e) {
                EXPECT_EQ(std::string(e.what()), c.error);
                throw;
            },
            qor::Error);
        EXPECT_THROW(qor::build_vu_images(c.elf, 16384), qor::Error);
    }
}

// The cross assembler's program: .vutext of VIF packets written as .word lines.
TEST(VuImages, AssembledProgram) {
    const qor::ElfImage elf = qor::load_elf(QOR_VU1_ELF);
    const qor::ElfSection* vutext = elf.find_section(".vutext");
    // Fatal, since the pointer is dereferenced next.
    ASSERT_NE(vutext, nullptr);
    // Expected data addresses are relative to the section, so the program may be linked elsewhere
    // without changing the test.
    const std::uint32_t a = vutext->addr;
    EXPECT_EQ(qor::find_mpg_uploads(elf), (std::vector<MpgUpload>{{a + 8, 0, 2}, {a + 0x20, 0x18, 1}}));
    // The first upload fills bytes 0x00 to 0x0F and the second starts at 0x18. The gap of one pair
    // between them keeps them apart as two images.
    EXPECT_EQ(qor::build_vu_images(elf, 16384),
              (std::vector<VuImage>{{0, {0x8000033C, 0x000002FF, 0x8000033C, 0x400002FF}},
                                    {0x18, {0x81E1133C, 0x000002FF}}}));
}

} // namespace
