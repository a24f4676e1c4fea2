// The disc tables: any text is read or refused with "{source}:{line}: "; a table that reads is written
// out and read back the same.
#include "common/error.h"
#include "data/disc_tables.h"
#include "fuzz/fuzz_check.h"

// Feeds the same text to two readers in turn, expected files and then archive names; a refusal by
// the first is caught, so the second still runs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qor;
    using namespace qor::fuzz;
    const std::string_view text = text_of(data, size);
    try {
        const std::vector<ExpectedFile> files = parse_expected_files(text, "fuzz.tsv");
        const std::string written = expected_files_text(files);
        const std::vector<ExpectedFile> again = parse_expected_files(written, "again.tsv");
        // The counts are compared first because the loop below indexes both lists with the same i.
        QOR_FUZZ_CHECK(again.size() == files.size());
        for (std::size_t i = 0; i < files.size(); ++i)
            QOR_FUZZ_CHECK(again[i].path == files[i].path && again[i].size == files[i].size &&
                           again[i].sha256 == files[i].sha256 && again[i].optional == files[i].optional);
        QOR_FUZZ_CHECK(expected_files_text(again) == written);
    } catch (const Error& e) {
        // A refusal of the written text would name again.tsv as its source and fail here, so the
        // writer may not produce what the reader refuses.
        QOR_FUZZ_CHECK(std::string_view(e.what()).starts_with("fuzz.tsv:"));
    }
    try {
        // Each name has to be a view into text, not a copy, so it is valid only while the input
        // is.
        for (const ArchiveName& name : parse_archive_names(text, "names.tsv"))
            QOR_FUZZ_CHECK(name.name.data() >= text.data() &&
                           name.name.data() + name.name.size() <= text.data() + text.size());
    } catch (const Error& e) {
        QOR_FUZZ_CHECK(std::string_view(e.what()).starts_with("names.tsv:"));
    }
    return 0;
}
