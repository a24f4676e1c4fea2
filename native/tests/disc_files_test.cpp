// The disc file service on small discs of its own: path lookup, the file hooks, the read, chain,
// search and status servers, and the lookup held against xorriso's view of a fixture disc's image.
#include "common/files.h"
#include "data/tests/fixture_disc.h"
#include "host/process.h"
#include "native/disc/iso_layout.h"
#include "native/disc/virtual_disc.h"
#include "native/iop/disc_files.h"
#include "native/iop/rpc.h"
#include "native/tests/hook_calls.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <fstream>
#include <regex>
#include <span>

namespace fs = std::filesystem;

namespace {

using namespace qor;
using namespace qor::testing::hook_calls;

// Guest RAM addresses: paths go to the first, read data to the second. The longest read here, the
// 64-sector chain, ends at 0x00320000, clear of both.
constexpr std::uint32_t name_at = 0x00230000;
constexpr std::uint32_t buffer = 0x00300000;

// Byte i is i * 7 + seed cut to 8 bits, so seed 1 gives 1, 8, 15 and so on. Since 7 is odd, any
// 256 bytes in a row all differ, and a read that starts a few bytes off does not compare equal.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return bytes;
}

// The parent folders come first because an ofstream does not create them. The stream is a
// temporary, so the file is flushed and closed before the function returns.
void write_host_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The path serves both on the disc and below the host folder. The size goes into the layout as
// given, so an entry with seed 0 must say 2048, the length its made-up contents have.
struct TestFile {
    const char* disc_path;
    std::size_t size;
    std::uint8_t seed;
};

// The disc of the lookup and file tests: a 100-byte file for the seeks, a file of several sectors,
// a folder two levels deep; seed 0 makes a file of directory records.
constexpr TestFile test_files[] = {
    {"DIR/FILE.BIN", 100, 1},       {"DIR/OTHER.TXT", 30, 2},     {"DIR/SUB/DEEP.BIN", 10, 3},
    {"BIG.BIN", 3 * 2048 + 500, 4}, {"DIR/RECORDS.BIN", 2048, 0}, // a directory record of X
};

// A disc with what the tests compare it against: the layout for its raw metadata, and the contents
// and start sector of each file, both keyed by the disc path as the file table spells it.
struct TestDisc {
    IsoLayout layout;
    std::shared_ptr<VirtualDisc> disc;
    std::map<std::string, std::vector<std::uint8_t>> bytes;
    std::map<std::string, std::uint32_t> sectors;
};

// A file whose bytes are a directory record of the name: walked into as a folder, it would name a file.
std::vector<std::uint8_t> looks_like_a_folder(const char* name) {
    IsoLayout records;
    records.metadata.assign(2048, 0);
    std::uint64_t at = 0;
    // One record at offset 0 of a zeroed sector, marked as a file at sector 0 with 2048 bytes. The
    // zeros behind it read as a record of length 0.
    write_dir_record(records, at, {reinterpret_cast<const std::uint8_t*>(name), std::strlen(name)}, 0, 2048,
                     false, {});
    return records.metadata;
}

// Writes each file to the host folder, lays the disc out and opens it over that folder. The host
// files must stay in place while the disc is in use, since reads of file data go to them.
TestDisc make_test_disc(const fs::path& folder, std::span<const TestFile> files) {
    TestDisc t;
    std::vector<DiscFile> disc_files;
    for (const TestFile& f : files) {
        t.bytes[f.disc_path] = f.seed ? pattern(f.size, f.seed) : looks_like_a_folder("X;1");
        write_host_file(folder / f.disc_path, t.bytes[f.disc_path]);
        disc_files.push_back({f.disc_path, folder / f.disc_path, f.size, {}});
    }
    t.layout = build_iso_layout(disc_files, "TEST", "TEST");
    // The layout chooses the sectors, so the tests look them up here by path instead of fixing
    // numbers.
    for (const IsoFileEntry& e : t.layout.file_entries)
        t.sectors[e.disc_path] = e.sector;
    t.disc = VirtualDisc::from_layout(t.layout, folder, "TEST");
    return t;
}

// Goes through memcpy because the offset may be unaligned, as 158 is. The bytes are taken in the
// host's order, which gives the little-endian value on a little-endian host. The caller keeps at +
// 4 within the vector.
std::uint32_t le32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// The extra byte is the terminating NUL. The address is a plain offset into guest RAM, so a mirror
// address must not be passed.
void put_string(std::uint32_t address, const std::string& text) {
    std::memcpy(guest_ram + address, text.c_str(), text.size() + 1);
}

