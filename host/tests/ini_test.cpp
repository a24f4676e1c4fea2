/*
 * Checks an INI reader and writer that loads its file on construction, answers and changes values
 * in memory, and touches the disk again only on commit. Most behaviour is held in tables that give
 * the text before, one key to read and write, and the exact text after, because a write must leave
 * the rest of the user's file as it was. The other tests cover number parsing, the commit as a
 * single replacement of the file, and load or commit failures that must keep the old contents. The
 * fixture gives each test an empty folder and clears injected failures on both sides of it.
 */
#include "host/ini.h"

#include "host/file.h"

#include "host/tests/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;
using host::testing::FileOp;

namespace {

class Ini : public ::testing::Test {
protected:
    void SetUp() override {
        host::testing::clear_failures();
        // The test's name is part of the folder's, so tests of this fixture running at the same
        // time do not share files.
        dir = host::testing::fresh_temp_folder(
            "qor_ini_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    void TearDown() override {
        host::testing::clear_failures();
        fs::remove_all(dir);
    }
    // Always the same path: a second call in one test replaces the earlier file.
    fs::path make(const std::string& text) {
        fs::path p = dir / "test.ini";
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    static std::string contents(const fs::path& p) {
        // Binary, so line ends and a byte-order mark are compared exactly as they were written.
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir;
};

struct Case {
    const char* what;
    std::optional<std::string> file; // none: no file
    const char* section;
    const char* key;
    // No value means that the key was not found. An empty string means that it is there with
    // nothing after the equals sign.
    std::optional<std::string> read;  // the value before the write
    std::optional<std::string> write; // none: only read
    // Not looked at in rows that only read.
    std::string after;                // the file's text after the write
};

TEST_F(Ini, ReadsAndWritesAsProfileFilesDo) {
    // A write replaces the first matching key found in any section of that name, and adds a line
    // only when none has it. In "[a] x=1, [b] k=9, [A] k=2" it changes the last line, while a key
    // found nowhere joins the first [a], before the blank lines that end it. A new section is set
    // off by a blank line unless the file was empty. Added lines take the file's own line ending.
    const Case cases[] = {
        {"sections and keys ignore case", "[Graphics]\nRenderer=0\n", "graphics", "RENDERER", "0", "1",
         "[Graphics]\nRenderer=1\n"},
        {"the first of two keys wins", "[a]\nk=1\nk=2\n", "a", "k", "1", "3", "[a]\nk=3\nk=2\n"},
        {"a repeated section is searched too", "[a]\nx=1\n[b]\nk=9\n[A]\nk=2\n", "a", "k", "2", "5",
         "[a]\nx=1\n[b]\nk=9\n[A]\nk=5\n"},
        {"a missing key joins the end of its section", "[a]\nx=1\n\n[b]\ny=2\n", "a", "k", std::nullopt, "7",
         "[a]\nx=1\nk=7\n\n[b]\ny=2\n"},
        {"a missing key joins the first of two sections", "[a]\n[b]\n[a]\nx=1\n", "a", "k", std::nullopt, "7",
         "[a]\nk=7\n[b]\n[a]\nx=1\n"},
        {"a missing section is appended", "; comment\n[a]\nx=1\n", "b", "k", std::nullopt, "1",
         "; comment\n[a]\nx=1\n\n[b]\nk=1\n"},
        {"a missing file reads as empty", std::nullopt, "graphics", "renderer", std::nullopt, "1",
         "[graphics]\nrenderer=1\n"},
        {"an empty file reads as empty", "", "a", "k", std::nullopt, "1", "[a]\nk=1\n"},
        {"comments are not keys", "[a]\n;k=9\n# k=8\nk = 4 \n", "a", "k", "4", "5",
         "[a]\n;k=9\n# k=8\nk = 5\n"},
        {"spaces around keys and values", "[ a ]\n k\t=  v w  \n", "a", "k", "v w", std::nullopt, ""},
        {"a value may hold '='", "[a]\nk=x=y\n", "a", "k", "x=y", std::nullopt, ""},
        {"an empty value", "[a]\nk=\n", "a", "k", "", "2", "[a]\nk=2\n"},
        {"UTF-8 text", "[a]\nname=Português\n", "a", "name", "Português", "Français", "[a]\nname=Français\n"},
        {"the key keeps its spelling", "[A]\nKEY=1\n", "a", "key", "1", "2", "[A]\nKEY=2\n"},
        {"keys before any section belong to none", "k=1\n[a]\n", "a", "k", std::nullopt, "2",
         "k=1\n[a]\nk=2\n"},
        {"CRLF lines stay CRLF", "[a]\r\nk=1\r\n", "a", "k", "1", "2", "[a]\r\nk=2\r\n"},
        {"CRLF in added lines", "[a]\r\nk=1\r\n", "a", "j", std::nullopt, "2", "[a]\r\nk=1\r\nj=2\r\n"},
        {"no final line end, value replaced", "[a]\nk=1", "a", "k", "1", "2", "[a]\nk=2"},
        {"no final line end, key added", "[a]\nk=1", "a", "j", std::nullopt, "2", "[a]\nk=1\nj=2\n"},
        {"a byte-order mark is kept", "\xEF\xBB\xBF[a]\nk=1\n", "a", "k", "1", "2", "\xEF\xBB\xBF[a]\nk=2\n"},
        {"a value ends at a line break", "[a]\nk=1\n", "a", "k", "1", "3\n[x]\ny=1", "[a]\nk=3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path path = dir / "test.ini";
        // The row before has left its file here, and a row without a file needs the path to be
        // free.
        fs::remove(path);
        if (c.file)
            make(*c.file);
        host::IniFile ini(path);
        EXPECT_EQ(ini.value(c.section, c.key), c.read);
        if (!c.write)
            continue;
        ini.set(c.section, c.key, *c.write);
        // Checked before the commit as well as after it, which tells a wrong edit in memory from a
        // wrong write to disk.
        EXPECT_EQ(ini.text(), c.after);
        ASSERT_EQ(ini.commit(), 0);
        EXPECT_EQ(contents(path), c.after);
        // A fresh object reads the value back from disk. Only the part before a line break is
        // expected: "3\n[x]\ny=1" gives "3", so a value can't add sections or keys. Without a
        // break, find returns npos and substr keeps the whole value.
        EXPECT_EQ(host::IniFile(path).value(c.section, c.key), c.write->substr(0, c.write->find('\n')));
    }
}

TEST_F(Ini, IntegersAreASignAndDigitsOrTheDefault) {
    // The default, 99, is not the number in any valid row, so getting it back means that the text
    // was rejected. The whole value must be a number: "12abc" is not read as 12. The range is that
    // of a 32-bit int, so -2147483648 is accepted and 2147483648, one past the top, is not.
    const std::pair<const char*, int> cases[] = {
        {"12", 12},          {"-3", -3},         {"+4", 4},
        {" 7 ", 7},          {"0", 0},           {"-2147483648", INT32_MIN},
        {"abc", 99},         {"12abc", 99},      {"", 99},
        {"99999999999", 99}, {"+-1", 99},        {"0x10", 99},
        {"1 2", 99},         {"2147483648", 99}, {"-", 99},
        {"+", 99},
    };
    for (auto [text, expected] : cases) {
        SCOPED_TRACE(text);
        host::IniFile ini(make(std::string("[a]\nk=") + text + "\n"));
        EXPECT_EQ(ini.get_int("a", "k", 99), expected);
    }
    host::IniFile ini(make("[a]\n"));
    EXPECT_EQ(ini.get_int("a", "missing", -7), -7);
    ini.set_int("a", "n", -15);
    EXPECT_EQ(ini.text(), "[a]\nn=-15\n");
}

TEST_F(Ini, ChangesStayInMemoryUntilOneAtomicCommit) {
    fs::path path = make("[a]\nk=1\n");
    host::IniFile ini(path);
    for (int i = 0; i < 12; ++i)
        ini.set_int("graphics", "key" + std::to_string(i), i);
    EXPECT_EQ(contents(path), "[a]\nk=1\n");
    host::testing::clear_failures();
    ASSERT_EQ(ini.commit(), 0);
    // One file created and one rename for all twelve changes: a commit writes the complete text
    // once, not once per key.
    EXPECT_EQ(host::testing::call_count(FileOp::create), 1u);
    EXPECT_EQ(host::testing::call_count(FileOp::rename), 1u);
    EXPECT_EQ(host::IniFile(path).get_int("graphics", "key11", -1), 11);
    EXPECT_FALSE(fs::exists(dir / "test.ini.tmp"));
}

// A FIFO (or device) named as the settings file is neither waited on nor replaced.
TEST_F(Ini, AFifoIsNotReadAndNotReplaced) {
    const fs::path path = dir / "fifo.ini";
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, so getting past this line
    // is already part of the check.
    host::IniFile ini(path);
    EXPECT_EQ(ini.text(), "");
    ini.set("a", "k", "1");
    EXPECT_NE(ini.commit(), 0);
    EXPECT_TRUE(fs::is_fifo(path));
}

TEST_F(Ini, AFailedCommitLeavesTheOldFile) {
    // These are the stages of a commit in turn. Until the rename succeeds the old file has not
    // been touched, so a failure at any of them leaves it readable.
    for (FileOp op : {FileOp::create, FileOp::write, FileOp::sync, FileOp::rename}) {
        SCOPED_TRACE(static_cast<int>(op));
        fs::path path = make("[a]\nk=1\n");
        host::IniFile ini(path);
        ini.set("a", "k", "2");
        // Injected after loading, so that only the commit can meet it.
        host::testing::inject_failure(op, ENOSPC);
        EXPECT_EQ(ini.commit(), ENOSPC);
        EXPECT_EQ(contents(path), "[a]\nk=1\n");
        host::testing::clear_failures();
    }
}

TEST_F(Ini, AnUnreadableFileIsNeverWrittenOver) {
    fs::path path = make("[a]\nk=1\n; the user's own notes\n");
    // Injected before construction, because that is when the file is read.
    host::testing::inject_failure(FileOp::open_read, EACCES);
    host::IniFile ini(path);
    EXPECT_EQ(ini.value("a", "k"), std::nullopt);
    ini.set("a", "k", "2");
    // In memory the unreadable file looks empty, so writing it out would leave only the new key
    // and lose the user's notes. The commit returns the read error instead.
    EXPECT_EQ(ini.commit(), EACCES);
    EXPECT_EQ(contents(path), "[a]\nk=1\n; the user's own notes\n");
}

} // namespace
