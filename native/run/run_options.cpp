#include "native/run/run_options.h"

#include "common/abi/code_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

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

double parse_real(std::string_view text) {
    std::size_t start = text.find_first_not_of(" \t\n\v\f\r");
    if (start == std::string_view::npos)
        return 0;
    text.remove_prefix(start);
    if (text.starts_with('+') && !text.substr(1).starts_with('-'))
        text.remove_prefix(1);
    double value = 0;
    std::from_chars_result r = std::from_chars(text.data(), text.data() + text.size(), value);
    // Out of range and non-finite alike read as 0, as the word "nan" or "inf" does.
    if (r.ec != std::errc() || !std::isfinite(value))
        return 0;
    return value;
}

std::uint64_t refreshes_of_game_seconds(double seconds) {
    double refreshes = seconds * 60000.0 / 1001.0;
    if (!(refreshes > 0))
        return 0;
    if (refreshes >= 18446744073709551616.0)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(refreshes);
}

TurboSwitches parse_turbo(const char* turbo, const char* until) {
    TurboSwitches t;
    if (!turbo)
        return t;
    if (std::string_view(turbo) == "max") {
        t.max = true;
        t.factor = 8.0;
    } else {
        t.factor = std::max(parse_real(turbo), 1.0);
    }
    if (until)
        t.until = std::string_view(until) == "menu"
                      ? turbo_until_menu
                      : std::min(refreshes_of_game_seconds(parse_real(until)), turbo_until_menu - 1);
    return t;
}

} // namespace qor