// Returns a copy, which later guest writes do not change. Takes a plain RAM offset too.
std::vector<std::uint8_t> guest_bytes(std::uint32_t address, std::size_t size) {
    return {guest_ram + address, guest_ram + address + size};
}

// The disc is built once per suite, as that means writing host files, and is attached again before
// each test. A test may therefore end with no disc or another one in use without disturbing the
// next.
class DiscFiles : public qor::testing::HookTest {
protected:
    static void SetUpTestSuite() {
        disc = new TestDisc(make_test_disc(qor::testing::fresh_folder("disc_files"), test_files));
    }
    static void TearDownTestSuite() {
        delete disc;
        disc = nullptr;
    }
    void SetUp() override {
        HookTest::SetUp();
        use_disc(disc->disc);
    }
    // Runs one file hook with up to three arguments, checks that it returned to its caller, and
    // hands back the result as signed, so that errors compare as -2, -5 or -9. The log lines of
    // the call stay in last_lines until the next one replaces them.
    std::int32_t file_call(Row row, std::uint64_t a0, std::uint64_t a1 = 0, std::uint64_t a2 = 0) {
        last_lines = hook(row, {{reg_a0, a0}, {reg_a1, a1}, {reg_a2, a2}});
        EXPECT_EQ(context.pc, caller);
        return result();
    }
    // The hook receives only the address of the path; the other arguments are 0. Each call
    // overwrites the path of the one before.
    std::int32_t open(const std::string& name) {
        put_string(name_at, name);
        return file_call(open_row, name_at);
    }
    // at() throws on a path that is not in the table, where operator[] would quietly add sector 0.
    static std::uint32_t sector_of(const std::string& path) { return disc->sectors.at(path); }
    static const std::vector<std::uint8_t>& bytes_of(const std::string& path) { return disc->bytes.at(path); }

    std::vector<std::string> last_lines;
    // Static because the suite's set-up and tear-down are static; suites derived from this one
    // build and free it through the same two functions.
    static inline TestDisc* disc = nullptr;
};

// Paths name a file whatever their device prefix, separators, case or version; a path through a file
// names nothing.
TEST_F(DiscFiles, PathsFindTheirFile) {
    // The metadata starts at sector 0 of the image, so the volume descriptor in sector 16 is at
    // 0x8000. Its root directory record begins at +156, with the extent's sector 2 bytes in and
    // its size 10 bytes in, hence 158 and 166.
    const std::vector<std::uint8_t>& pvd = disc->layout.metadata;
    const std::uint32_t root_sector = le32_at(pvd, 0x8000 + 158);
    const std::uint32_t root_size = le32_at(pvd, 0x8000 + 166);
    struct Case {
        const char* path;
        const char* file; // null: not found
    } cases[] = {
        {"cdrom0:\\DIR\\FILE.BIN;1", "DIR/FILE.BIN"},
        {"\\dir\\file.bin", "DIR/FILE.BIN"},
        {"dir/FILE.BIN", "DIR/FILE.BIN"},
        {"DIR/FILE.BIN;7", "DIR/FILE.BIN"},
        {"cdrom0:DIR\\FILE.BIN", "DIR/FILE.BIN"},
        {"//DIR\\\\sub/Deep.Bin;1", "DIR/SUB/DEEP.BIN"},
        {"a:b:BIG.BIN", nullptr}, // only the first ':' ends the prefix
        {"DIR/FILE.BI", nullptr},
        {"DIR/FILE.BINS", nullptr},
        {"FILE.BIN", nullptr},
        {"DIR/FILE.BIN/X", nullptr},
        {"DIR/RECORDS.BIN/X", nullptr}, // only folders are walked into
        {"BIG.BIN/DIR/FILE.BIN", nullptr},
        {"DIR/;1/FILE.BIN", nullptr}, // a component cut to nothing matches no record
        {"DIR/\xC9\xE9.BIN", nullptr},
    };
    for (const Case& c : cases) {
        // Neither 1 is a right answer for a file here, so an output that a successful lookup left
        // unwritten shows up.
        std::uint32_t sector = 1, size = 1;
        const bool found = iso_find_file(c.path, sector, size);
        EXPECT_EQ(found, c.file != nullptr) << c.path;
        // The outputs are compared only after a hit; what a failed walk leaves in them is not
        // checked for these paths.
        if (c.file && found) {
            EXPECT_EQ(sector, sector_of(c.file)) << c.path;
            EXPECT_EQ(size, bytes_of(c.file).size()) << c.path;
        }
    }

    // A folder is found as its directory extent; a path without components finds nothing, leaving the
    // root's extent in the outputs.
    std::uint32_t sector = 0, size = 0;
    EXPECT_TRUE(iso_find_file("\\DIR\\SUB", sector, size));
    // The size of a folder is that of its extent, a whole sector, however few records are in it.
    EXPECT_EQ(size, 2048u);
    for (const char* empty : {"", "cdrom0:", "\\\\", "cdrom0:/"}) {
        // Reset on each pass, so that the root's extent must come from this call and not from the
        // one before.
        sector = size = 1;
        EXPECT_FALSE(iso_find_file(empty, sector, size)) << empty;
        EXPECT_EQ(sector, root_sector) << empty;
        EXPECT_EQ(size, root_size) << empty;
    }

    // The next test's SetUp attaches the disc again.
    use_disc(nullptr);
    EXPECT_FALSE(iso_find_file("DIR/FILE.BIN", sector, size)) << "no disc";
}

