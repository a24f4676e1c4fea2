#include "launcher/disc_jobs.h"

namespace qor {

bool start_copy_disc(JobState&, const std::filesystem::path&, const std::filesystem::path&) {
    return false;
}

} // namespace qor
