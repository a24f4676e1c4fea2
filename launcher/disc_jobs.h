// The disc copy and verify jobs.
#pragma once

#include "launcher/jobs.h"

#include <filesystem>

namespace qor {

// Disc seam (the disc issue builds it): no copy starts yet.
bool start_copy_disc(JobState& job, const std::filesystem::path& source,
                     const std::filesystem::path& destination);

} // namespace qor
