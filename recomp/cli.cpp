#include "recomp/cli.h"

#include "common/error.h"
#include "recomp/backend/llvm_errors.h"
#include "recomp/commands/commands.h"
#include "recomp/numbers.h"

#include "common/files.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>

namespace qor {

const std::string_view usage_text =
    "qorrecomp - stage R1 developer tool (static recompilation)\n"
    "  qorrecomp info <elf>\n"
    "  qorrecomp functions <elf> [--out <tsv>]\n"
    "  qorrecomp disasm <elf> <hex address> [count]\n"
    "  qorrecomp check-trace <elf> <trace dir>\n"
    "  qorrecomp refs <elf> <hex value | str:text>...   (functions that use them)\n"
    "  qorrecomp hot <elf> <trace dir> [how many]     (trace recorded with --trace-counts)\n"
    "  qorrecomp vu1 <elf> [trace dir] [--list]       (VU1 microprograms)\n"
    "  qorrecomp lift <elf> <trace dir> <how many> [--out <list>]   (builds with LLVM)\n"
    "  qorrecomp vu1-lift <elf> [--ir <file>]          (VU1 microcode; builds with LLVM)\n";

std::optional<CommandLine> parse_command_line(const std::vector<std::string>& w) {
    // n counts the command word as in the command table; w[0] is the command.
    const std::size_t n = w.size();
    if (n == 0)
        return std::nullopt;
    CommandLine c;
    const std::string& cmd = w[0];
    if (n >= 2)
        c.elf = w[1];
    if (cmd == "info" && n == 2) {
        c.command = Command::info;
    } else if (cmd == "functions" && (n == 2 || (n == 4 && w[2] == "--out"))) {
        c.command = Command::functions;
        if (n == 4)
            c.output = w[3];
    } else if (cmd == "disasm" && (n == 3 || n == 4)) {
        c.command = Command::disasm;
        c.address = parse_hex_address(w[2]);
        c.count = n == 3 ? 32 : parse_decimal_u32(w[3]);
    } else if (cmd == "check-trace" && n == 3) {
        c.command = Command::check_trace;
        c.trace_dir = w[2];
    } else if (cmd == "refs" && n >= 3) {
        c.command = Command::refs;
        c.values.assign(w.begin() + 2, w.end());
    } else if (cmd == "hot" && (n == 3 || n == 4)) {
        c.command = Command::hot;
        c.trace_dir = w[2];
        c.count = n == 3 ? 30 : parse_decimal_u32(w[3]);
    } else if (cmd == "vu1" && n >= 2 && n <= 4) {
        c.command = Command::vu1;
        c.list = n >= 3 && w[n - 1] == "--list";
        if (n >= 3 && w[2] != "--list")
            c.trace_dir = w[2];
    } else if (cmd == "lift" && (n == 4 || (n == 6 && w[4] == "--out"))) {
        c.command = Command::lift;
        c.trace_dir = w[2];
        c.count = parse_decimal_u32(w[3]);
        if (n == 6)
            c.output = w[5];
    } else if (cmd == "package" && n == 3) {
        c.command = Command::package;
        c.output = w[2];
    } else if (cmd == "vu1-lift" && (n == 2 || (n == 4 && w[2] == "--ir"))) {
        c.command = Command::vu1_lift;
        if (n == 4)
            c.output = w[3];
    } else {
        return std::nullopt;
    }
    return c;
}

namespace {

int run_command(const CommandLine& c) {
    switch (c.command) {
    case Command::info:
        return cmd_info(c.elf);
    case Command::functions:
        return cmd_functions(c.elf, c.output);
    case Command::disasm:
        return cmd_disasm(c.elf, c.address, c.count);
    case Command::check_trace:
        return cmd_check_trace(c.elf, c.trace_dir);
    case Command::refs:
        return cmd_refs(c.elf, c.values);
    case Command::hot:
        return cmd_hot(c.elf, c.trace_dir, c.count);
    case Command::vu1:
        return cmd_vu1(c.elf, c.trace_dir, c.list);
    case Command::lift:
        return cmd_lift(c.elf, c.trace_dir, c.count, c.output);
    case Command::package:
        return cmd_package(c.elf, c.output);
    case Command::vu1_lift:
        return cmd_vu1_lift(c.elf, c.output);
    }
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
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fail("write error in standard output: {}", os_error_text(errno != 0 ? errno : EIO));
}

} // namespace

int recomp_main(int argc, char** argv) {
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    install_llvm_error_handlers();
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i)
        words.emplace_back(argv[i]);
    try {
        std::optional<CommandLine> c = parse_command_line(words);
        if (!c) {
            std::fwrite(usage_text.data(), 1, usage_text.size(), stdout);
            check_standard_output();
            return 2;
        }
        int code = run_command(*c);
        check_standard_output();
        return code;
    } catch (const std::bad_alloc&) {
        return report_error("out of memory");
    } catch (const std::exception& e) {
        return report_error(e.what());
    }
}

} // namespace qor
