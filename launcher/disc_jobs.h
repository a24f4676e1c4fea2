// The disc copy and verify jobs.
#pragma once

#include "launcher/jobs.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace qor {

struct ExpectedDisc;

// Where a copy of the disc is made before it is checked: a folder beside the destination, which takes
// the destination's place only once every file matched.
std::filesystem::path disc_copy_folder(const std::filesystem::path& destination);

// Removes a copy of the disc that will not be used, its read-only files included.
void remove_disc_copy(const std::filesystem::path& folder);

// Copies the tree of source (a drive or a folder) into disc_copy_folder(destination), emptied first.
// False, starting nothing, while a job runs.
bool start_copy_disc(JobState& job, const std::filesystem::path& source,
                     const std::filesystem::path& destination, JobPoster post = post_to_window());
// Compares every file of folder with the expected disc, stopping at the first difference. With a
// target, folder is a finished copy: it replaces target when every file matched, else it is removed.
bool start_verify_disc(JobState& job, const std::filesystem::path& folder, JobPoster post = post_to_window(),
                       const std::filesystem::path& target = {});

// The job bodies, each ending with one finish_job.
void job_copy_disc(JobState& job, const std::filesystem::path& source,
                   const std::filesystem::path& destination, const JobPoster& post);
void job_verify_disc(JobState& job, const std::filesystem::path& folder, const std::filesystem::path& target,
                     const ExpectedDisc& disc, const JobPoster& post);

// The SHA-256 of a file, its bytes counted into the job; false when it cannot be read or on cancel.
bool sha256_file(const std::filesystem::path& path, std::string& out, JobState& job);

// The bytes a copy of the expected disc moves: the sum of its files' sizes.
std::uint64_t expected_total_bytes();
std::uint64_t expected_total_bytes(const ExpectedDisc& disc);
// True when every row of the table carries a digest, so that a verify compares contents.
bool has_all_digests(const ExpectedDisc& disc);
// What a successful verify says, and the Disc Files row after it (verified: seconds since 1970, 0 none):
// without digests they say that sizes were compared, never contents.
std::string verify_success_text(const ExpectedDisc& disc);
std::string disc_files_text(std::int64_t verified, const ExpectedDisc& disc);

} // namespace qor