// Strings end at their NUL, their cap, or where RAM ends.
TEST_F(DiscFiles, GuestStringsStopAtTheirEnd) {
    put_string(name_at, "cdrom0:\\X");
    // These are the last three bytes of RAM with no NUL after them, so only the end of RAM can
    // stop the string.
    std::memcpy(guest_ram + ee_ram_size - 3, "END", 3);
    EXPECT_EQ(guest_string(name_at, 300), "cdrom0:\\X");
    // The cap counts characters: 6 of them keep "cdrom0" and drop the colon.
    EXPECT_EQ(guest_string(name_at, 6), "cdrom0");
    EXPECT_EQ(guest_string(0x20000000 + name_at, 300), "cdrom0:\\X") << "a mirror";
    EXPECT_EQ(guest_string(ee_ram_size - 3, 300), "END");
    // A string that starts at the end of RAM is empty rather than an error.
    EXPECT_EQ(guest_string(ee_ram_size, 300), "");
}

// Open, lseek, read and close as the game's file library answers them.
TEST_F(DiscFiles, TheFileCallsReadTheDisc) {
    // The first descriptor is 3 and the following ones count up from it.
    EXPECT_EQ(open("cdrom0:\\DIR\\FILE.BIN;1"), 3);
    EXPECT_EQ(last_lines, std::vector<std::string>{fmt::format(
                              "io: sceOpen(\"cdrom0:\\DIR\\FILE.BIN;1\") -> fd 3 (sector {}, 100 bytes)",
                              sector_of("DIR/FILE.BIN"))});
    EXPECT_EQ(open("\\BIG.BIN;1"), 4);
    EXPECT_EQ(open("\\DIR\\OTHER.TXT;1"), 5);
    // A failed open uses up no descriptor: the last was 5, and the next successful open below gets
    // 6.
    EXPECT_EQ(open("\\DIR\\NONE.BIN;1"), -2);
    EXPECT_EQ(last_lines, std::vector<std::string>{"io: sceOpen(\"\\DIR\\NONE.BIN;1\") - not on the disc"});
    // Close answers 0 whatever the descriptor, but after it lseek and read on descriptor 4 answer
    // -9.
    EXPECT_EQ(file_call(close_row, 4), 0);
    EXPECT_EQ(file_call(close_row, 4), 0) << "closing twice";
    EXPECT_EQ(file_call(close_row, 77), 0) << "never open";
    EXPECT_EQ(file_call(lseek_row, 4, 0, 0), -9);
    EXPECT_EQ(file_call(read_row, 4, buffer, 16), -9);
    EXPECT_EQ(open("\\BIG.BIN;1"), 6) << "descriptors are not reused";

    // lseek on the 100-byte file, each row from where the one before left the position.
    struct Seek {
        std::int32_t offset;
        // 0 counts from the start, 1 from the position, 2 from the end. An unknown value such as 7
        // counts from the end as well: 100 - 1 = 99.
        std::uint32_t whence;
        // The result is held within 0 to 100: 50 past the end gives 100, and 200 before it gives
        // 0.
        std::int32_t position;
    } seeks[] = {
        {-10, 2, 90}, {50, 2, 100},      {-200, 2, 0},        {30, 0, 30},         {5, 1, 35}, {-100, 1, 0},
        {-1, 7, 99},  {INT32_MIN, 1, 0}, {INT32_MAX, 2, 100}, {INT32_MAX, 0, 100}, {-1, 0, 0},
    };
    // The INT32 rows need a sum wider than 32 bits: 100 + INT32_MAX would wrap to a negative
    // number and land at 0 instead of 100. Offsets are passed zero-extended, so the hook has to
    // take the low 32 bits as signed.
    for (const Seek& s : seeks)
        EXPECT_EQ(file_call(lseek_row, 3, static_cast<std::uint32_t>(s.offset), s.whence), s.position)
            << s.offset << " whence " << s.whence;

    // Reads take what is left of the file, never more.
    const std::vector<std::uint8_t>& file = bytes_of("DIR/FILE.BIN");
    file_call(lseek_row, 3, 80, 0);
    // The fill shows whether a read writes beyond the bytes it reports.
    std::memset(guest_ram + buffer, 0xEE, 64);
    EXPECT_EQ(file_call(read_row, 3, buffer, 10), 10);
    EXPECT_EQ(guest_bytes(buffer, 10), std::vector<std::uint8_t>(file.begin() + 80, file.begin() + 90));
    // The position is 90 by now, so a request for 64 bytes gets the last 10.
    EXPECT_EQ(file_call(read_row, 3, buffer, 64), 10);
    EXPECT_EQ(guest_bytes(buffer, 10), std::vector<std::uint8_t>(file.begin() + 90, file.end()));
    EXPECT_EQ(guest_ram[buffer + 10], 0xEE);
    // A seek by 0 from the position reports it without moving it.
    EXPECT_EQ(file_call(lseek_row, 3, 0, 1), 100);

    // At the end nothing is read, even without a disc; elsewhere a failed read keeps the position.
    use_disc(nullptr);
    // The position is 100, so nothing is left and the missing disc does not matter.
    EXPECT_EQ(file_call(read_row, 3, buffer, 64), 0);
    file_call(lseek_row, 3, 40, 0);
    // With 60 bytes left the disc is needed, and the read answers -5. The seeks around it still
    // work, as they need no disc.
    EXPECT_EQ(file_call(read_row, 3, buffer, 64), -5);
    EXPECT_EQ(file_call(lseek_row, 3, 0, 1), 40);
    use_disc(disc->disc);
    // Only 8 of the 16 bytes would fit below the end of RAM. The read is refused as a whole with
    // 0, and the position checked below has not moved.
    EXPECT_EQ(file_call(read_row, 3, ee_ram_size - 8, 16), 0) << "a buffer that does not lie in RAM";
    EXPECT_EQ(file_call(read_row, 3, buffer, 0), 0);
    EXPECT_EQ(file_call(lseek_row, 3, 0, 1), 40);

    // A file of several sectors reads across its sectors.
    const std::vector<std::uint8_t>& big = bytes_of("BIG.BIN");
    // Bytes 2000 to 5999 of 6644: the last 48 of the first sector, all 2048 of the second and 1904
    // of the third. Both ends of the read fall inside a sector.
    file_call(lseek_row, 6, 2000, 0);
    EXPECT_EQ(file_call(read_row, 6, buffer, 4000), 4000);
    EXPECT_EQ(guest_bytes(buffer, 4000), std::vector<std::uint8_t>(big.begin() + 2000, big.begin() + 6000));
}

