/*
 * Converts the compiled rows into owned file entries on the first call, then returns the same disc
 * on every later call.
 */
#include "data/expected_disc.h"

namespace qor {

const ExpectedDisc& built_in_expected_disc() {
    static const ExpectedDisc disc = [] {
        std::vector<ExpectedFile> files;
        for (const ExpectedRow& row : built_in_expected_rows())
            files.push_back({std::string(row.path), row.size, std::string(row.sha256), false});
        return expected_disc_with_files(std::move(files));
    }();
    return disc;
}

} // namespace qor
