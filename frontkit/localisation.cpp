/*
 * Looks up interface texts by their English wording and fills their placeholders. The built-in
 * text is parsed once into rows, and a map from English text to row number is built over them,
 * both on first need; while the language is English, neither is touched. translate and format_text
 * share one lookup, which falls back to the English text when a key or cell is missing. Cells and
 * map keys are views, so the table must live as long as the process.
 */
#include "frontkit/localisation.h"

#include "host/locale.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <vector>

namespace qor {

// Must end in a null, since read_table finds its length by converting it to a string_view.
extern const char translation_table_text[];

std::atomic<Language> current_language{language_english};

namespace {

// Cells with an escape are unescaped into lasting storage; all others point into the built-in text.
std::string_view unescape(std::string_view cell, std::deque<std::string>& storage) {
    if (cell.find('\\') == std::string_view::npos)
        return cell;
    // A deque keeps its elements in place as it grows, so views of earlier cells stay valid; a
    // growing vector would move its strings.
    std::string& out = storage.emplace_back();
    for (std::size_t i = 0; i < cell.size(); ++i) {
        if (cell[i] == '\\' && i + 1 < cell.size() && (cell[i + 1] == 'n' || cell[i + 1] == '\\')) {
            out += cell[i + 1] == 'n' ? '\n' : '\\';
            ++i;
        } else {
            out += cell[i];
        }
    }
    return out;
}

struct Table {
    std::vector<TranslationRow> rows;
    std::deque<std::string> storage;
};

Table read_table() {
    Table table;
    std::string_view text = translation_table_text;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without the npos case, end + 1 would wrap to 0 and an unterminated last line would be
        // read for ever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Otherwise the carriage return of a CRLF line end would stick to the last cell.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty() || line.starts_with('#'))
            continue;
        // A missing cell stays empty, and translate then keeps the English text.
        TranslationRow& row = table.rows.emplace_back();
        for (std::string_view& cell : row) {
            // A line of two cells fills columns 0 and 1 and leaves the other four empty; cells
            // after the sixth are dropped.
            std::size_t tab = line.find('\t');
            cell = unescape(line.substr(0, tab), table.storage);
            if (tab == std::string_view::npos)
                break;
            line.remove_prefix(tab + 1);
        }
    }
    return table;
}

// The text in the current language, as a view that lives as long as the argument or the table.
std::string_view translated(std::string_view english) {
    // Loaded once, so the test and the column index below see the same language even if another
    // thread switches it. The index is in range because set_language clamps.
    const Language language = current_language.load(std::memory_order_relaxed);
    if (language == language_english)
        return english;
    const auto& map = translation_map();
    auto it = map.find(english);
    if (it == map.end())
        return english;
    std::string_view cell = translation_table()[it->second][static_cast<std::size_t>(language)];
    return cell.empty() ? english : cell;
}

// "{i}" at the start of text: its index and length. Leading zeros make no placeholder.
bool placeholder_at(std::string_view text, std::size_t& index, std::size_t& length) {
    std::size_t close = text.find('}');
    // Refuses "{}" and more than nine digits. For "{12}" close is 3, giving index 12 and length 4.
    if (text.size() < 3 || text[0] != '{' || close == std::string_view::npos || close == 1 || close > 10)
        return false;
    std::string_view digits = text.substr(1, close - 1);
    if (digits.size() > 1 && digits[0] == '0')
        return false;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // Characters left over after the number, as in "{1a}", make it plain text.
    if (ec != std::errc() || end != digits.data() + digits.size())
        return false;
    length = close + 1;
    return true;
}

} // namespace

std::span<const TranslationRow> translation_table() {
    static const Table table = read_table();
    return table.rows;
}

const std::unordered_map<std::string_view, std::size_t>& translation_map() {
    static const auto map = [] {
        std::unordered_map<std::string_view, std::size_t> m;
        std::span<const TranslationRow> rows = translation_table();
        for (std::size_t i = 0; i < rows.size(); ++i)
            m.emplace(rows[i][language_english], i);
        return m;
    }();
    return map;
}

std::string translate(std::string_view english) {
    return std::string(translated(english));
}

std::string format_text(std::string_view english_template, std::initializer_list<std::string_view> args) {
    const std::string_view text = translated(english_template);
    std::string out;
    out.reserve(text.size() + 16 * args.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t open = text.find('{', i);
        if (open == std::string_view::npos)
            open = text.size();
        out.append(text.substr(i, open - i));
        if (open == text.size())
            break;
        std::size_t index = 0;
        std::size_t length = 0;
        // The argument goes straight to the output and the search resumes behind the placeholder:
        // "{0} of {1}" with "3" and "{0}" gives "3 of {0}".
        if (placeholder_at(text.substr(open), index, length) && index < args.size()) {
            out.append(args.begin()[index]);
            i = open + length;
        } else {
            // Only the brace is copied, so a placeholder right behind it is still found: "{{0}"
            // gives a brace and then the argument.
            out += '{';
            i = open + 1;
        }
    }
    return out;
}

Language set_language(Language language) {
    // Swapping in one step returns exactly the value replaced, even with several threads setting
    // it. A 9 becomes 5 and a -1 becomes 0.
    return current_language.exchange(std::clamp(language, language_english, language_italian));
}

// Only reports a match and leaves current_language alone. The comparison is exact, so an empty or
// longer code gives English.
Language system_language() {
    struct Code {
        std::string_view code;
        Language language;
    };
    static constexpr Code codes[] = {{"es", language_spanish},
                                     {"pt", language_portuguese_brazil},
                                     {"fr", language_french},
                                     {"de", language_german},
                                     {"it", language_italian}};
    const std::string ui = host::ui_language();
    for (const Code& c : codes)
        if (ui == c.code)
            return c.language;
    return language_english;
}

} // namespace qor