// Adds a bound client for each of the three servers. The client records lie 0x100 apart by the low
// four bits of the server number, so those bits must differ between the servers.
class DiscServers : public DiscFiles {
protected:
    void SetUp() override {
        DiscFiles::SetUp();
        for (std::uint32_t server : {disc_status_server, disc_read_server, disc_search_server})
            bind(client_record + 0x100 * (server & 0xF), server);
    }
    // Sends the call through the client that SetUp bound for this server, using the same address
    // formula, and returns the log lines of the server itself.
    std::vector<std::string> call(std::uint32_t server, const Call& c) {
        Call routed = c;
        routed.client = client_record + 0x100 * (server & 0xF);
        std::vector<std::string> lines = rpc(routed);
        // The lines about the first call and the sent data come from the call layer; without them
        // a quiet call compares equal to an empty list.
        std::erase_if(lines, [](const std::string& l) {
            return l.starts_with("io: first call") || l.starts_with("io:   send");
        });
        expect_returned();
        return lines;
    }
    // A read request of the read server: {sector, count, destination} per entry.
    static void put_entries(std::uint32_t at, std::initializer_list<std::array<std::uint32_t, 3>> entries) {
        // Entries are packed at 12 bytes each. No end entry is added, so a chain that needs one
        // must list it.
        for (const auto& e : entries) {
            std::memcpy(guest_ram + at, e.data(), 12);
            at += 12;
        }
    }
    // The expected sectors, read straight from the suite's own disc. This goes past the counted
    // read path, so disc_reads does not change.
    static std::vector<std::uint8_t> image(std::uint32_t sector, std::uint32_t count) {
        std::vector<std::uint8_t> bytes(std::size_t{count} * 2048);
        disc->disc->read(std::uint64_t{sector} * 2048, bytes.data(), bytes.size());
        return bytes;
    }
};

