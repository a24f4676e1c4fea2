// Reading trace directories: the block list, the counted form, and lines that span read chunks.
#include "common/files.h"
#include "common/tests/test_support.h"
#include "recomp/commands/tests/command_runs.h"
#include "recomp/commands/trace_files.h"

#include <gtest/gtest.h>

namespace {

using namespace qor;
using namespace qor::testing;

// An empty list gives an empty string, so the case with comments only expects "". A space follows
// each block, the final one too, and the expected texts carry it as well.
std::string blocks_text(const std::vector<TraceBlock>& blocks) {
    std::string text;
    for (const TraceBlock& b : blocks)
        text += fmt::format("{:08X}..{:08X} ", b.start, b.last);
    return text;
}

// Two words make a block whatever follows them, and the reader collects blocks in a sorted set:
// 100008..10000C ahead of 100000..100010 in the file comes back in the opposite order, and three
// equal lines come back once. A line of three blanks is neither empty nor a comment, so it reaches
// the word split, yields no words and fails as malformed.
TEST(TraceFiles, BlockListReadsDistinctPairsInOrderOrFailsWithTheLine) {
    const std::filesystem::path path = temp_folder("block_list") / "blocks.tsv";
    const std::string p = path.string();
    struct Case {
        const char* text;
        std::string expected; // the blocks, or the failure
    } cases[] = {
        {"# recorded by the reference core\n\n#\n", ""},
        {"100000\t100004\n100000\t100004\n# again\n100000\t100004\n", "00100000..00100004 "},
        {"100000\t100008\n100000\t100004\n", "00100000..00100004 00100000..00100008 "},
        {"100008\t10000C\n0x100000\t100010\n", "00100000..00100010 00100008..0010000C "},
        {"100000   100004\n", "00100000..00100004 "},
        {"100000\t100004\t17\t9\textra\n", "00100000..00100004 "}, // counts are not read
        {"\n100000\t100004", "00100000..00100004 "},               // no line feed at the end
        {"# c\r\n100008\t10000C\r\n\r\n100000\t100004\r\n", "00100000..00100004 00100008..0010000C "},
        {"100000\n", "malformed line in '" + p + "': '100000'"},
        {"100000\r\n", "malformed line in '" + p + "': '100000'"},
        {"100000 100004\n   \n", "malformed line in '" + p + "': '   '"},
        {"10000g\t100004\n", "'10000g' is not a hexadecimal address"},
        {"100000\t100004x\n", "'100004x' is not a hexadecimal address"},
        {" #100000\t100004\n",
         "'#100000' is not a hexadecimal address"}, // a comment only in the first column
    };
    for (const Case& c : cases) {
        write_file(path, std::string_view(c.text));
        std::string got;
        // A failing read throws before got is assigned, so got holds text only when error_of
        // answers "(no error)". One column of the table can then serve both outcomes.
        const std::string error = error_of([&] { got = blocks_text(read_block_list(path)); });
        EXPECT_EQ(error == "(no error)" ? got : error, c.expected) << c.text;
    }
    EXPECT_EQ(error_of([&] { read_block_list(path.parent_path() / "missing.tsv"); }),
              "cannot open '" + (path.parent_path() / "missing.tsv").string() + "'");
    // A folder has to be refused at the open: a failure in the first read would carry the "read
    // error in" message instead.
    EXPECT_EQ(error_of([&] { read_block_list(path.parent_path()); }),
              "cannot open '" + path.parent_path().string() + "'");
}

TEST(TraceFiles, CrlfFileReadsAsItsLfTwin) {
    const std::filesystem::path folder = temp_folder("crlf");
    const std::string lf = "# blocks\n00100000\t00100010\t1\t5\n\n00100020\t00100024\t2\t7\n";
    write_file(folder / "lf.tsv", std::string_view(lf));
    write_file(folder / "crlf.tsv", replace_all(lf, "\n", "\r\n"));
    EXPECT_EQ(read_block_list(folder / "lf.tsv"), read_block_list(folder / "crlf.tsv"));
    // Equality alone would also hold if both files read as nothing, so the size pins that two data
    // lines came through.
    EXPECT_EQ(read_block_list(folder / "lf.tsv").size(), 2u);
}

TEST(TraceFiles, LinesAcrossReadChunksAreWhole) {
    // 18-byte lines do not divide the 1 MiB read chunk, so lines straddle its ends.
    const std::filesystem::path path = temp_folder("chunks") / "blocks.tsv";
    std::string text;
    const std::uint32_t lines = 150000;
    // Addresses rise by 4 per line, so the sorted result keeps file order and block i belongs to
    // line i. The text is 150000 x 18 = 2700000 bytes; with full reads the first chunk ends
    // 1048576 - 58254 x 18 = 4 bytes into a line.
    for (std::uint32_t i = 0; i < lines; ++i)
        text += fmt::format("{:08X}\t{:08X}\n", 0x00100000 + 4 * i, 0x00100000 + 4 * i);
    write_file(path, text);
    const std::vector<TraceBlock> blocks = read_block_list(path);
    ASSERT_EQ(blocks.size(), lines);
    for (std::uint32_t i = 0; i < lines; ++i)
        ASSERT_EQ(blocks[i], (TraceBlock{0x00100000 + 4 * i, 0x00100000 + 4 * i})) << i;
}

// The third word must fit 32 bits and the fourth 64, so 4294967295 passes as the third where
// 4294967296 fails. Products wrap on 64 bits: 100000..10000C is 4 words, and (2^64 - 1) x 4 leaves
// 18446744073709551612.
TEST(TraceFiles, CountedLinesNeedBothCountsWhole) {
    const std::filesystem::path path = temp_folder("counted") / "blocks.tsv";
    const std::string no_counts = "no counts here";
    struct Case {
        const char* text;
        std::string expected; // start..last xcount = instructions per line, or the failure
    } cases[] = {
        {"100000 100004 0 5\n100000 100004 0 5\n",
         "00100000..00100004 x5 = 10; 00100000..00100004 x5 = 10; "},
        {"# c\n\n100000 10000C 4294967295 18446744073709551615 more\n",
         "00100000..0010000C x18446744073709551615 = 18446744073709551612; "},
        // A last below the start wraps on 32 bits as the word count is taken.
        {"100008 100000 0 1\n", "00100008..00100000 x1 = 1073741823; "},
        {"100000 100004 0 0\n", "00100000..00100004 x0 = 0; "},
        {"# c\n100000 100004\n", no_counts},
        {"100000 100004 0\n", no_counts},
        {"100000 100004 x 5\n", no_counts},
        {"100000 100004 4294967296 5\n", no_counts},
        {"100000 100004 0 18446744073709551616\n", no_counts},
        {"100000 100004 0 -1\n", no_counts},
        {"100000 100004 +1 1\n", no_counts},
        {"100000 100004 0 5abc\n", no_counts},
        {"10000g 100004 0 5\n", "'10000g' is not a hexadecimal address"},
    };
    for (const Case& c : cases) {
        write_file(path, std::string_view(c.text));
        std::string got;
        const std::string error = error_of([&] {
            read_counted_blocks(path, no_counts, [&](const CountedBlock& b) {
                got += fmt::format("{:08X}..{:08X} x{} = {}; ", b.start, b.last, b.count, b.instructions());
            });
        });
        EXPECT_EQ(error == "(no error)" ? got : error, c.expected) << c.text;
    }
}

// The map hands over starts in ascending order, so 0x100020 ahead of 0x100000 at 5 shows that the
// sort orders ties rather than leaving them as they came. A function with 0 instructions is still
// listed.
TEST(TraceFiles, RankingIsLargestFirstAndTiesByTheLargerStart) {
    const auto ranking = rank_functions({{0x100000, 5}, {0x100010, 9}, {0x100020, 5}, {0x100030, 0}});
    const std::vector<std::pair<std::uint64_t, std::uint32_t>> expected = {
        {9, 0x100010}, {5, 0x100020}, {5, 0x100000}, {0, 0x100030}};
    EXPECT_EQ(ranking, expected);
}

} // namespace
