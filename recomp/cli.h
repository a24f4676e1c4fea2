// The qorrecomp command line: which command the words name, and the entry of the program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

extern const std::string_view usage_text;

enum class Command { info, functions, disasm, check_trace, refs, hot, vu1, lift, package, vu1_lift };

// A command with its handler's arguments. Fields a command does not use stay empty.
struct CommandLine {
    Command command{};
    std::filesystem::path elf;
    std::filesystem::path trace_dir;
    std::filesystem::path output;   // --out, --ir, or the library of package
    std::filesystem::path hot_list; // package --hot
    std::uint32_t address = 0;      // disasm
    std::uint32_t count = 0;        // disasm count, how many of hot and lift
    std::vector<std::string> values;
    bool list = false;
};

// The command the words fit, or nothing (then the usage is due). Words exclude the program name.
// A numeric word that is no number throws.
std::optional<CommandLine> parse_command_line(const std::vector<std::string>& words);

int recomp_main(int argc, char** argv);

} // namespace qor