// The status server's fixed answers.
TEST_F(DiscServers, StatusQueriesHaveFixedAnswers) {
    const std::uint32_t answers[][2] = {{3, 0x14}, {4, 0}, {34, 1}, {5, 0}, {0, 0}};
    for (const auto& [function, word] : answers) {
        // A value none of the answers has, so that an answer of 0 is seen to be written.
        write_guest_u32(receive, 0x77);
        call(disc_status_server, {.function = function, .receive = receive, .receive_size = 4});
        EXPECT_EQ(read_guest_u32(receive), word) << function;
    }
}

// Function 1 reads one run of sectors; its failures are logged with the request as sent.
TEST_F(DiscServers, ReadsOneRunOfSectors) {
    const std::uint32_t big = sector_of("BIG.BIN");
    // The second and third sectors of BIG.BIN, to a mirror address; the data is expected at the
    // plain one.
    put_entries(send, {{big + 1, 2, 0x20000000 | buffer}});
    EXPECT_EQ(call(disc_read_server, {.function = 1, .send = send, .send_size = 12}),
              std::vector<std::string>{});
    EXPECT_EQ(guest_bytes(buffer, 4096), image(big + 1, 2));
    EXPECT_EQ(disc_reads, 1u);

    // The destination leaves room for 2044 bytes, 4 too few for the sector, and the whole read
    // fails.
    put_entries(send, {{big, 1, ee_ram_size - 2048 + 4}});
    EXPECT_EQ(call(disc_read_server, {.function = 1, .send = send, .send_size = 12}),
              std::vector<std::string>{fmt::format("io: sceCdRead(lsn {}, 1 sectors, {:08X}) failed", big,
                                                   ee_ram_size - 2048 + 4)});
    put_entries(send, {{0xFFFFFF00, 1, buffer}});
    EXPECT_EQ(call(disc_read_server, {.function = 1, .send = send, .send_size = 12}).size(), 1u)
        << "past the end of the disc";
    put_entries(send, {{big, 1, buffer}});
    // An entry takes 12 bytes. One byte less and the request is dropped without a log line.
    EXPECT_EQ(call(disc_read_server, {.function = 1, .send = send, .send_size = 11}),
              std::vector<std::string>{})
        << "a short request is not read";
    // Still the one good read from the start: neither the failed requests nor the short one
    // counted.
    EXPECT_EQ(disc_reads, 1u);
}

// A chain reads up to 64 runs; an entry it cannot serve is logged and the chain goes on.
TEST_F(DiscServers, ChainsReadTheirRuns) {
    const std::uint32_t big = sector_of("BIG.BIN");
    std::memset(guest_ram + send, 0, 788);
    // Sector 0xFFFFFFFF ends a chain, so the valid entry behind it must not be read.
    put_entries(send, {{0xFFFFFFFF, 1, buffer}, {big, 1, buffer}});
    EXPECT_EQ(call(disc_read_server, {.function = 15, .send = send}), std::vector<std::string>{});
    EXPECT_EQ(disc_reads, 0u) << "a chain that begins with its end";

    // 64 entries and no end: every one is read; bit 0 of a destination is cleared.
    for (std::uint32_t i = 0; i < 64; ++i)
        put_entries(send + 12 * i, {{big + i % 4, 1, (buffer + 2048 * i) | (i == 5 ? 1u : 0u)}});
    // The 64 entries go round the four sectors of BIG.BIN into neighbouring 2048-byte slots. Only
    // the limit of 64 stops this chain. Entry 5 has an odd destination, yet its data must start at
    // the even address.
    EXPECT_EQ(call(disc_read_server, {.function = 15, .send = send}), std::vector<std::string>{});
    // One read per entry; runs that follow each other on the disc are not joined.
    EXPECT_EQ(disc_reads, 64u);
    for (std::uint32_t i = 0; i < 64; ++i)
        ASSERT_EQ(guest_bytes(buffer + 2048 * i, 2048), image(big + i % 4, 1)) << i;

    disc_reads = 0;
    // Sector 0x80000000 is negative when signed but is not the end mark, so it is logged and
    // passed over. Of the four entries only the third is read.
    put_entries(send, {{0x80000000, 1, buffer},
                       {big, 0x200000, buffer}, // 2^32 bytes: no 32-bit wrap to an empty read
                       {big, 1, buffer | 1},
                       {0xFFFFFFFF, 0, 0}});
    EXPECT_EQ(call(disc_read_server, {.function = 15, .send = send}),
              (std::vector<std::string>{
                  fmt::format("io: sceCdReadChain entry (sector -2147483648, 1 sectors, {:08X}) not served",
                              buffer),
                  fmt::format("io: sceCdReadChain entry (sector {}, 2097152 sectors, {:08X}) not served", big,
                              buffer)}));
    EXPECT_EQ(disc_reads, 1u);

    // There are 700 bytes up to the end of RAM, and 64 entries take 768. The chain is refused as a
    // whole and nothing is logged.
    EXPECT_EQ(call(disc_read_server, {.function = 15, .send = ee_ram_size - 700}), std::vector<std::string>{})
        << "a chain whose entries do not lie in RAM is not read";
    EXPECT_EQ(disc_reads, 1u);
}

