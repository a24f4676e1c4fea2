// STAND-IN until the localisation table joins the tree: every text stays English.
// The real table replaces this file; nothing else depends on it being a stand-in.
#include "frontkit/localisation.h"

namespace qor {

std::string translate(std::string_view english) {
    return std::string(english);
}

} // namespace qor
