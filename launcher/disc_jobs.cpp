#include "launcher/disc_jobs.h"

#include "data/expected_disc.h"

namespace qor {

bool start_copy_disc(JobState&, const std::filesystem::path&, const std::filesystem::path&) {
    return false;
}

std::uint64_t expected_total_bytes() {
    std::uint64_t total = 0;
    for (const ExpectedFile& file : expected_disc().files)
        total += file.size;
    return total;
}

bool start_verify_disc(JobState&, const std::filesystem::path&) {
    return false;
}

} // namespace qor