// The search server fills the caller's file record from the path at +36.
TEST_F(DiscServers, SearchesFillTheFileRecord) {
    // Filled with ones, so that the zeros the server writes can be told from bytes it left alone.
    std::memset(guest_ram + send, 0xFF, 300);
    put_string(send + 36, "\\DIR\\FILE.BIN;1");
    EXPECT_EQ(call(disc_search_server, {.send = send, .receive = receive, .receive_size = 4}),
              std::vector<std::string>{
                  fmt::format("io: sceCdSearchFile(\"\\DIR\\FILE.BIN;1\") -> found (sector {}, 100 bytes)",
                              sector_of("DIR/FILE.BIN"))});
    // The reply word is 1 for found and 0 for not found; the sector goes to +0 of the record and
    // the size to +4.
    EXPECT_EQ(read_guest_u32(receive), 1u);
    EXPECT_EQ(read_guest_u32(send), sector_of("DIR/FILE.BIN"));
    EXPECT_EQ(read_guest_u32(send + 4), 100u);
    // The 28 bytes from +8 to +35: 8 of name, then 20 zeros.
    std::vector<std::uint8_t> name(28, 0);
    std::memcpy(name.data(), "FILE.BIN", 8);
    EXPECT_EQ(guest_bytes(send + 8, 28), name)
        << "the name without its version, zeros to +23, date and word zero";
    // The path starts right behind the filled part, so one byte too many would destroy its first
    // character.
    EXPECT_EQ(guest_ram[send + 36], '\\');

    std::memset(guest_ram + send, 0xFF, 36);
    put_string(send + 36, "\\DIR\\NONE.BIN;1");
    const std::vector<std::string> lines =
        call(disc_search_server, {.send = send, .receive = receive, .receive_size = 4});
    // Stops the test here if there is no line, since lines[0] is used next.
    ASSERT_EQ(lines.size(), 1u);
    // Only the beginning is compared; the numbers logged for a miss are left open.
    EXPECT_TRUE(lines[0].starts_with("io: sceCdSearchFile(\"\\DIR\\NONE.BIN;1\") -> NOT FOUND (sector "))
        << lines[0];
    EXPECT_EQ(read_guest_u32(receive), 0u);
    EXPECT_TRUE(all(send, 36, 0xFF)) << "a failed search leaves the record alone";

    EXPECT_EQ(call(disc_search_server, {.send = ee_ram_size - 200, .receive = receive, .receive_size = 4}),
              std::vector<std::string>{})
        << "a record that does not lie in RAM";
}

