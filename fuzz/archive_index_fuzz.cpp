// The archive index: any ZDIR.BIN reads as records or is refused; the layout check of any records
// against any archive size gives counts that add up.
#include "common/error.h"
#include "fuzz/fuzz_check.h"
#include "native/disc/archive_index.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qor;
    const std::uint64_t archive_size = fuzz::take<std::uint64_t>(data, size, 0);
    std::vector<ZdirRecord> records;
    try {
        records = parse_zdir(std::span(data, size));
    } catch (const Error&) {
        return 0;
    }
    QOR_FUZZ_CHECK(records.size() <= size / 12 + 1);
    const ArchiveLayout layout = check_zdir_layout(records, archive_size % (std::uint64_t{1} << 40));
    QOR_FUZZ_CHECK(layout.record_count == records.size());
    QOR_FUZZ_CHECK(layout.unique_hashes <= layout.record_count);
    for (const ZdirRecord& r : records)
        (void)find_archive_name(archive_names(), r.name_hash);
    const std::size_t head = std::min<std::size_t>(size, 16);
    (void)is_text_head(std::span(data, head));
    (void)head_starts_with(std::span(data, head), "BUN");
    return 0;
}
