// The runtime's command line: any words give options or the usage, never an exception.
#include "fuzz/fuzz_check.h"
#include "native/run/run_options.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qor;
    using namespace qor::fuzz;
    const std::vector<std::string> words = pieces(text_of(data, size));
    const std::optional<RunOptions> options = parse_run_options(words, "/opt/game");
    if (options) // a negative limit is no limit, as 0 is; never a value that is no number
        QOR_FUZZ_CHECK(std::isfinite(options->run_seconds));
    for (const std::string& w : words) {
        const double value = parse_real(w);
        QOR_FUZZ_CHECK(value == value); // never NaN
    }
    (void)parse_turbo(words[0].c_str(), words.size() > 1 ? words[1].c_str() : nullptr);
    return 0;
}
