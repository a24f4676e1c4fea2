// The user-interface texts in six languages: English text is written in the program and is the key of
// the translation table; "{0}", "{1}" ... are filled by format_text.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qor {

// The user-interface language; also the table's column and the value of the `language` setting.
using Language = std::int32_t;
inline constexpr Language language_english = 0;
inline constexpr Language language_spanish = 1;
inline constexpr Language language_portuguese_brazil = 2;
inline constexpr Language language_french = 3;
inline constexpr Language language_german = 4;
inline constexpr Language language_italian = 5;
inline constexpr int language_count = 6;

// Written only through set_language; read by translate on any thread.
extern std::atomic<Language> current_language;

// The English text (the key) and its translations, in Language order.
using TranslationRow = std::array<std::string_view, language_count>;

// The rows, read once from the built-in table; never freed.
std::span<const TranslationRow> translation_table();
// English text, compared exactly, to its row; the first of two equal keys wins. Built once, on first need.
const std::unordered_map<std::string_view, std::size_t>& translation_map();

// The text in the current language; a text that is not a key comes back unchanged.
std::string translate(std::string_view english);
// Translates the template, then replaces each "{i}" of it by args[i]. Text that came from an argument is
// never searched again, so an argument may hold braces; a placeholder without an argument stays.
std::string format_text(std::string_view english_template, std::initializer_list<std::string_view> args);

// Makes the language current, clamped to 0..5, and returns the one that was current.
Language set_language(Language language);
// The language that matches the user's interface language, English when none does.
Language system_language();

} // namespace qor
