// The card's server over a temporary saves folder and a small guest RAM.
#include "native/iop/tests/card_test_folder.h"

#include <algorithm>
#include <cstring>

namespace {

using namespace qor;
using namespace qor::testing;

using CardServer = CardTest;

// Each row spoils one part of a call: a null pointer, a request under 32 bytes, a result under 4
// bytes, or a function number with no service. The result starts at 77, so a refused call that
// still stored an answer would show.
TEST_F(CardServer, RefusesCallsItCannotServeAndDoesNothing) {
    std::vector<std::uint8_t> request(64, 0);
    request[20] = 'X';
    std::int32_t result = 77;
    struct Case {
        const char* what;
        std::uint32_t function;
        const std::uint8_t* request;
        std::uint32_t size;
        std::int32_t* result;
        std::uint32_t result_size;
    };
    const Case cases[] = {
        {"no request", 2, nullptr, 64, &result, 4},
        {"31 bytes", 2, request.data(), 31, &result, 4},
        {"no result", 2, request.data(), 64, nullptr, 4},
        {"3-byte result", 2, request.data(), 64, &result, 3},
        {"function 0", 0, request.data(), 64, &result, 4},
        {"function 7", 7, request.data(), 64, &result, 4},
        {"function 254", 254, request.data(), 64, &result, 4},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(mc_server_call(c.function, c.request, c.size, c.result, c.result_size, mc.ram.data(),
                                    card_ram_size))
            << c.what;
        EXPECT_EQ(result, 77) << c.what;
    }
    // Without mc_set_root after the reset, even the whole 64-byte request with a room of 4 for the
    // result is refused. tree_of gives an empty map for a missing folder too, so the last check
    // holds whether or not mc0 exists.
    reset_memory_card(); // no saves folder
    EXPECT_FALSE(mc_server_call(2, request.data(), 64, &result, 4, mc.ram.data(), card_ram_size));
    EXPECT_TRUE(tree_of(card).empty());
}

// The rows share one card and build on each other, so their order is part of the test: /BX must
// exist before /BX/SAVE, and the three successful file opens hand out descriptors 1, 2 and 3 that
// later rows name. Several services answer to two numbers, such as close to 3 and 114, or open to
// 2 and 113.
TEST_F(CardServer, TheDesignedCallsInTheirOrder) {
    const std::uint32_t info = 0x100;
    // Builds a write of 4 body bytes from guest address 0x8000, preceded by head bytes carried in
    // the request itself from byte 32 on. They run 'A', 'B' and so on, so a 48-byte request holds
    // 16 of them, 'A' to 'P', which is where a head count of 20 gets cut.
    auto head_write = [](std::uint32_t fd, std::uint32_t head, std::size_t size) {
        CardRequest r;
        r.word(0, fd).word(12, 4).word(20, head).word(24, 0x8000).size(size);
        for (std::size_t i = 32; i < size; ++i)
            r.bytes[i] = static_cast<std::uint8_t>('A' + i - 32);
        return r;
    };
    // Writes fetch their body from guest RAM when they are served, so it has to be in place before
    // the steps run.
    std::memcpy(mc.ram.data() + 0x8000, "body", 4);
    struct Step {
        const char* what;
        std::uint32_t function;
        CardRequest request;
        std::int32_t result;
    };
    const Step steps[] = {
        {"info of another card", 1, CardRequest().word(4, 1).word(28, info), -10},
        {"first info", 1, CardRequest().word(12, 1).word(16, 1).word(20, 1).word(28, info), -1},
        {"later info", 120, CardRequest(), 0},
        {"file in a missing folder", 2, CardRequest().word(8, 0x200).path("/BX/SAVE"), -4},
        {"make the folder", 2, CardRequest().word(8, 0x40).path("/BX"), 0},
        {"make it again", 2, CardRequest().word(8, 0x40).path("/BX"), -4},
        {"another card", 2, CardRequest().word(0, 1).word(8, 0x200).path("/BX/SAVE"), -4},
        {"no create flag", 2, CardRequest().path("/BX/SAVE"), -4},
        {"the root as a file", 2, CardRequest().word(8, 0x200).path("/"), -5},
        {"the folder as a file", 2, CardRequest().word(8, 0x200).path("/BX"), -5},
        {"create", 2, CardRequest().word(8, 0x200).path("/BX/SAVE"), 1},
        {"close", 3, CardRequest().word(0, 1), 0},
        {"close again", 114, CardRequest().word(0, 1), -1},
        {"flush a closed one", 10, CardRequest().word(0, 1), -1},
        {"seek a closed one", 4, CardRequest().word(0, 1), -1},
        {"read a closed one", 5, CardRequest().word(0, 1).word(12, 4).word(24, 0x9000), -5},
        {"write a closed one", 6, CardRequest().word(0, 1).word(12, 4).word(24, 0x8000), -5},
        {"open without truncating", 113, CardRequest().word(8, 0x200).path("/BX/SAVE"), 2},
        {"a name with '?'", 2, CardRequest().word(8, 0x200).path("/BX/A?B"), 3},
        {"head count 20 writes 16 head bytes", 6, head_write(2, 20, 48), 16 + 4},
        {"a request under 48 bytes writes no head", 116, head_write(2, 20, 44), 4},
        {"flush", 122, CardRequest().word(0, 2), 0},
        {"listing of three", 13, CardRequest().word(12, 3).word(16, 0x1000).path("/BX/*"), 3},
        {"the rest", 118, CardRequest().word(8, 1).word(12, 3).word(16, 0x1000), 1},
        {"nothing more", 13, CardRequest().word(8, 1).word(12, 3).word(16, 0x1000), 0},
        {"listing of another card", 13, CardRequest().word(0, 1).path("/*"), -4},
        {"listing of a missing folder", 13, CardRequest().word(12, 3).path("/NONE/*"), -4},
        {"set info", 14, CardRequest(), 0},
        {"set info, second number", 124, CardRequest(), 0},
        {"free clusters", 18, CardRequest(), 7680},
        {"delete the root", 15, CardRequest().path("/"), -4},
        {"delete what is not there", 121, CardRequest().path("/BX/NONE"), -4},
        {"delete a folder with files", 15, CardRequest().path("/BX"), -6},
    };
    for (const Step& s : steps) {
        const CardAnswer a = mc.call(s.function, s.request);
        EXPECT_TRUE(a.served) << s.what;
        EXPECT_EQ(a.result, s.result) << s.what;
    }
    // The info call answers through guest memory as well as by its result: the words checked lie
    // 0, 4 and 144 bytes past the address given in word 28.
    std::int32_t words[37];
    std::memcpy(words, mc.ram.data() + info, sizeof words);
    EXPECT_EQ(words[0], 2);    // card type
    EXPECT_EQ(words[1], 7680); // free clusters
    EXPECT_EQ(words[36], 1);   // formatted
    // Descriptor 2 was opened on an empty file. The first write left 16 head bytes and 4 body
    // bytes, the second only its 4 body bytes, which makes 24 in all.
    EXPECT_EQ(file_text(card / "BX" / "SAVE"), "ABCDEFGHIJKLMNOPbody"
                                               "body");
    EXPECT_TRUE(fs::is_regular_file(card / "BX" / "A%3FB"));
    // A descriptor is never given twice, also after a close.
    EXPECT_EQ(mc.open("/BX/SAVE", 0), 4);
}

// Flag 0x200 opens an existing file with its contents kept, while 0x400 empties it at the open,
// with no write needed before the close.
TEST_F(CardServer, OpenFlagsTruncateOrKeepTheFile) {
    put_file(card / "S" / "F", "old contents");
    const std::int32_t kept = mc.open("/S/F", 0x200);
    EXPECT_EQ(mc.read(kept, 3), "old");
    // A write goes on where the read ended.
    EXPECT_EQ(mc.write(kept, "!!"), 2);
    EXPECT_EQ(mc.close(kept), 0);
    // The read left the position at 3, so "!!" replaces the bytes at 3 and 4, the space and the
    // 'c', and the length stays 12.
    EXPECT_EQ(file_text(card / "S" / "F"), "old!!ontents");
    const std::int32_t emptied = mc.open("/S/F", 0x400);
    EXPECT_EQ(mc.close(emptied), 0);
    EXPECT_EQ(file_text(card / "S" / "F"), "");
}

TEST_F(CardServer, ReadsSeeksAndGuestAreas) {
    const std::int32_t fd = mc.open("/F", 0x200);
    ASSERT_EQ(mc.write(fd, "0123456789"), 10);
    struct Seek {
        std::int32_t offset;
        std::uint32_t origin;
        std::int32_t position;
    };
    // The rows run on one descriptor, each starting from the position the row before left. Origin
    // 0 counts from the start, 1 from the position and 2 from the end: 2, then 2 + 3 = 5, then 10
    // - 1 = 9. A target below 0 (9 - 20) leaves the position at 9, the unknown origin 7 acts as
    // the start, and 100 is accepted though the file has 10 bytes.
    const Seek seeks[] = {{2, 0, 2}, {3, 1, 5}, {-1, 2, 9}, {-20, 1, 9}, {4, 7, 4}, {100, 0, 100}};
    for (const Seek& s : seeks)
        EXPECT_EQ(mc.seek(fd, s.offset, s.origin), s.position) << s.offset << " from " << s.origin;
    std::int32_t result = 0;
    EXPECT_EQ(mc.read(fd, 4, &result), ""); // past the end
    EXPECT_EQ(result, 0);
    mc.seek(fd, 6, 0);
    EXPECT_EQ(mc.read(fd, 100, &result), "6789"); // short at the end
    // The 8-byte area of word 28 is zeroed; a buffer not wholly in RAM answers -5.
    std::memset(mc.ram.data() + 0x2000, 0xEE, 8);
    mc.seek(fd, 0, 0);
    // The 4-byte buffer starts 2 bytes before the end of RAM. The 0xEE fill proves that the area
    // is cleared even though the read fails, and the position stays at 0, as the next read gets
    // "01".
    EXPECT_EQ(
        mc.call(5, CardRequest().word(0, fd).word(12, 4).word(24, card_ram_size - 2).word(28, 0x2000)).result,
        -5);
    EXPECT_EQ(std::memcmp(mc.ram.data() + 0x2000, "\0\0\0\0\0\0\0\0", 8), 0);
    // Addresses are masked; a length that wraps 32 bits is outside.
    EXPECT_EQ(mc.call(5, CardRequest().word(0, fd).word(12, 2).word(24, 0x20003000)).result, 2);
    EXPECT_EQ(std::memcmp(mc.ram.data() + 0x3000, "01", 2), 0);
    // 0x20 + 0xFFFFFFF0 is 0x10 in 32 bits, which would look like an end inside RAM, so the sum
    // must not be taken in 32 bits.
    EXPECT_EQ(mc.call(5, CardRequest().word(0, fd).word(12, 0xFFFFFFF0).word(24, 0x20)).result, -5);
    // A write whose buffer lies outside RAM writes its head bytes alone.
    CardRequest outside;
    // The position is 2 after the last good read, so the two head bytes land on "23". The size of
    // 48 matters, since a shorter request writes no head.
    outside.word(0, fd).word(12, 0xFFFFFFF0).word(20, 2).word(24, 0x20).size(48);
    outside.bytes[32] = 'H';
    outside.bytes[33] = 'I';
    EXPECT_EQ(mc.call(6, outside).result, 2);
    mc.close(fd);
    EXPECT_EQ(file_text(card / "F"), "01HI456789");
}

// The string left at 0x4000 is the directory that was current before the call, not the new one.
TEST_F(CardServer, ChangeDirectoryMovesTheStartOfRelativePaths) {
    fs::create_directories(card / "X" / "a" / "c");
    EXPECT_EQ(mc.change_directory("/X", 0x4000), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(mc.ram.data() + 0x4000), "/");
    // No folder b exists, so the host would refuse this path as it stands. It works because ".."
    // is resolved in the path's text first.
    EXPECT_GT(mc.open("a/b/../c/FILE", 0x200), 0);
    EXPECT_TRUE(fs::is_regular_file(card / "X" / "a" / "c" / "FILE"));
    EXPECT_EQ(mc.change_directory("a/c", 0x4000), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(mc.ram.data() + 0x4000), "/X");
    // A missing folder and a plain file are both refused and leave the current directory alone:
    // the ".." that follows still reports /X/a/c as the one it left.
    EXPECT_EQ(mc.change_directory("MISSING", 0x4000), -4);
    EXPECT_EQ(mc.change_directory("FILE", 0x4000), -4);
    EXPECT_EQ(mc.change_directory("..", 0x4000), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(mc.ram.data() + 0x4000), "/X/a/c");
    EXPECT_EQ(mc.change_directory("/"), 0);
    EXPECT_EQ(mc.list("*", 10), (std::vector<std::string>{"X"}));
}

TEST_F(CardServer, ListingsInPiecesWithTheirEntries) {
    fs::create_directories(card / "DIR" / "sub");
    put_file(card / "DIR" / "b.dat", "12345");
    // On the host this name carries the escape for '?', and the listings below show it decoded as
    // "A?".
    put_file(card / "DIR" / "A%3F", "");
    put_file(card / "DIR" / std::string(40, 'L'), "x");
    put_file(card / "TOP", "t");
    using Names = std::vector<std::string>;
    // The card root lists no "." and "..".
    EXPECT_EQ(mc.list("/*", 10), (Names{"DIR", "TOP"}));
    // Other folders list them first, when they match; then names in byte order.
    EXPECT_EQ(mc.list("/DIR/*", 3), (Names{".", "..", "A?"}));
    // With true as the third argument the call goes on with the listing begun before, and the
    // pattern is not used. The 40-letter name comes back cut to 31 letters, and byte order puts
    // 'L' before 'b'.
    EXPECT_EQ(mc.list("", 3, true), (Names{std::string(31, 'L'), "b.dat", "sub"}));
    EXPECT_EQ(mc.list("", 3, true), Names{});
    // Here '?' takes the first dot of ".." and '*' takes nothing, while "." is too short to match.
    EXPECT_EQ(mc.list("/DIR/?.*", 9), (Names{"..", "b.dat"}));
    EXPECT_EQ(mc.list("/DIR/s*", 9), (Names{"sub"}));
    EXPECT_EQ(mc.list("/DIR/.?", 9), (Names{".."}));

    // The entries' layout.
    mc.list("/DIR/*", 7);
    // Entries are 64 bytes each, in listing order: 0 is ".", 1 "..", 2 "A?", 3 the long name, 4
    // b.dat and 5 sub. The indexes below depend on that order.
    const std::uint8_t* table = mc.ram.data() + 0x1000;
    auto entry_u16 = [&](int i, int at) { return table[64 * i + at] | table[64 * i + at + 1] << 8; };
    auto entry_u32 = [&](int i, int at) {
        std::uint32_t v;
        std::memcpy(&v, table + 64 * i + at, 4);
        return v;
    };
    EXPECT_EQ(entry_u16(0, 20), 0x8427); // "."
    EXPECT_EQ(entry_u16(4, 20), 0x8497); // b.dat
    EXPECT_EQ(entry_u32(4, 16), 5u);
    EXPECT_EQ(entry_u16(5, 20), 0x8427); // sub
    EXPECT_EQ(entry_u32(5, 16), 0u);
    EXPECT_EQ(std::memcmp(table + 64 * 4, table + 64 * 4 + 8, 8), 0); // both dates alike
    EXPECT_GE(entry_u16(4, 6), 2020);                                 // a year
    EXPECT_EQ(table[64 * 3 + 63], 0);                                 // a long name stays terminated

    // A maximum below 1 consumes and counts the rest, writing nothing.
    std::int32_t result = 0;
    // This takes "." and ".." of the six entries, so four remain to be counted by the call with
    // maximum 0. The 0xCC fill shows that the table was not touched.
    mc.list("/DIR/*", 2, false, &result, 0x3000);
    std::memset(mc.ram.data() + 0x1000, 0xCC, 64 * 8);
    mc.list("", 0, true, &result);
    EXPECT_EQ(result, 4);
    EXPECT_EQ(mc.ram[0x1000], 0xCC);
    // A table outside RAM answers -5 and leaves the listing where it was.
    mc.list("/DIR/*", 2, false, &result);
    // Two entries need 128 bytes and only 64 are left before the end of RAM.
    mc.list("", 2, true, &result, card_ram_size - 64);
    EXPECT_EQ(result, -5);
    // The folder is missing, yet the answer is -5 and not -4: the table is checked first. The
    // refused call does not replace the listing in progress either, which goes on below at its
    // third entry.
    mc.list("/NONE/*", 0x2000000, false, &result, 0); // 2 GiB of table
    EXPECT_EQ(result, -5);
    EXPECT_EQ(mc.list("", 2, true, &result), (Names{"A?", std::string(31, 'L')}));
}

// Each file holds its own path or its round number, so the copies under _deleted can be told apart
// even where their names are equal.
TEST_F(CardServer, DeletedItemsMoveAsideAndEveryCopyIsKept) {
    ASSERT_EQ(mc.open("/DIR", 0x40), 0);
    for (const char* name : {"/DIR/A", "/DIR/B"}) {
        const std::int32_t fd = mc.open(name, 0x200);
        mc.write(fd, name);
        mc.close(fd);
    }
    EXPECT_EQ(mc.remove("/DIR"), -6);
    EXPECT_EQ(mc.remove("/DIR/A"), 0);
    // The relative path works because the current directory is still the card's root. The folder
    // itself can go only once both files are out of it.
    EXPECT_EQ(mc.remove("DIR/B"), 0);
    EXPECT_EQ(mc.remove("/DIR"), 0);
    EXPECT_FALSE(fs::exists(card / "DIR"));
    // The same file made and deleted again, and an empty folder twice, within one second.
    for (int round = 0; round < 2; ++round) {
        const std::int32_t fd = mc.open("/F", 0x200);
        mc.write(fd, "round " + std::to_string(round));
        mc.close(fd);
        EXPECT_EQ(mc.remove("/F"), 0) << round;
        EXPECT_EQ(mc.open("/E", 0x40), 0);
        EXPECT_EQ(mc.remove("/E"), 0) << round;
    }
    // The time folder's name is stripped from the keys, so both copies of F share one key and a
    // plain map would lose one of them.
    const std::multimap<std::string, std::string> files = deleted_files(saves);
    const std::multimap<std::string, std::string> expected = {
        {"DIR/A", "/DIR/A"}, {"DIR/B", "/DIR/B"}, {"F", "round 0"}, {"F", "round 1"}};
    EXPECT_EQ(files.size(), expected.size());
    for (const auto& item : expected) {
        // Copies with equal keys may come in either order, so each expected text is looked for
        // among all files of that name.
        auto [from, to] = files.equal_range(item.first);
        EXPECT_TRUE(std::any_of(from, to, [&](const auto& f) { return f.second == item.second; }))
            << item.first;
    }
    // deleted_files leaves folders out, so the two copies of the empty folder E are counted from
    // the whole tree.
    int empty_folders = 0;
    for (const auto& [name, text] : tree_of(saves / "_deleted"))
        empty_folders += fs::path(name).filename() == "E" && text == "<folder>";
    EXPECT_EQ(empty_folders, 2);
    EXPECT_TRUE(tree_of(card).empty());
}

// A plain file stands where the saves folder should be, so mc0 cannot be created below it. The
// path is still reported, the opens answer -4, the listing is empty, and the file in the way keeps
// its contents.
TEST_F(CardServer, ACardFolderThatCannotBeMadeOnlyFailsTheCalls) {
    put_file(root / "plain", "a file where the saves folder should be");
    reset_memory_card();
    mc_set_root(root / "plain");
    EXPECT_EQ(mc_root_path(), root / "plain" / "mc0");
    EXPECT_EQ(mc.open("/S", 0x40), -4);
    EXPECT_EQ(mc.open("/F", 0x200), -4);
    EXPECT_EQ(mc.list("/*", 4), std::vector<std::string>{});
    EXPECT_EQ(file_text(root / "plain"), "a file where the saves folder should be");
}

} // namespace
