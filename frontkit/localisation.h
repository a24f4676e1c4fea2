// Texts of the user interface in the current language, with the English text as key.
#pragma once

#include <string>
#include <string_view>

namespace qor {

// The text of the current language for an English text (UTF-8); the text itself when it has no row.
std::string translate(std::string_view english);

} // namespace qor