// A disc image made by hand: the root's records go on in its second sector after a record of length 0
// in the middle of the first, which hides a record behind it; a movie file begins with a RIFF AVI
// header.
class HandMadeImage : public DiscServers {
protected:
    // The root takes sectors 18 and 19, A.BIN takes 20, the 3000 bytes of the movie take 21 and
    // 22, and the hidden file takes 23, which makes 24 sectors in all.
    static constexpr std::uint32_t root = 18, a_file = 20, movie = 21, hidden = 23;
    static void SetUpTestSuite() {
        DiscServers::SetUpTestSuite();
        const fs::path folder = qor::testing::fresh_folder("hand_made_image");
        // The header is laid over the pattern: "RIFF" at 0 and "AVI LIST" at 8. Bytes 4 to 7, the
        // chunk size in a real file, keep the pattern.
        std::vector<std::uint8_t> movie_bytes = pattern(3000, 9);
        std::memcpy(movie_bytes.data(), "RIFF", 4);
        std::memcpy(movie_bytes.data() + 8, "AVI LIST", 8);
        write_host_file(folder / "A.BIN", pattern(10, 5));
        write_host_file(folder / "MOVIE.AVI", movie_bytes);
        write_host_file(folder / "HIDDEN.BIN", pattern(10, 6));

        IsoLayout layout;
        // Sectors 0 to 19, up to the end of the root directory; the file data behind them comes
        // from the host files.
        layout.metadata.assign(20 * 2048, 0);
        layout.total_sectors = 24;
        std::uint8_t* pvd = layout.metadata.data() + 16 * 2048;
        pvd[0] = 1;
        std::memcpy(pvd + 1, "CD001", 5);
        const std::uint32_t root_size = 2 * 2048;
        // Sets the little-endian halves of the root's sector and size. The big-endian copies that
        // ISO 9660 puts behind them stay zero.
        std::memcpy(pvd + 158, &root, 4);
        std::memcpy(pvd + 166, &root_size, 4);
        auto name = [](const char* n) {
            return std::span(reinterpret_cast<const std::uint8_t*>(n), std::strlen(n));
        };
        std::uint64_t at = root * 2048;
        // ISO 9660 names a folder's entry for itself with the single byte 0 and the one for its
        // parent with the single byte 1.
        const std::uint8_t self[] = {0}, parent[] = {1};
        write_dir_record(layout, at, self, root, root_size, true, {});
        write_dir_record(layout, at, parent, root, root_size, true, {});
        write_dir_record(layout, at, name("A.BIN;1"), a_file, 10, false, {});
        at += 2; // a record of length 0, then one the walk never reaches
        write_dir_record(layout, at, name("HIDDEN.BIN;1"), hidden, 10, false, {});
        // Jumps to the start of the root's second sector, wherever the records of the first ended.
        at = (root + 1) * 2048;
        write_dir_record(layout, at, name("MOVIE.AVI;1"), movie, 3000, false, {});
        // The hidden file has its data on the disc like the others, so a lookup that misses it
        // does so because of the directory records alone.
        layout.file_entries = {{"A.BIN", folder / "A.BIN", a_file, 10},
                               {"MOVIE.AVI", folder / "MOVIE.AVI", movie, 3000},
                               {"HIDDEN.BIN", folder / "HIDDEN.BIN", hidden, 10}};
        hand_made = VirtualDisc::from_layout(std::move(layout), folder, "TEST");
    }
    static void TearDownTestSuite() {
        hand_made.reset();
        DiscServers::TearDownTestSuite();
    }
    void SetUp() override {
        DiscServers::SetUp();
        // Replaces the disc that the base SetUp attached. image() and sector_of() still refer to
        // the suite's ordinary disc.
        use_disc(hand_made);
    }
    static inline std::shared_ptr<VirtualDisc> hand_made;
};

// A length of 0 ends the sector, not the folder: MOVIE.AVI in the next sector must still be found,
// while HIDDEN.BIN behind the gap must not.
TEST_F(HandMadeImage, ARecordOfLengthZeroEndsItsSector) {
    std::uint32_t sector = 0, size = 0;
    EXPECT_TRUE(iso_find_file("\\A.BIN;1", sector, size));
    EXPECT_EQ(sector, a_file);
    EXPECT_TRUE(iso_find_file("\\MOVIE.AVI;1", sector, size));
    EXPECT_EQ(sector, movie);
    EXPECT_EQ(size, 3000u);
    EXPECT_FALSE(iso_find_file("\\HIDDEN.BIN;1", sector, size));
}

// A read that begins a movie file notes its sector; other reads leave the note alone.
TEST_F(HandMadeImage, ReadingAMovieNotesItsSector) {
    put_entries(send, {{a_file, 1, buffer}});
    call(disc_read_server, {.function = 1, .send = send, .send_size = 12});
    EXPECT_EQ(movie_sector, 0u);
    put_entries(send, {{movie, 2, buffer}});
    call(disc_read_server, {.function = 1, .send = send, .send_size = 12});
    EXPECT_EQ(movie_sector, movie);
    // The second entry starts in the middle of the movie, where there is no header, so the note
    // keeps its value.
    put_entries(send, {{a_file, 1, buffer}, {movie + 1, 1, buffer + 2048}, {0xFFFFFFFF, 0, 0}});
    call(disc_read_server, {.function = 15, .send = send});
    EXPECT_EQ(movie_sector, movie);
    // With bit 0 set in the destination, the header lies at the cleared address, and the movie
    // must still be recognised there.
    put_entries(send, {{movie, 1, buffer | 1}, {0xFFFFFFFF, 0, 0}});
    // Cleared, so that the chain itself has to set the note again.
    movie_sector = 0;
    call(disc_read_server, {.function = 15, .send = send});
    EXPECT_EQ(movie_sector, movie) << "through a chain";
    // Two single runs, two chain entries, then one more.
    EXPECT_EQ(disc_reads, 5u);
}

