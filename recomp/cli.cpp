/*
 * Turns the program's arguments into a CommandLine and runs the matching command. One table drives
 * it all: parsing finds a row by name and lets it check the words, running finds it again by its
 * command value, and the usage text is joined from the rows. The exit code is the command's own, 2
 * when the words fit no command, or 3 when a standard exception ends the run. Standard output is
 * flushed and checked before a command's code or the usage code is returned.
 */
#include "recomp/cli.h"

#include "common/error.h"
#include "recomp/backend/llvm_errors.h"
#include "recomp/commands/commands.h"
#include "recomp/numbers.h"
#include "recomp/switches.h"

#include "common/files.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>
#include <string>

namespace qor {

namespace {

using Words = std::vector<std::string>;

// One command: its name, its line of the usage text (package has none), whether the words fit it
// (w[0] is the name; the fields it uses are filled), and what runs it.
struct CommandRow {
    std::string_view name;
    Command command;
    std::string_view usage;
    // May fill some fields and still return false, as the caller then discards the whole
    // CommandLine.
    bool (*fits)(const Words& w, CommandLine& c);
    int (*run)(const CommandLine& c);
};

// The rows' order is the order of the usage text. Each row demands at least two words, so no
// command runs without its ELF argument.
const CommandRow command_rows[] = {
    {"info", Command::info, "  qorrecomp info <elf>\n",
     [](const Words& w, CommandLine&) { return w.size() == 2; },
     [](const CommandLine& c) { return cmd_info(c.elf); }},
    {"functions", Command::functions, "  qorrecomp functions <elf> [--out <tsv>]\n",
     [](const Words& w, CommandLine& c) {
         if (w.size() == 4 && w[2] == "--out")
             c.output = w[3];
         // Two words or four with --out in third place; a bare --out without a file makes three
         // and is refused.
         return w.size() == 2 || (w.size() == 4 && w[2] == "--out");
     },
     [](const CommandLine& c) { return cmd_functions(c.elf, c.output); }},
    {"disasm", Command::disasm, "  qorrecomp disasm <elf> <hex address> [count]\n",
     [](const Words& w, CommandLine& c) {
         // The word count comes first, because the lines below index w[2] and w[3].
         if (w.size() != 3 && w.size() != 4)
             return false;
         c.address = parse_hex_address(w[2]);
         // Without a count, 32 is used.
         c.count = w.size() == 3 ? 32 : parse_decimal_u32(w[3]);
         return true;
     },
     [](const CommandLine& c) { return cmd_disasm(c.elf, c.address, c.count); }},
    {"check-trace", Command::check_trace, "  qorrecomp check-trace <elf> <trace dir>\n",
     [](const Words& w, CommandLine& c) {
         if (w.size() == 3)
             c.trace_dir = w[2];
         return w.size() == 3;
     },
     [](const CommandLine& c) { return cmd_check_trace(c.elf, c.trace_dir); }},
    {"refs", Command::refs, "  qorrecomp refs <elf> <hex value | str:text>...   (functions that use them)\n",
     [](const Words& w, CommandLine& c) {
         // All words from the third on are taken as values, in the order given.
         if (w.size() >= 3)
             c.values.assign(w.begin() + 2, w.end());
         return w.size() >= 3;
     },
     [](const CommandLine& c) { return cmd_refs(c.elf, c.values); }},
    {"hot", Command::hot,
     "  qorrecomp hot <elf> <trace dir> [how many]     (trace recorded with --trace-counts)\n",
     [](const Words& w, CommandLine& c) {
         if (w.size() != 3 && w.size() != 4)
             return false;
         c.trace_dir = w[2];
         // Without a number, 30 is used.
         c.count = w.size() == 3 ? 30 : parse_decimal_u32(w[3]);
         return true;
     },
     [](const CommandLine& c) { return cmd_hot(c.elf, c.trace_dir, c.count); }},
    {"vu1", Command::vu1, "  qorrecomp vu1 <elf> [trace dir] [--list]       (VU1 microprograms)\n",
     [](const Words& w, CommandLine& c) {
         const std::size_t n = w.size();
         if (n < 2 || n > 4)
             return false;
         // The flag is looked for in the last word only, and a third word other than the flag is
         // the trace directory. So "vu1 a.elf --list" sets just the flag, and "vu1 a.elf traces
         // --list" sets both.
         c.list = n >= 3 && w[n - 1] == "--list";
         if (n >= 3 && w[2] != "--list")
             c.trace_dir = w[2];
         return true;
     },
     [](const CommandLine& c) { return cmd_vu1(c.elf, c.trace_dir, c.list); }},
    {"lift", Command::lift,
     "  qorrecomp lift <elf> <trace dir> <how many> [--out <list>]   (builds with LLVM)\n",
     [](const Words& w, CommandLine& c) {
         // Four words, or six with --out in fifth place. Unlike in disasm and hot, the number has
         // no default.
         if (w.size() != 4 && !(w.size() == 6 && w[4] == "--out"))
             return false;
         c.trace_dir = w[2];
         c.count = parse_decimal_u32(w[3]);
         if (w.size() == 6)
             c.output = w[5];
         return true;
     },
     [](const CommandLine& c) { return cmd_lift(c.elf, c.trace_dir, c.count, c.output); }},
    {"vu1-lift", Command::vu1_lift,
     "  qorrecomp vu1-lift <elf> [--ir <file>]          (VU1 microcode; builds with LLVM)\n",
     [](const Words& w, CommandLine& c) {
         if (w.size() == 4 && w[2] == "--ir")
             c.output = w[3];
         return w.size() == 2 || (w.size() == 4 && w[2] == "--ir");
     },
     [](const CommandLine& c) { return cmd_vu1_lift(c.elf, c.output); }},
    {"package", Command::package, "",
     [](const Words& w, CommandLine& c) {
         // The size test guards the access to w[3]. The forms accepted are "package <elf>
         // <output>" and the same followed by "--hot <list>".
         const bool hot = w.size() == 5 && w[3] == "--hot";
         if (w.size() != 3 && !hot)
             return false;
         c.output = w[2];
         if (hot)
             c.hot_list = w[4];
         return true;
     },
     [](const CommandLine& c) { return cmd_package(c.elf, c.output, c.hot_list); }},
};

// Built at program start. It has to stay below the table it reads and above usage_text, which
// views it.
const std::string usage_lines = [] {
    std::string text = "qorrecomp - stage R1 developer tool (static recompilation)\n";
    for (const CommandRow& row : command_rows)
        text += row.usage;
    return text;
}();

} // namespace

// Refers to the string above without copying it. That string is constant and lives until the
// program ends, but initializers in other translation units may run before it is built.
const std::string_view usage_text = usage_lines;

// Gives no value for an empty line, an unknown name or words that do not fit; the caller answers
// all three with the usage text.
std::optional<CommandLine> parse_command_line(const std::vector<std::string>& w) {
    if (w.empty())
        return std::nullopt;
    for (const CommandRow& row : command_rows) {
        if (row.name != w[0])
            continue;
        CommandLine c;
        c.command = row.command;
        // A lone command name has no w[1]; the row's own check then refuses it.
        if (w.size() >= 2)
            c.elf = w[1];
        // Names are unique in the table, so a misfit ends the search.
        if (!row.fits(w, c))
            return std::nullopt;
        return c;
    }
    return std::nullopt;
}

namespace {

int run_command(const CommandLine& c) {
    for (const CommandRow& row : command_rows)
        if (row.command == c.command)
            return row.run(c);
    // Not reached for a parsed line, whose command value was copied from a row.
    return 2;
}

// The error line comes last in a merged pipe: pending standard output goes first.
int report_error(const char* message) {
    std::fflush(stdout);
    std::fprintf(stderr, "error: %s\n", message);
    std::fflush(stderr);
    return 3;
}

// Output that never arrived (a full disk, a closed pipe) is a failure, not a finished command.
void check_standard_output() {
    // Cleared so that an old error is not reported as this one. If an earlier write failed but
    // this flush succeeds, ferror still tells, errno may stay 0, and EIO stands in.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fail("write error in standard output: {}", os_error_text(errno != 0 ? errno : EIO));
}

} // namespace

int recomp_main(int argc, char** argv) {
    // Unbuffered, so messages on standard error appear at once even if the process ends abruptly.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    install_llvm_error_handlers();
    read_recomp_switches();
    std::vector<std::string> words;
    // Skips the program name, so the command name becomes words[0].
    for (int i = 1; i < argc; ++i)
        words.emplace_back(argv[i]);
    try {
        std::optional<CommandLine> c = parse_command_line(words);
        if (!c) {
            // Written by length, since a string_view promises no terminating null.
            std::fwrite(usage_text.data(), 1, usage_text.size(), stdout);
            check_standard_output();
            return 2;
        }
        int code = run_command(*c);
        // Checked inside the try and before the code is returned, so lost output cannot pass as
        // the command's success.
        check_standard_output();
        return code;
    } catch (const std::bad_alloc&) {
        // This handler must precede the one for std::exception, from which bad_alloc derives, and
        // it gives a plain text in place of the library's own.
        return report_error("out of memory");
    } catch (const std::exception& e) {
        return report_error(e.what());
    }
}

} // namespace qor
