// The user's interface language.
#pragma once

#include <string>

namespace host {

// The lower-case language code of the first non-empty of LC_ALL, LC_MESSAGES and LANG ("de" for
// "de_DE.UTF-8"); "en" for "C", "POSIX" or when none is set.
std::string ui_language();

} // namespace host