// A host file that shrank after the disc was opened fails the read, not the run.
TEST(DiscRead, AHostReadThatFailsIsAFailedRead) {
    const fs::path folder = qor::testing::fresh_folder("shrinking_disc");
    const TestFile files[] = {{"GONE.BIN", 5000, 1}};
    TestDisc t = make_test_disc(folder, files);
    use_disc(t.disc);
    std::vector<std::uint8_t> bytes(5000);
    const std::uint64_t at = std::uint64_t{t.sectors.at("GONE.BIN")} * 2048;
    EXPECT_TRUE(disc_read(at, bytes.data(), bytes.size()));
    EXPECT_EQ(bytes, t.bytes.at("GONE.BIN"));
    // The layout still gives the file 5000 bytes, so the same request now runs out of host data
    // after 100.
    fs::resize_file(folder / "GONE.BIN", 100);
    EXPECT_FALSE(disc_read(at, bytes.data(), bytes.size()));
    // Starts 10 bytes before the end and asks for 20; a partial result does not count as success.
    EXPECT_FALSE(disc_read(t.disc->total_bytes() - 10, bytes.data(), 20)) << "past the end of the image";
    // Nothing else detaches the disc here, as this test has no fixture. The last check then needs
    // no disc to be in use.
    use_disc(nullptr);
    EXPECT_FALSE(disc_read(0, bytes.data(), 16));
}

// Every file of a fixture disc's image lies where xorriso finds it, and the file hooks read its bytes.
TEST_F(DiscFiles, TheLookupAgreesWithXorriso) {
    const fs::path work = qor::testing::fresh_folder("xorriso");
    const ExpectedDisc table = qor::testing::make_fixture_disc(QOR_SAMPLE_PROGRAM, work / "disc");
    const std::shared_ptr<VirtualDisc> fixture =
        VirtualDisc::from_layout(disc_files_from_rom(work / "disc", table), work / "disc", "TEST");
    {
        // The block closes the stream, so the image is complete on the host before xorriso opens
        // it.
        std::ofstream image(work / "disc.iso", std::ios::binary);
        std::vector<std::uint8_t> block(1 << 20);
        for (std::uint64_t at = 0; at < fixture->total_bytes(); at += block.size()) {
            // The last block may be shorter than 1 MiB, so only the n bytes that were read are
            // written.
            const std::uint64_t n = fixture->read(at, block.data(), block.size());
            image.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        }
    }
    const host::ProcessResult r =
        host::run_process(QOR_XORRISO, {"-indev", (work / "disc.iso").string(), "-find", "/", "-type", "f",
                                        "-exec", "report_lba", "--"});
    ASSERT_EQ(r.exit_code, 0) << r.output;

    use_disc(fixture);
    // Captures the start sector, the size in bytes and the path without its leading slash; the
    // number between sector and size is skipped.
    const std::regex row(R"(File data lba:\s*\d+\s*,\s*(\d+)\s*,\s*\d+\s*,\s*(\d+)\s*,\s*'/(.*)'\s*)");
    std::size_t files = 0;
    for (const std::string& line : qor::testing::lines_of(r.output)) {
        std::smatch m;
        // Other output of xorriso does not match and is passed over. The count after the loop
        // makes sure that the file rows did match.
        if (!std::regex_match(line, m, row))
            continue;
        ++files;
        const std::string path = m[3];
        std::uint32_t sector = 0, size = 0;
        ASSERT_TRUE(iso_find_file(path, sector, size)) << path;
        EXPECT_EQ(sector, std::stoul(m[1])) << path;
        EXPECT_EQ(size, std::stoul(m[2])) << path;

        // The host file has no version suffix. A path without ';' is used whole, because find then
        // returns npos.
        const std::vector<std::uint8_t> host =
            read_file(work / "disc" / path.substr(0, path.find(';')), 1 << 26);
        const std::int32_t fd = open("cdrom0:\\" + path);
        ASSERT_GE(fd, 3) << path;
        std::memset(guest_ram + buffer, 0, host.size() + 1);
        // Asks for one byte more than the file has and expects its exact size back.
        EXPECT_EQ(file_call(read_row, static_cast<std::uint32_t>(fd), buffer,
                            static_cast<std::uint32_t>(host.size() + 1)),
                  static_cast<std::int32_t>(host.size()))
            << path;
        // A plain comparison, so that a mismatch reports the path and not the contents of both
        // files.
        EXPECT_TRUE(guest_bytes(buffer, host.size()) == host) << path;
        file_call(close_row, static_cast<std::uint32_t>(fd));
    }
    // Fails if xorriso listed nothing or its rows were not recognised, in which case the loop
    // would have checked no file.
    EXPECT_EQ(files, table.files.size());
}

} // namespace
