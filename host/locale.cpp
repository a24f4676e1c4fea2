/*
 * Takes the interface language from the first non-empty of three environment variables, so
 * "pt_BR.UTF-8" gives "pt".
 */
#include "host/locale.h"

#include <cstdlib>
#include <string_view>

namespace host {

std::string ui_language() {
    std::string_view value;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) {
            value = v;
            break;
        }
    }
    // "language[_territory][.codeset][@modifier]"
    std::string_view language = value.substr(0, value.find_first_of("_.@"));
    // An empty language means no variable was set or the value began with a separator, as in
    // ".UTF-8".
    if (language.empty() || language == "C" || language == "POSIX")
        return "en";
    std::string code(language);
    for (char& c : code)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return code;
}

} // namespace host
