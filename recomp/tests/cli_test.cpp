/*
 * Tests the command line at two levels. The in-process tests split a line into words, parse them
 * and flatten the result into one string, so a table row can state the whole expected outcome as
 * text. The remaining tests start the built program and compare its exit code and output, which
 * covers how parse results and thrown errors reach the user.
 */
#include "recomp/cli.h"

#include "common/error.h"
#include "host/process.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using qor::Command;

// Splits on whitespace only, with no quoting, so a test path cannot contain a space. An empty line
// gives an empty vector, which stands for a call without arguments.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// Returns the spelling used on the command line, which has a hyphen where the enumerator has an
// underscore. A new command needs a case here, or its rows show "?".
const char* name_of(Command c) {
    switch (c) {
    case Command::info:
        return "info";
    case Command::functions:
        return "functions";
    case Command::disasm:
        return "disasm";
    case Command::check_trace:
        return "check-trace";
    case Command::refs:
        return "refs";
    case Command::hot:
        return "hot";
    case Command::vu1:
        return "vu1";
    case Command::lift:
        return "lift";
    case Command::package:
        return "package";
    case Command::vu1_lift:
        return "vu1-lift";
    }
    return "?";
}

// The chosen command and its arguments as one line, or "usage".
std::string choice(const std::string& line) {
    // A number that cannot be parsed leaves here as an exception; only a form that doesn't fit
    // comes back empty and becomes "usage".
    std::optional<qor::CommandLine> c = qor::parse_command_line(split(line));
    if (!c)
        return "usage";
    std::string s = fmt::format("{} elf={}", name_of(c->command), c->elf.string());
    // Optional parts are added only when set, so a row without "dir=" or "out=" also asserts that
    // the field stayed empty.
    if (!c->trace_dir.empty())
        s += " dir=" + c->trace_dir.string();
    if (!c->output.empty())
        s += " out=" + c->output.string();
    if (!c->hot_list.empty())
        s += " hot=" + c->hot_list.string();
    // Eight hex digits make both input spellings comparable: "disasm g.elf 100000" gives
    // at=00100000 and n=32, the default count.
    if (c->command == Command::disasm)
        s += fmt::format(" at={:08X}", c->address);
    // The count is shown for these three commands only; for others its value goes unchecked.
    if (c->command == Command::disasm || c->command == Command::hot || c->command == Command::lift)
        s += fmt::format(" n={}", c->count);
    for (const std::string& v : c->values)
        s += " v=" + v;
    if (c->list)
        s += " list";
    return s;
}

// Rows pin defaults and tolerated oddities as well as valid forms. For example, "vu1 g.elf --list
// x" is accepted, but neither word takes effect, while "refs g.elf --out" keeps "--out" as a value
// to search for.
TEST(CommandLine, FittingAndMisfittingForms) {
    struct Case {
        const char* words;
        const char* expected;
    } cases[] = {
        {"", "usage"},
        {"info", "usage"},
        {"info g.elf", "info elf=g.elf"},
        {"INFO g.elf", "usage"},
        {"info g.elf extra", "usage"},
        {"functions g.elf", "functions elf=g.elf"},
        {"functions g.elf --out f.tsv", "functions elf=g.elf out=f.tsv"},
        {"functions g.elf --out", "usage"},
        {"functions g.elf -out f.tsv", "usage"},
        {"disasm g.elf 100000", "disasm elf=g.elf at=00100000 n=32"},
        {"disasm g.elf 0x00100010 5", "disasm elf=g.elf at=00100010 n=5"},
        {"disasm g.elf", "usage"},
        {"check-trace g.elf t", "check-trace elf=g.elf dir=t"},
        {"check-trace g.elf", "usage"},
        {"refs g.elf", "usage"},
        {"refs g.elf 1000 str:abc", "refs elf=g.elf v=1000 v=str:abc"},
        {"refs g.elf --out", "refs elf=g.elf v=--out"},
        {"hot g.elf t", "hot elf=g.elf dir=t n=30"},
        {"hot g.elf t 7", "hot elf=g.elf dir=t n=7"},
        {"hot g.elf t 7 8", "usage"},
        {"vu1 g.elf", "vu1 elf=g.elf"},
        {"vu1 g.elf --list", "vu1 elf=g.elf list"},
        {"vu1 g.elf t", "vu1 elf=g.elf dir=t"},
        {"vu1 g.elf t --list", "vu1 elf=g.elf dir=t list"},
        {"vu1 g.elf t x", "vu1 elf=g.elf dir=t"},
        {"vu1 g.elf --list x", "vu1 elf=g.elf"},
        {"vu1 g.elf --list --list", "vu1 elf=g.elf list"},
        {"vu1 g.elf a b c", "usage"},
        {"lift g.elf t 10", "lift elf=g.elf dir=t n=10"},
        {"lift g.elf t 10 --out l.txt", "lift elf=g.elf dir=t out=l.txt n=10"},
        {"lift g.elf t 10 --ir l.txt", "usage"},
        {"lift g.elf t", "usage"},
        {"package g.elf out/qorcode.so", "package elf=g.elf out=out/qorcode.so"},
        {"package g.elf", "usage"},
        {"package g.elf a b", "usage"},
        {"package g.elf out.so --hot hot.txt", "package elf=g.elf out=out.so hot=hot.txt"},
        {"package g.elf out.so --out hot.txt", "usage"},
        {"package g.elf out.so --hot", "usage"},
        {"vu1-lift g.elf", "vu1-lift elf=g.elf"},
        {"vu1-lift g.elf --ir v.ll", "vu1-lift elf=g.elf out=v.ll"},
        {"vu1-lift g.elf --out v.ll", "usage"},
        {"vu1-lift g.elf --ir", "usage"},
        {"nonsense g.elf", "usage"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choice(c.words), c.expected) << "words: " << c.words;
}

// The forms fit here, but one word is not a usable number: a letter, a hex address with a trailing
// "g", and a count too large for 32 bits.
TEST(CommandLine, BadNumbersThrow) {
    EXPECT_THROW(choice("hot g.elf t x"), qor::Error);
    EXPECT_THROW(choice("disasm g.elf 10000g"), qor::Error);
    EXPECT_THROW(choice("lift g.elf t 99999999999"), qor::Error);
}

// The exact length makes every edit of the text show up here, so the number must change with it.
// The last check keeps "package" out of the text although the parser accepts it.
TEST(CommandLine, UsageTextIsExact) {
    EXPECT_EQ(qor::usage_text.size(), 611u);
    EXPECT_TRUE(qor::usage_text.starts_with("qorrecomp - stage R1 developer tool (static recompilation)\n"));
    EXPECT_EQ(qor::usage_text.find("package"), std::string_view::npos);
}

TEST(Program, NoWordsPrintsUsageAndExits2) {
    host::ProcessResult r = host::run_process(QORRECOMP_PATH, {});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.output, qor::usage_text);
}

// Equality means that nothing else may be printed before the error line.
TEST(Program, BadNumberExits3WithTheErrorLast) {
    host::ProcessResult r = host::run_process(QORRECOMP_PATH, {"hot", "g.elf", "dir", "x"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.output, "error: 'x' is not a number\n");
}

// The arguments parse, so the failure comes from the command itself. Only the prefix and final
// newline are fixed, leaving the message wording free.
TEST(Program, FailingCommandExits3WithAnErrorLine) {
    host::ProcessResult r = host::run_process(QORRECOMP_PATH, {"package", "/nonexistent/g.elf", "/tmp/x.so"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_TRUE(r.output.starts_with("error: ")) << r.output;
    EXPECT_EQ(r.output.back(), '\n');
}

} // namespace
