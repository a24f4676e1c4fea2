// The disc copy and verify jobs.
#pragma once

#include "launcher/jobs.h"

#include <cstdint>
#include <filesystem>

namespace qor {

// Disc seam (the disc issue builds it): no copy starts yet.
bool start_copy_disc(JobState& job, const std::filesystem::path& source,
                     const std::filesystem::path& destination);
// The bytes a copy of the expected disc moves: the sum of its files' sizes.
std::uint64_t expected_total_bytes();
// Disc seam (the disc issue builds it): no verify starts yet.
bool start_verify_disc(JobState& job, const std::filesystem::path& folder);

} // namespace qor
