// format_text: any template and arguments, in every language; a template without a placeholder the
// arguments could fill comes back as it is (in English), and each placeholder takes its argument.
#include "frontkit/localisation.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qor;
    using namespace qor::fuzz;
    std::vector<std::string> words = pieces(text_of(data, size));
    words.resize(std::max<std::size_t>(words.size(), 4));
    const std::string& pattern = words[0];
    const Language language = static_cast<Language>(size % 6);
    const Language before = set_language(language);
    const std::string out = format_text(pattern, {words[1], words[2], words[3]});
    if (language == language_english && pattern.find('{') == std::string::npos)
        QOR_FUZZ_CHECK(out == pattern);
    if (language == language_english && pattern == "{0}")
        QOR_FUZZ_CHECK(out == words[1]);
    set_language(before);
    return 0;
}
