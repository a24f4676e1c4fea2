// The test programs' expected disc: the table file named by QOR_TEST_EXPECTED_DISC, so that one test
// build runs any fixture disc. Never linked into a shipped program.
#include "common/error.h"
#include "data/disc_tables.h"

#include <cstdlib>

namespace qor {

const ExpectedDisc& expected_disc() {
    static const ExpectedDisc disc = [] {
        const char* name = std::getenv("QOR_TEST_EXPECTED_DISC");
        if (!name || !*name)
            return built_in_expected_disc();
        try {
            return read_expected_disc_table(name);
        } catch (const Error& e) {
            fail("QOR_TEST_EXPECTED_DISC: {}", e.what());
        }
    }();
    return disc;
}

} // namespace qor
