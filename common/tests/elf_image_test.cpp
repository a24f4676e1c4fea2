/*
 * Tests the ELF reader in two ways: against a tiny program assembled byte by byte, and against
 * what readelf and nm report for real test programs. base_elf builds the valid image, parse_base
 * lets a test alter it before parsing, and the tables of cases pair an alteration with the
 * expected message or result. The offsets, sizes and addresses of the hand-made image depend on
 * one another, so a change to its layout reaches many expected values further down.
 */
#include "common/elf_image.h"

#include "common/error.h"
#include "common/files.h"
#include "common/tests/test_support.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <functional>
#include <map>
#include <regex>

namespace {

using qor::testing::error_of;

using qor::ElfImage;

// Writes the low size bytes of value in little-endian order. The size may be at most 4, as a shift
// by 32 would be undefined. at() throws when a position is past the end, so a wrong offset in a
// test cannot write outside the buffer.
void put(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value, unsigned size) {
    for (unsigned i = 0; i < size; ++i)
        bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

// A small program laid out by hand: two program headers (a loadable one over code and the
// register-information record, and a register-information header), five sections (null, .text,
// .bss, .reginfo, .shstrtab).
constexpr std::size_t ph_at = 52, code_at = 116, reginfo_at = 132, names_at = 156, sh_at = 188;
// The parts follow one another: 52 + 2 * 32 = 116 for the code, + 16 = 132, + 24 = 156 for the
// names, + 31 = 187, rounded up to 188 for the section table. The total is 188 + 200 = 388, which
// one expected message quotes.
constexpr std::size_t file_size = sh_at + 5 * 40;
constexpr char names[] = "\0.text\0.bss\0.reginfo\0.shstrtab"; // 31 bytes with the final zero
// The third word doubles as a recognisable global pointer value in a later case.
constexpr std::uint32_t code_words[] = {0x27BDFFE0, 0x8FBF0010, 0x03E00008, 0x27BD0020};

// Position in the file of a field of program header i: ph(1, 8) = 52 + 32 + 8 = 92, the virtual
// address of the second header.
std::size_t ph(unsigned i, std::size_t field) {
    return ph_at + 32 * i + field;
}
// The same for section header i: sh(4, 20) = 188 + 160 + 20 = 368, the size of the name table.
std::size_t sh(unsigned i, std::size_t field) {
    return sh_at + 40 * i + field;
}

// Starts from zeros, so a field that is not put below, such as the physical addresses, reads as 0.
std::vector<std::uint8_t> base_elf() {
    std::vector<std::uint8_t> b(file_size, 0);
    // The literal is split after \x7F because E is a hexadecimal digit and would otherwise become
    // part of the escape.
    std::memcpy(b.data(),
                "\x7F"
                "ELF\x01\x01\x01",
                7);
    put(b, 16, 2, 2);
    put(b, 18, 8, 2);
    put(b, 20, 1, 4);
    // The entry is the second instruction, so it cannot be mistaken for the start of the image at
    // 0x00100000.
    put(b, 24, 0x00100004, 4);
    put(b, 28, ph_at, 4);
    put(b, 32, sh_at, 4);
    put(b, 40, 52, 2);
    // Entry size and count of the program headers; the next two lines do the same for the
    // sections, and the last one names section 4 as the name table.
    put(b, 42, 32, 2);
    put(b, 44, 2, 2);
    put(b, 46, 40, 2);
    put(b, 48, 5, 2);
    put(b, 50, 4, 2);
    // Columns: type, file offset, virtual address, size in the file, size in memory, flags. The
    // first segment holds 40 file bytes, 16 of code and 24 of register information, and grows to
    // 0x80 in memory.
    const std::uint32_t segments[2][6] = {
        {1, code_at, 0x00100000, 40, 0x80, 5},
        {0x70000000, reginfo_at, 0x00100010, 24, 24, 4},
    };
    for (unsigned i = 0; i < 2; ++i)
        for (unsigned f = 0; f < 6; ++f)
            put(b, ph(i, std::array<std::size_t, 6>{0, 4, 8, 16, 20, 24}[f]), segments[i][f], 4);
    for (unsigned i = 0; i < 4; ++i)
        put(b, code_at + 4 * i, code_words[i], 4);
    put(b, reginfo_at + 20, 0x00108000, 4); // the global pointer
    std::memcpy(b.data() + names_at, names, sizeof names);
    // Columns: offset of the name in names, type, flags, address, file offset, size. They are the
    // first six words of a section header, so 4 * f finds them. .bss starts where the file bytes
    // end, 0x00100028, and its 0x58 bytes reach the end of memory at 0x00100080.
    const std::uint32_t sections[5][6] = {
        {0, 0, 0, 0, 0, 0},
        {1, 1, 6, 0x00100000, code_at, 16},
        {7, 8, 3, 0x00100028, names_at, 0x58},
        {12, 0x70000006, 2, 0x00100010, reginfo_at, 24},
        {21, 3, 0, 0, names_at, sizeof names},
    };
    for (unsigned i = 0; i < 5; ++i)
        for (unsigned f = 0; f < 6; ++f)
            put(b, sh(i, 4 * f), sections[i][f], 4);
    return b;
}

// Every call builds a fresh image, so one case's damage does not reach the next. The change may
// resize the bytes as well as patch them.
ElfImage parse_base(const std::function<void(std::vector<std::uint8_t>&)>& change = {}) {
    std::vector<std::uint8_t> b = base_elf();
    if (change)
        change(b);
    return ElfImage::parse(std::move(b));
}

TEST(ElfImage, ParsesTheHandMadeProgram) {
    const ElfImage image = parse_base();
    EXPECT_EQ(image.bytes.size(), file_size);
    EXPECT_EQ(image.entry, 0x00100004u);
    EXPECT_EQ(image.gp, 0x00108000u);
    EXPECT_EQ(image.image_start, 0x00100000u);
    // The end comes from the size in memory, 0x80, and not from the 40 bytes in the file.
    EXPECT_EQ(image.image_end, 0x00100080u);
    // Headers that are not loadable are kept in the list too, although they do not count towards
    // the image range.
    ASSERT_EQ(image.segments.size(), 2u);
    EXPECT_EQ(image.segments[1].type, 0x70000000u);
    EXPECT_EQ(image.segments[1].vaddr, 0x00100010u);
    ASSERT_EQ(image.sections.size(), 5u);
    const char* expected_names[] = {"", ".text", ".bss", ".reginfo", ".shstrtab"};
    for (unsigned i = 0; i < 5; ++i)
        EXPECT_EQ(image.sections[i].name, expected_names[i]);
    EXPECT_EQ(image.sections[2].type, 8u);
    EXPECT_EQ(image.sections[2].flags, 3u);
    EXPECT_EQ(image.sections[2].size, 0x58u);
    // The result points into the image's own section list, so it is compared by address.
    EXPECT_EQ(image.find_section(".reginfo"), &image.sections[3]);
    // A prefix of a name is no match.
    EXPECT_EQ(image.find_section(".tex"), nullptr);
    EXPECT_EQ(image.find_section(""), &image.sections[0]);
}

// Each change of the header or its tables that the reader refuses, with its message.
TEST(ElfImage, RefusesBrokenHeadersWithTheirMessages) {
    using Bytes = std::vector<std::uint8_t>;
    // Each case starts from the valid image and breaks as little as it can, so that the intended
    // check is the one that answers. Many miss by a single byte: a program table at 388 - 63 = 325
    // needs 64 bytes and ends at 389. Those near 2^32 catch sums done in 32 bits: a segment at 116
    // with size 0xFFFFFFF0 would wrap to an end of 100 and seem to fit.
    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
        std::string message;
    } cases[] = {
        {"51 bytes", [](Bytes& b) { b.resize(51); },
         "ELF: the file is only 51 bytes, smaller than an ELF header"},
        {"empty file", [](Bytes& b) { b.clear(); },
         "ELF: the file is only 0 bytes, smaller than an ELF header"},
        {"magic", [](Bytes& b) { b[3] = 'G'; }, "ELF: the magic number is missing"},
        {"class", [](Bytes& b) { b[4] = 2; }, "ELF: not a 32-bit file (class 2)"},
        {"data encoding", [](Bytes& b) { b[5] = 2; }, "ELF: not little-endian (data encoding 2)"},
        {"machine", [](Bytes& b) { put(b, 18, 0x3E, 2); }, "ELF: machine type 62 is not MIPS (8)"},
        {"program entry size", [](Bytes& b) { put(b, 42, 31, 2); },
         "ELF: program header entries are 31 bytes, expected at least 32"},
        {"program table offset", [](Bytes& b) { put(b, 28, file_size + 1, 4); },
         "ELF: the program header table lies outside the file"},
        {"program table end", [](Bytes& b) { put(b, 28, file_size - 63, 4); },
         "ELF: the program header table lies outside the file"},
        {"program count near 2^16", [](Bytes& b) { put(b, 44, 0xFFFF, 2); },
         "ELF: the program header table lies outside the file"},
        {"segment past the end", [](Bytes& b) { put(b, ph(0, 4), file_size - 39, 4); },
         "ELF: segment 0 lies outside the file"},
        {"segment offset near 2^32", [](Bytes& b) { put(b, ph(0, 4), 0xFFFFFFF0, 4); },
         "ELF: segment 0 lies outside the file"},
        {"segment size near 2^32", [](Bytes& b) { put(b, ph(0, 16), 0xFFFFFFF0, 4); },
         "ELF: segment 0 lies outside the file"},
        {"file part larger than memory", [](Bytes& b) { put(b, ph(0, 20), 39, 4); },
         "ELF: segment 0 is larger in the file than in memory"},
        {"wrapping segment", [](Bytes& b) { put(b, ph(0, 8), 0xFFFFFF81, 4); },
         "ELF: segment 0 wraps the address space"},
        {"second segment checked once loadable",
         [](Bytes& b) {
             // Becoming loadable is what brings in the size check: 24 bytes in the file no longer
             // fit the 23 in memory set next.
             put(b, ph(1, 0), 1, 4);
             put(b, ph(1, 20), 23, 4);
         },
         "ELF: segment 1 is larger in the file than in memory"},
        {"section entry size", [](Bytes& b) { put(b, 46, 39, 2); },
         "ELF: section header entries are 39 bytes, expected at least 40"},
        {"section table end", [](Bytes& b) { put(b, 32, sh_at + 1, 4); },
         "ELF: the section header table lies outside the file"},
        {"section table offset near 2^32", [](Bytes& b) { put(b, 32, 0xFFFFFFFF, 4); },
         "ELF: the section header table lies outside the file"},
        {"name table index", [](Bytes& b) { put(b, 50, 5, 2); },
         "ELF: the section name table index 5 is out of range"},
        {"name table outside", [](Bytes& b) { put(b, sh(4, 20), file_size - names_at + 1, 4); },
         "ELF: the section name table lies outside the file"},
        {"name table outside whatever its type",
         [](Bytes& b) {
             // Type 8 has no bits in the file and is exempt from the ordinary section bounds
             // check, but the name table is read regardless, so its bounds must still be checked.
             put(b, sh(4, 4), 8, 4);
             put(b, sh(4, 16), 0xFFFFFF00, 4);
         },
         "ELF: the section name table lies outside the file"},
        {"name offset at the table's end", [](Bytes& b) { put(b, sh(2, 0), sizeof names, 4); },
         "ELF: section 2 has its name outside the name table"},
        {"section outside", [](Bytes& b) { put(b, sh(1, 20), file_size - code_at + 1, 4); },
         "ELF: section 1 ('.text') lies outside the file"},
        {"section offset near 2^32", [](Bytes& b) { put(b, sh(3, 16), 0xFFFFFFFC, 4); },
         "ELF: section 3 ('.reginfo') lies outside the file"},
        {"no loadable segment", [](Bytes& b) { put(b, ph(0, 0), 2, 4); },
         "ELF: there is no loadable segment"},
        {"loadable segment without memory",
         [](Bytes& b) {
             // Both sizes go to 0, because an empty memory size alone would fail as larger in the
             // file than in memory.
             put(b, ph(0, 16), 0, 4);
             put(b, ph(0, 20), 0, 4);
         },
         "ELF: there is no loadable segment"},
        {"entry outside every segment", [](Bytes& b) { put(b, 24, 0x00200000, 4); },
         "ELF: the entry point 00200000 is not in the file data of a loadable segment"},
        {"entry in memory the file does not fill", [](Bytes& b) { put(b, 24, 0x00100028, 4); },
         "ELF: the entry point 00100028 is not in the file data of a loadable segment"},
        {"bare 52-byte header",
         [](Bytes& b) {
             b.resize(52);
             // The counts go to 0 because the tables they describe were cut off by the resize.
             put(b, 44, 0, 2);
             put(b, 48, 0, 2);
         },
         "ELF: there is no loadable segment"},
        // The register-information record is read from the file even when its section has no bits.
        {"register information outside",
         [](Bytes& b) {
             // Type 8 lifts the section bounds check, so the failure comes from the read itself.
             // The record starts at 388 - 20 = 368 and its global pointer lies 20 bytes in, at
             // 388, just past the last byte.
             put(b, sh(3, 4), 8, 4);
             put(b, sh(3, 16), file_size - 20, 4);
         },
         "read of 4 bytes at offset 388 is outside a 388-byte buffer"},
    };
    // The lambda delays parsing until error_of can catch what it throws; the label tells the cases
    // apart when messages are the same.
    for (const Case& c : cases)
        EXPECT_EQ(error_of([&] { parse_base(c.change); }), c.message) << c.what;
}

TEST(ElfImage, AcceptsWhatTheChecksLeaveAlone) {
    using Bytes = std::vector<std::uint8_t>;
    // The counterpart of the refusals: a change that must still parse, and a check of what it
    // leads to.
    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
        std::function<void(const ElfImage&)> check;
    } cases[] = {
        {"type, version and flags are not looked at",
         [](Bytes& b) {
             // Positions 16, 20 and 36 hold the file type, the version and the processor flags.
             put(b, 16, 0, 2);
             put(b, 20, 99, 4);
             put(b, 36, 0xFFFFFFFF, 4);
         },
         [](const ElfImage& i) { EXPECT_EQ(i.entry, 0x00100004u); }},
        {"other program header types are not checked",
         [](Bytes& b) {
             // The second header is not loadable, so even an offset, size and address that would
             // overflow are passed through as they stand.
             put(b, ph(1, 4), 0xFFFFFFFF, 4);
             put(b, ph(1, 16), 0xFFFFFFFF, 4);
             put(b, ph(1, 8), 0xFFFFFFFF, 4);
         },
         [](const ElfImage& i) { EXPECT_EQ(i.segments[1].offset, 0xFFFFFFFFu); }},
        {"a loadable segment without memory does not count",
         [](Bytes& b) {
             put(b, ph(1, 0), 1, 4);
             // If this empty segment counted, the image would start at 0x1000.
             put(b, ph(1, 8), 0x1000, 4);
             put(b, ph(1, 16), 0, 4);
             put(b, ph(1, 20), 0, 4);
         },
         [](const ElfImage& i) {
             EXPECT_EQ(i.segments.size(), 2u);
             EXPECT_EQ(i.image_start, 0x00100000u);
         }},
        {"a segment may end exactly at 2^32",
         [](Bytes& b) {
             put(b, ph(1, 0), 1, 4);
             // 0xFFFFFF80 + 0x80 is exactly 2^32: the end is exclusive and needs more than 32
             // bits, while one byte more would be refused as wrapping.
             put(b, ph(1, 8), 0xFFFFFF80, 4);
             put(b, ph(1, 20), 0x80, 4);
         },
         [](const ElfImage& i) {
             EXPECT_EQ(i.image_start, 0x00100000u);
             EXPECT_EQ(i.image_end, 0x100000000u);
         }},
        {"the lowest start and the highest end",
         [](Bytes& b) {
             put(b, ph(1, 0), 1, 4);
             // This segment ends at 0x000F0018, so the start comes from the second segment and the
             // end from the first.
             put(b, ph(1, 8), 0x000F0000, 4);
         },
         [](const ElfImage& i) {
             EXPECT_EQ(i.image_start, 0x000F0000u);
             EXPECT_EQ(i.image_end, 0x00100080u);
         }},
        {"sections without file bits and null sections may point anywhere",
         [](Bytes& b) {
             // Section 2 is .bss, of type 8, and section 0 is the null section, of type 0; neither
             // has its offset and size compared with the file.
             put(b, sh(2, 16), 0xFFFFFFFF, 4);
             put(b, sh(2, 20), 0xFFFFFFFF, 4);
             put(b, sh(0, 16), 0xFFFFFFF0, 4);
             put(b, sh(0, 20), 0x100, 4);
         },
         [](const ElfImage& i) { EXPECT_EQ(i.sections[2].offset, 0xFFFFFFFFu); }},
        {"a name ends at the end of the name table", [](Bytes& b) { put(b, sh(4, 20), 25, 4); },
         [](const ElfImage& i) { EXPECT_EQ(i.sections[4].name, ".shs"); }},
        {"an empty name table gives empty names", [](Bytes& b) { put(b, sh(4, 20), 0, 4); },
         [](const ElfImage& i) {
             // Name offsets such as 21 lie beyond a table of size 0 and are still accepted here.
             // Without names .reginfo cannot be found, which leaves gp at 0.
             for (const qor::ElfSection& s : i.sections)
                 EXPECT_EQ(s.name, "");
             EXPECT_EQ(i.gp, 0u);
         }},
        {"a short register-information record gives no gp", [](Bytes& b) { put(b, sh(3, 20), 23, 4); },
         [](const ElfImage& i) { EXPECT_EQ(i.gp, 0u); }},
        {"only the first .reginfo counts",
         [](Bytes& b) {
             // Offset 12 in the name table is .reginfo, so sections 1 and 3 now share that name.
             // Section 1 keeps type 1, which shows that the record is found by name.
             put(b, sh(1, 0), 12, 4);
             // The record now starts at 104, which puts its global pointer at 104 + 20 = 124, the
             // third code word.
             put(b, sh(1, 16), code_at - 12, 4);
             put(b, sh(1, 20), 24, 4);
         },
         [](const ElfImage& i) { EXPECT_EQ(i.gp, code_words[2]); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ElfImage image;
        // "(no error)" is what error_of gives when nothing is thrown. A failure here ends the
        // whole test, since the check would otherwise look at an image that was not filled.
        ASSERT_EQ(error_of([&] { image = parse_base(c.change); }), "(no error)");
        c.check(image);
    }
}

TEST(ElfImage, InitialisedDataByAddress) {
    const ElfImage image = parse_base();
    const qor::ByteView code = image.read_range(0x00100000, 16);
    ASSERT_EQ(code.size, 16u);
    // The view points into the image's bytes instead of copying them, so it must not outlive the
    // image.
    EXPECT_EQ(code.data, image.bytes.data() + code_at);
    EXPECT_EQ(image.read_u32(0x00100008), 0x03E00008u);
    // The global pointer is the last word of the file part: file offset 152 is address 0x00100000
    // + 36, and 36 + 4 = 40.
    EXPECT_EQ(image.try_read_u32(0x00100024), 0x00108000u);
    // Two bytes further on, the word would end at 0x0010002A, beyond the file part.
    EXPECT_EQ(image.try_read_u32(0x00100026), std::nullopt);
    EXPECT_TRUE(image.is_initialised(0x00100000, 40));
    // An empty range is accepted even at the very end of the file part.
    EXPECT_TRUE(image.is_initialised(0x00100028, 0));
    // Memory beyond the file part is zero-filled at load, not program data.
    EXPECT_FALSE(image.is_initialised(0x00100024, 8));
    // The range ends inside the segment but starts before it, so testing the end alone would not
    // do.
    EXPECT_FALSE(image.is_initialised(0x000FFFFC, 8));
    // In 32 bits this end would wrap around to 2.
    EXPECT_FALSE(image.is_initialised(0xFFFFFFFE, 4));
    // The message gives the address in hexadecimal but the length in decimal, hence 0x10 as 16.
    EXPECT_EQ(error_of([&] { image.read_range(0x00100028, 0x10); }),
              "ELF: address range 00100028+16 is not initialised data of the program");
    EXPECT_EQ(error_of([&] { image.read_u32(0x000FFFFE); }),
              "ELF: address range 000FFFFE+4 is not initialised data of the program");
}

TEST(ElfImage, ARangeNeverSpansTwoSegments) {
    // The loadable segment ends at 00100028 in memory; a second one holds the next 8 bytes.
    const ElfImage image = parse_base([](std::vector<std::uint8_t>& b) {
        // The first segment's memory size shrinks from 0x80 to 40, so that it stops where the
        // second one begins.
        put(b, ph(0, 20), 40, 4);
        // Unlike the table in base_elf, this row includes the physical address, 0, as its fourth
        // value, and it leaves the flags as they were.
        const std::uint32_t second[] = {1, names_at, 0x00100028, 0, 8, 8};
        for (unsigned f = 0; f < 6; ++f)
            put(b, ph(1, std::array<std::size_t, 6>{0, 4, 8, 12, 16, 20}[f]), second[f], 4);
    });
    EXPECT_TRUE(image.is_initialised(0x00100020, 8));
    EXPECT_TRUE(image.is_initialised(0x00100028, 8));
    EXPECT_EQ(image.read_range(0x00100028, 8).data, image.bytes.data() + names_at);
    // All eight bytes are program data, four in each segment, but they lie apart in the file, so
    // no single view could cover them.
    EXPECT_FALSE(image.is_initialised(0x00100024, 8));
}

TEST(ElfImage, CopiesAreIndependent) {
    const ElfImage original = parse_base();
    ElfImage copy = original;
    // The first code word is stored low byte first, so clearing this byte turns 0x27BDFFE0 into
    // 0x27BDFF00 in the copy alone.
    copy.bytes[code_at] = 0;
    EXPECT_EQ(original.read_u32(0x00100000), 0x27BDFFE0u);
    EXPECT_EQ(copy.read_u32(0x00100000), 0x27BDFF00u);
}

TEST(ElfImage, BlobRoundTripsThroughParse) {
    std::vector<std::uint8_t> blob(0x330);
    // Neighbouring bytes differ, so data shifted by a byte or two would not compare equal.
    for (std::size_t i = 0; i < blob.size(); ++i)
        blob[i] = static_cast<std::uint8_t>(i * 37 + 5);
    const ElfImage image = qor::make_elf_from_blob(0x00328020, blob);
    // The blob follows a 52-byte file header and one 32-byte program header, 84 bytes in all.
    EXPECT_EQ(image.bytes.size(), 84 + blob.size());
    EXPECT_EQ(image.entry, 0x00328020u);
    EXPECT_EQ(image.image_start, 0x00328020u);
    EXPECT_EQ(image.image_end, 0x00328020u + 0x330);
    EXPECT_EQ(image.gp, 0u);
    EXPECT_TRUE(image.sections.empty());
    ASSERT_EQ(image.segments.size(), 1u);
    const qor::ElfSegment& s = image.segments[0];
    EXPECT_EQ(std::tie(s.type, s.offset, s.vaddr, s.filesz, s.memsz, s.flags),
              std::make_tuple(1u, 84u, 0x00328020u, 0x330u, 0x330u, 5u));
    const qor::ByteView data = image.read_range(0x00328020, 0x330);
    EXPECT_TRUE(std::equal(blob.begin(), blob.end(), data.data));
    // The header is a real ELF: parsing its bytes again gives the same image.
    const ElfImage again = ElfImage::parse(image.bytes);
    EXPECT_EQ(again.entry, image.entry);
    EXPECT_EQ(again.image_end, image.image_end);
    // Offset 42 holds the size of a program header entry.
    EXPECT_EQ(qor::ByteView(image.bytes.data(), 84).read_u16(42), 32);

    // An empty blob makes a segment without memory, which does not count as loadable.
    EXPECT_EQ(error_of([] { qor::make_elf_from_blob(0x00100000, {}); }), "ELF: there is no loadable segment");
    const std::uint8_t four[4] = {1, 2, 3, 4};
    // Four bytes at 0xFFFFFFFC end exactly at 2^32, the highest end possible.
    EXPECT_EQ(qor::make_elf_from_blob(0xFFFFFFFC, four).image_end, 0x100000000u);
}

TEST(ElfImage, LoadElfReadsAndParses) {
    const ElfImage image = qor::load_elf(QOR_SAMPLE_ELF);
    EXPECT_EQ(image.bytes, qor::read_file(QOR_SAMPLE_ELF, qor::elf_file_cap));
    // The exact text is left open; the test asks just for some error.
    EXPECT_NE(error_of([] { qor::load_elf("/nonexistent/qor/program.elf"); }), "(no error)");
}

// What GNU readelf says about a program: entry, sections and program headers.
struct ReadelfView {
    std::uint32_t entry = 0;
    std::vector<qor::ElfSection> sections;
    std::vector<qor::ElfSegment> segments;
};

// Takes the digits with or without 0x, which from_chars does not skip in base 16. The whole word
// must be digits; otherwise the test is marked as failed but carries on.
std::uint32_t hex(const std::string& text) {
    std::string_view t = text;
    if (t.starts_with("0x"))
        t.remove_prefix(2);
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, 16);
    EXPECT_TRUE(ec == std::errc() && end == t.data() + t.size()) << text;
    return v;
}

bool is_hex(const std::string& t) {
    return !t.empty() && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Runs readelf once for the header, the sections and the segments, and sorts its lines by shape.
// Type names are turned back into numbers so that the result can be compared field by field with
// the parsed image.
ReadelfView readelf(const std::string& path) {
    const std::map<std::string, std::uint32_t> section_types = {
        {"NULL", 0},
        {"PROGBITS", 1},
        {"SYMTAB", 2},
        {"STRTAB", 3},
        {"NOBITS", 8},
        {"MIPS_REGINFO", 0x70000006},
        {"MIPS_ABIFLAGS", 0x7000002A},
    };
    const std::map<std::string, std::uint32_t> segment_types = {
        {"LOAD", 1}, {"REGINFO", 0x70000000}, {"ABIFLAGS", 0x70000003}, {"GNU_STACK", 0x6474E551}};
    ReadelfView view;
    // Segment rows carry no mark of their own, so they are accepted only between the table's
    // heading and the section mapping that follows it.
    bool in_segments = false;
    const std::regex section_line(R"(^\s*\[\s*\d+\]\s(.*)$)");
    for (const std::string& line :
         qor::testing::tool_lines(QOR_MIPS_READELF, {"-h", "-S", "-l", "-W", path})) {
        std::smatch m;
        std::vector<std::string> w = qor::testing::split_words(line);
        if (line.find("Entry point address:") != std::string::npos) {
            view.entry = hex(w.back());
        } else if (std::regex_match(line, m, section_line)) {
            // [Nr] Name Type Addr Off Size ES Flg Lk Inf Al; the name and the flags may be empty.
            w = qor::testing::split_words(m[1]);
            std::size_t k = 0;
            // Looks for the type word by what follows it: an eight-digit address and a hexadecimal
            // offset. The k words before it form the name, so k is 0 for the null section.
            while (k + 3 < w.size() && !(w[k + 1].size() == 8 && is_hex(w[k + 1]) && is_hex(w[k + 2])))
                ++k;
            qor::ElfSection s;
            for (std::size_t i = 0; i < k; ++i)
                s.name += (i ? " " : "") + w[i];
            EXPECT_TRUE(section_types.contains(w[k])) << line;
            // An unknown type fails the test and gets a number that stands out, instead of an
            // exception from at().
            s.type = section_types.contains(w[k]) ? section_types.at(w[k]) : 0xFFFFFFFF;
            s.addr = hex(w[k + 1]);
            s.offset = hex(w[k + 2]);
            s.size = hex(w[k + 3]);
            // The flags, if there are any, sit between ES and the last three columns. Without
            // flags k + 5 is already the Lk column, and the loop does not run.
            for (std::size_t i = k + 5; i + 3 < w.size(); ++i)
                for (char f : w[i])
                    s.flags |= f == 'W' ? 1 : f == 'A' ? 2 : f == 'X' ? 4 : 0x100000;
            view.sections.push_back(s);
        } else if (line.starts_with("Program Headers:")) {
            in_segments = true;
        } else if (in_segments && w.size() >= 8 && segment_types.contains(w[0])) {
            // Type Offset VirtAddr PhysAddr FileSiz MemSiz Flg Align; the flags may be two words ("R E").
            qor::ElfSegment s{segment_types.at(w[0]), hex(w[1]), hex(w[2]), hex(w[4]), hex(w[5]), 0};
            // Stops before the last word, the alignment, so "R E" gives 4 + 1 = 5.
            for (std::size_t i = 6; i + 1 < w.size(); ++i)
                for (char f : w[i])
                    s.flags |= f == 'R' ? 4 : f == 'W' ? 2 : f == 'E' ? 1 : 0x100000;
            view.segments.push_back(s);
        } else if (in_segments && line.find("Section to Segment") != std::string::npos) {
            in_segments = false;
        }
    }
    return view;
}

// Returns the address of the first symbol with that name as nm prints it, or an empty string.
// Undefined symbols have no address column and so just two words, which the size test skips.
std::string nm_symbol(const std::string& path, const std::string& name) {
    for (const std::string& line : qor::testing::tool_lines(QOR_MIPS_NM, {path})) {
        std::vector<std::string> w = qor::testing::split_words(line);
        if (w.size() == 3 && w[2] == name)
            return w[0];
    }
    return {};
}

TEST(ElfImage, AgreesWithReadelfOnTheTestPrograms) {
    for (const char* path : {QOR_SAMPLE_ELF, QOR_INSTRUCTIONS_ELF, QOR_COMPILED_ELF}) {
        SCOPED_TRACE(path);
        const ElfImage image = qor::load_elf(path);
        const ReadelfView expected = readelf(path);
        EXPECT_EQ(image.entry, expected.entry);

        // A fatal check, because the loop uses one index for both lists.
        ASSERT_EQ(image.sections.size(), expected.sections.size());
        for (std::size_t i = 0; i < image.sections.size(); ++i) {
            const qor::ElfSection& a = image.sections[i];
            const qor::ElfSection& b = expected.sections[i];
            EXPECT_EQ(std::tie(a.name, a.type, a.addr, a.offset, a.size, a.flags),
                      std::tie(b.name, b.type, b.addr, b.offset, b.size, b.flags))
                << "section " << i;
        }

        ASSERT_EQ(image.segments.size(), expected.segments.size());
        // The starting values are the extremes, so the first segment that counts replaces both.
        std::uint64_t start = ~std::uint64_t{0}, end = 0;
        for (std::size_t i = 0; i < image.segments.size(); ++i) {
            const qor::ElfSegment& a = image.segments[i];
            const qor::ElfSegment& b = expected.segments[i];
            EXPECT_EQ(std::tie(a.type, a.offset, a.vaddr, a.filesz, a.memsz, a.flags),
                      std::tie(b.type, b.offset, b.vaddr, b.filesz, b.memsz, b.flags))
                << "segment " << i;
            if (b.type == 1 && b.memsz != 0) {
                start = std::min<std::uint64_t>(start, b.vaddr);
                // Widened before the addition, so that an end at 2^32 does not wrap to 0.
                end = std::max<std::uint64_t>(end, std::uint64_t{b.vaddr} + b.memsz);
            }
        }
        EXPECT_EQ(image.image_start, start);
        EXPECT_EQ(image.image_end, end);

        // The programs that keep their register-information record carry the linker's _gp in it.
        const std::string gp = nm_symbol(path, "_gp");
        // A program without .reginfo must give 0 even if nm knows the symbol, as the reader takes
        // gp from the record and not from the symbol table.
        EXPECT_EQ(image.gp, image.find_section(".reginfo") && !gp.empty() ? hex(gp) : 0u);
    }
}

} // namespace
