/*
 * Runs the file helpers against real files and checks both results and error texts. Each Files
 * test works in a new folder, and error_of turns a thrown qor::Error into a string so that whole
 * messages can be compared. Faults that a disk seldom gives are injected through the host layer;
 * that state lives outside the fixture, so it is cleared both before and after a test. The path
 * and error-text tests at the end need neither a folder nor faults.
 */
#include "common/files.h"

#include "common/error.h"
#include "host/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <regex>
#include <sys/stat.h>

namespace fs = std::filesystem;
using host::testing::FileOp;

namespace {

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        host::testing::clear_failures();
        // Several checkouts may run these tests at once: every run gets a folder of its own.
        dir = fs::temp_directory_path() / ("qor_files_" + std::to_string(std::random_device{}()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        host::testing::clear_failures();
        fs::remove_all(dir);
    }
    // The unnamed stream is flushed and closed at the end of its statement, so the bytes are in
    // the file before its path is returned. A file of the same name is overwritten.
    fs::path make(const std::string& name, const std::string& bytes) {
        fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    static std::string contents(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Catches qor::Error alone: an exception of another type passes through and fails the test,
    // and "(no error)" means that f returned.
    template <typename F> static std::string error_of(F&& f) {
        try {
            f();
        } catch (const qor::Error& e) {
            return e.what();
        }
        return "(no error)";
    }
    fs::path dir;
};

TEST_F(Files, ReadFileAcceptsExactlyTheCap) {
    fs::path p = make("cap.bin", std::string(100, 'x'));
    EXPECT_EQ(qor::read_file(p, 100).size(), 100u);
    EXPECT_EQ(error_of([&] { qor::read_file(p, 99); }),
              "'" + p.string() + "' is 100 bytes, larger than the 99 bytes expected for this kind of file");
}

TEST_F(Files, OpenAndRangeFailures) {
    fs::path missing = dir / "missing.bin";
    EXPECT_EQ(error_of([&] { qor::ReadOnlyFile f(missing); }),
              "cannot open '" + missing.string() + "' for reading: No such file or directory (error 2)");

    fs::path empty = make("empty.bin", "");
    qor::ReadOnlyFile f(empty);
    EXPECT_EQ(f.size(), 0u);
    // Offset 0 equals the size, and an empty range may start there; a single byte is already out
    // of range.
    EXPECT_NO_THROW(f.read_at(0, {}));
    std::uint8_t byte;
    EXPECT_EQ(error_of([&] { f.read_at(0, std::span(&byte, 1)); }),
              "read of 1 bytes at offset 0 is outside '" + empty.string() + "' (0 bytes)");

    fs::path small = make("small.bin", "abcd");
    qor::ReadOnlyFile g(small);
    host::testing::clear_failures();
    // An offset past the end is refused even for an empty range: 5 is beyond the size of 4.
    EXPECT_EQ(error_of([&] { g.read_at(5, {}); }),
              "read of 0 bytes at offset 5 is outside '" + small.string() + "' (4 bytes)");
    EXPECT_EQ(host::testing::call_count(FileOp::read), 0u) << "the range is checked before any read";
    EXPECT_EQ(g.read(1, 3), (std::vector<std::uint8_t>{'b', 'c', 'd'}));
}

TEST_F(Files, InjectedReadAndSizeFailures) {
    fs::path p = make("data.bin", "abcd");
    host::testing::inject_failure(FileOp::size, EIO);
    EXPECT_EQ(error_of([&] { qor::ReadOnlyFile f(p); }),
              "cannot get the size of '" + p.string() + "': Input/output error (error 5)");
    // Opening the same file now has to succeed with no clear_failures in between, so the test
    // relies on an injected failure being spent by the call it hits.
    qor::ReadOnlyFile f(p);
    host::testing::inject_failure(FileOp::read, EIO);
    EXPECT_EQ(error_of([&] { f.read(0, 4); }),
              "read error in '" + p.string() + "' at offset 0: Input/output error (error 5)");
}

TEST_F(Files, ShortFileGivesUnexpectedEnd) {
    fs::path p = make("shrinks.bin", "abcdefgh");
    qor::ReadOnlyFile f(p);
    fs::resize_file(p, 3); // the size was taken at open
    // Eight bytes still pass the range check against the size held by f, so the shortage shows
    // only while reading, and the message gives offset 3, where the data ran out.
    EXPECT_EQ(error_of([&] { f.read(0, 8); }), "unexpected end of '" + p.string() + "' at offset 3");
}

TEST_F(Files, LargeReadsAreSplitIntoChunks) {
    fs::path p = dir / "sparse.bin";
    const std::uint64_t size = 2 * qor::io_chunk + 5;
    { std::ofstream(p, std::ios::binary); }
    // Growing the file this way fills it with zero bytes, so only the two marks below have to be
    // written.
    fs::resize_file(p, size);
    {
        // in together with out opens the file without truncating it; out alone would throw the new
        // length away.
        std::fstream out(p, std::ios::binary | std::ios::in | std::ios::out);
        // The marks sit on the first byte of the second chunk and the last byte of the file, so a
        // chunk stored at the wrong place would show.
        out.seekp(static_cast<std::streamoff>(qor::io_chunk));
        out.put('A');
        out.seekp(static_cast<std::streamoff>(size - 1));
        out.put('Z');
    }
    host::testing::clear_failures();
    std::vector<std::uint8_t> bytes = qor::read_file(p, size);
    ASSERT_EQ(bytes.size(), size);
    EXPECT_EQ(bytes[qor::io_chunk], 'A');
    EXPECT_EQ(bytes[size - 1], 'Z');
    EXPECT_EQ(bytes[0], 0);
    EXPECT_GE(host::testing::call_count(FileOp::read), 3u);
}

TEST_F(Files, WriteFileCreatesFoldersAndReplaces) {
    fs::path target = dir / "a" / "b" / "list.tsv";
    qor::write_file(target, std::string_view("one"));
    EXPECT_EQ(contents(target), "one");
    qor::write_file(target, std::string_view(""));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_FALSE(fs::exists(dir / "a" / "b" / "list.tsv.tmp"));
}

TEST_F(Files, WriteFailuresKeepTheOldTarget) {
    fs::path target = make("keep.txt", "old");
    // The temporary file has a name of its own beside the target: "keep.txt.<unique>.tmp".
    const std::string temp = "'" + target.string() + ".[0-9]+-[0-9]+-[0-9a-f]+\\.tmp'";
    struct Case {
        FileOp op;
        int error;
        std::string message; // a regular expression
    };
    const Case cases[] = {
        {FileOp::create, EACCES,
         "cannot create '" + target.string() + ".tmp': Permission denied \\(error 13\\)"},
        {FileOp::write, ENOSPC, "write error in " + temp + ": No space left on device \\(error 28\\)"},
        {FileOp::sync, EIO, "write error in " + temp + ": Input/output error \\(error 5\\)"},
        {FileOp::close, EIO, "write error in " + temp + ": Input/output error \\(error 5\\)"},
        {FileOp::rename, EXDEV,
         "cannot move " + temp + " into place as '" + target.string() +
             "': Invalid cross-device link \\(error 18\\)"},
    };
    // Whichever step fails, the target must still hold "old", which also gives the next case the
    // same start. Failures are cleared first so that one case cannot reach into the next.
    for (const Case& c : cases) {
        host::testing::clear_failures();
        host::testing::inject_failure(c.op, c.error);
        const std::string message =
            error_of([&] { qor::write_file(target, std::string_view("new contents")); });
        EXPECT_TRUE(std::regex_match(message, std::regex(c.message))) << message;
        EXPECT_EQ(contents(target), "old");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
            << "the temporary file is removed";
    }
    host::testing::clear_failures();
    qor::write_file(target, std::string_view("new"));
    EXPECT_EQ(contents(target), "new");
}

// Links are followed and the file they lead to is replaced; what is not a regular file is never
// replaced.
TEST_F(Files, WritesGoThroughLinksAndNeverReplaceOtherFiles) {
    make("real.txt", "old");
    fs::create_directories(dir / "sub");
    // A relative link is resolved from the folder that holds it, so this one leads from sub up to
    // real.txt in dir; chain then reaches the same file through two links.
    fs::create_symlink("../real.txt", dir / "sub" / "relative");
    fs::create_symlink(dir / "sub" / "relative", dir / "chain");
    fs::create_symlink("missing.txt", dir / "dangling");
    fs::create_symlink("/dev/null", dir / "device");
    fs::create_symlink("sub", dir / "folder");
    ::mkfifo((dir / "fifo").c_str(), 0644);
    struct Case {
        const char* name;
        std::string error;      // empty for success
        const char* written_to; // what holds the bytes afterwards
    } cases[] = {
        {"sub/relative", "", "real.txt"},
        {"chain", "", "real.txt"},
        {"dangling", "", "missing.txt"},
        {"device", "'" + (dir / "device").string() + "' is not a regular file", nullptr},
        {"folder", "'" + (dir / "folder").string() + "' is not a regular file", nullptr},
        {"fifo", "'" + (dir / "fifo").string() + "' is not a regular file", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes written are the case's own name, so real.txt must change from "sub/relative"
        // to "chain", and a write that did nothing would be noticed.
        EXPECT_EQ(error_of([&] { qor::write_file(dir / c.name, std::string_view(c.name)); }),
                  c.error.empty() ? "(no error)" : c.error);
        if (c.written_to) {
            EXPECT_EQ(contents(dir / c.written_to), c.name);
            EXPECT_TRUE(fs::is_symlink(dir / c.name)) << "the link stays";
        }
    }
    EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST_F(Files, ReadingRefusesWhatIsNotARegularFileWithoutWaiting) {
    ::mkfifo((dir / "fifo").c_str(), 0644);
    // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here, so
    // such an open would hang the test; /dev/zero has no end to reach.
    for (const fs::path& p : {dir / "fifo", fs::path("/dev/zero")})
        EXPECT_EQ(error_of([&] { qor::ReadOnlyFile f(p); }), "'" + p.string() + "' is not a regular file");
}

TEST_F(Files, WriteFileReportsAFolderThatCannotBeMade) {
    fs::path blocker = make("file", "x");
    fs::path target = blocker / "sub" / "t.txt";
    std::string message = error_of([&] { qor::write_file(target, std::string_view("x")); });
    EXPECT_TRUE(message.starts_with("cannot create folder '" + (blocker / "sub").string() + "': "))
        << message;
}

TEST(LongPath, AbsoluteAndCleaned) {
    fs::path cwd = fs::current_path();
    EXPECT_EQ(qor::long_path("rel/x.txt"), cwd / "rel" / "x.txt");
    EXPECT_EQ(qor::long_path("/a//b/./c.txt"), fs::path("/a/b/c.txt"));
    // If /a is a link, /a/../b.txt need not be /b.txt, so dropping the pair could name another
    // file.
    EXPECT_EQ(qor::long_path("/a/../b.txt"), fs::path("/a/../b.txt")) << "'..' is left to the kernel";
    // fs::path tells "/a/b/" from "/a/b", so this checks that the final slash goes.
    EXPECT_EQ(qor::long_path("/a/b/"), fs::path("/a/b"));
}

TEST(OsErrorText, HostWording) {
    EXPECT_EQ(qor::os_error_text(2), "No such file or directory (error 2)");
    EXPECT_EQ(qor::os_error_text(99999), "unknown error (error 99999)");
}

} // namespace
