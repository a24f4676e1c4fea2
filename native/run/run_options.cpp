/*
 * Turns the command line and the texts of the turbo switches into plain structs, with the defaults
 * set first and later words overwriting them, and leaves it to the caller to store the values or
 * print the usage.
 */
#include "native/run/run_options.h"

#include "common/abi/code_table.h"

namespace qor {

const std::string& runtime_usage() {
    static const std::string text = "Vantrelle2Native [--rom <folder>] [--code <" +
                                    std::string(code_library_name) +
                                    ">] [--seconds <real s>] [--until <game s>] [--check-package]\n";
    return text;
}

std::optional<RunOptions> parse_run_options(std::span<const std::string> words,
                                            const std::filesystem::path& exe_folder) {
    RunOptions o;
    // For an executable in game/bin the disc folder defaults to game/rom and the code library to a
    // file in game/bin itself.
    o.rom = exe_folder.parent_path() / "rom";
    o.code = exe_folder / code_library_name;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--check-package") {
            o.check_package = true;
            continue;
        }
        if (w == "--verbose") {
            o.verbose_syscalls = true;
            continue;
        }
        const bool takes_value = w == "--rom" || w == "--code" || w == "--seconds" || w == "--until";
        // Catches an unknown word as well as an option without its value, so words[++i] below
        // stays in range. The value is taken as it stands: after --rom, even "--code" is read as
        // the folder.
        if (!takes_value || i + 1 == words.size())
            return std::nullopt;
        const std::string& value = words[++i];
        if (w == "--rom")
            o.rom = value;
        else if (w == "--code")
            o.code = value;
        else if (w == "--seconds")
            o.run_seconds = parse_real(value);
        else
            o.until_refreshes = refreshes_of_game_seconds(parse_real(value));
    }
    return o;
}

TurboSwitches parse_turbo(const char* turbo, const char* until) {
    TurboSwitches t;
    if (!turbo)
        return t;
    const SwitchValue factor = parse_switch(switch_row(Switch::turbo), turbo);
    t.factor = factor.real;
    t.max = factor.text == "max";
    if (until)
        t.until = parse_switch(switch_row(Switch::turbo_until), until).count;
    return t;
}

} // namespace qor
