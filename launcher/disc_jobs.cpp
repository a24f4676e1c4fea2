/*
 * Runs the two long disc jobs: copying a disc into a ".part" folder beside the destination, and
 * checking a folder against the table of expected files. Each job reports through the shared
 * JobState and stops when its cancel flag is set. The worker functions return a message that is
 * empty on success, and the job functions pass it to finish_job as their last step. A copy job
 * never touches the destination itself: a verify job, given the copy as folder and the destination
 * as target, swaps it in or deletes it.
 */
#include "launcher/disc_jobs.h"

#include "common/files.h"
#include "data/expected_disc.h"
#include "frontkit/localisation.h"
#include "host/file.h"
#include "host/file_copy.h"
#include "host/folder.h"
#include "launcher/launcher_ini.h"

#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

namespace qor {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view copy_failed_text =
    "Copying {0} failed (error {1}). Is the disc clean, and is there enough free space?";

// Names a file by its name, a folder by its whole path.
std::string copy_failed(const fs::path& file, int error) {
    return format_text(copy_failed_text, {path_to_utf8(file.filename()), std::to_string(error)});
}

std::string folder_failed(const fs::path& folder, int error) {
    return format_text(copy_failed_text, {path_to_utf8(folder), std::to_string(error)});
}

// The two paths part ways for links: if a/x links to b/y inside the source, from is the resolved
// b/y and rel stays a/x, so the copy holds a regular file at a/x.
struct CopyEntry {
    fs::path from; // the file to read (a link inside the source already resolved)
    fs::path rel;  // lexical path below the source: never empty, never ".."
    std::uint64_t size = 0;
};

// Folders that file systems of drives keep for themselves, not part of the disc.
bool skipped_name(const fs::path& name) {
    return name == "System Volume Information" || name == "$RECYCLE.BIN";
}

// Compares whole path components, so /disc2 is not inside /disc, as a text prefix test would
// claim. Both paths must be canonical, because ".." is not resolved here. A path equal to root
// counts as inside.
bool inside(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p)
        if (p == path.end() || *p != *r)
            return false;
    return true;
}

// The regular files below source in listing order. A link is followed only to a file inside the
// source (a folder link would repeat what the walk finds anyway, or lead out of it). Returns 0, or
// the error of the folder that could not be listed (or of a file whose size could not be read), named
// in failed.
int walk_source(const fs::path& source, std::vector<CopyEntry>& files, fs::path& failed) {
    std::error_code ec;
    // Canonical because link targets are resolved the same way before inside() compares them with
    // root; the source may itself be reached through a link.
    const fs::path root = fs::canonical(source, ec);
    if (ec) {
        failed = source;
        return ec.value();
    }
    // A stack of folders still to list, as paths relative to root; the empty path stands for root
    // itself.
    std::vector<fs::path> pending{fs::path()};
    while (!pending.empty()) {
        const fs::path rel_folder = pending.back();
        pending.pop_back();
        // Joining an empty path would add a trailing separator to root, hence the separate case.
        const fs::path folder = rel_folder.empty() ? root : root / rel_folder;
        const host::FolderListing listing = host::list_folder(folder);
        if (listing.open_error != 0 || listing.next_error != 0) {
            failed = folder;
            return listing.open_error != 0 ? listing.open_error : listing.next_error;
        }
        std::vector<fs::path> folders;
        for (const fs::path& entry : listing.entries) {
            const fs::path name = entry.filename();
            if (skipped_name(name))
                continue;
            const fs::path rel = rel_folder / name;
            fs::path from = entry;
            if (fs::is_symlink(fs::symlink_status(entry, ec))) {
                from = fs::canonical(entry, ec);
                // Broken links, links out of the source and links to anything but a regular file
                // are passed over without failing the copy. As folder links are not followed, the
                // walk cannot run in circles.
                if (ec || !inside(from, root) || host::path_kind(from) != host::PathKind::regular)
                    continue;
            }
            // Entries that are neither folders nor regular files match no branch below and are
            // left out of the copy.
            const host::PathKind kind = host::path_kind(from);
            if (kind == host::PathKind::directory) {
                folders.push_back(rel);
            } else if (kind == host::PathKind::regular) {
                std::uint64_t size = 0;
                if (const int e = host::path_size(from, size); e != 0) {
                    failed = entry;
                    return e;
                }
                files.push_back({from, rel, size});
            }
        }
        // Reversed onto the stack, so folders are walked in listing order.
        pending.insert(pending.end(), folders.rbegin(), folders.rend());
    }
    return 0;
}

// Files from a disc arrive read-only; the copy must stay removable and replaceable.
void make_writable(const fs::path& path) {
    std::error_code ec;
    // Adds to the permissions already there instead of replacing them. An error is ignored, so a
    // caller cannot tell whether the change took effect.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
}

// Also called for paths that may not exist: the iterator then reports an error, the loop is
// skipped and remove_all finds nothing to do.
void remove_tree(const fs::path& path) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_symlink(ec))
            make_writable(it->path());
    fs::remove_all(path, ec);
}

// Lists all files before copying the first, so that the total is known when progress starts.
// Folders are created only as parents of files, so empty ones do not appear in the copy.
std::string copy_disc(JobState& job, const fs::path& source, const fs::path& temp) {
    std::vector<CopyEntry> files;
    fs::path failed;
    // The walk can fail on a folder or on a file; the kind of the failed path picks the wording
    // that names it.
    if (const int e = walk_source(source, files, failed); e != 0)
        return host::path_kind(failed) == host::PathKind::directory ? folder_failed(failed, e)
                                                                    : copy_failed(failed, e);
    if (files.empty())
        return format_text("Nothing could be read from {0}.", {path_to_utf8(source)});
    std::uint64_t total = 0;
    for (const CopyEntry& f : files)
        total += f.size;
    job.bytes_total = static_cast<std::int64_t>(total);
    std::uint64_t done_before = 0;
    for (const CopyEntry& f : files) {
        const fs::path to = temp / f.rel;
        if (const int e = host::create_folders(to.parent_path()); e != 0)
            return copy_failed(f.from, e);
        set_job_status(job, format_text("Copying {0}", {path_to_utf8(f.rel)}));
        // so_far counts within the current file, and done_before adds the finished ones. With
        // files of 100 and 300 bytes, 150 bytes into the second gives (100 + 150) / 400 = 0.625.
        // The test for a zero total avoids a division by zero when all files are empty.
        const int e = host::copy_file(f.from, to, [&](std::uint64_t so_far) {
            const std::uint64_t done = done_before + so_far;
            job.bytes_done = static_cast<std::int64_t>(done);
            job.progress = total == 0 ? 0.0 : static_cast<double>(done) / static_cast<double>(total);
            return !job.cancel;
        });
        // Tested before other errors, so a copy the user stopped is reported as cancelled and not
        // as a failed read or write.
        if (job.cancel || e == ECANCELED)
            return "Copy cancelled.";
        if (e != 0)
            return copy_failed(f.from, e);
        make_writable(to);
        done_before += f.size;
    }
    return {};
}

// Puts a verified copy in the place of target: the old folder is moved aside first and removed only
// once the copy is in place, so a failure leaves the old one where it was.
int replace_folder(const fs::path& copy, const fs::path& target) {
    fs::path aside = target;
    aside += ".old";
    // A folder left under this name by an earlier run would stand in the way of the rename below.
    // For target /g/disc the name is /g/disc.old.
    remove_tree(aside);
    const bool had_old = host::path_kind(target) != host::PathKind::none;
    if (had_old)
        if (const int e = host::rename_no_replace(target, aside); e != 0)
            return e;
    if (const int e = host::move_no_replace(copy, target); e != 0) {
        // Puts the old folder back under its name. The caller gets the error of the move, which is
        // the one that explains the failure.
        if (had_old)
            host::rename_no_replace(aside, target);
        return e;
    }
    remove_tree(aside);
    return 0;
}

// Walks the table, not the folder, so extra files go unnoticed. The first row that fails ends the
// check and names its file.
std::string verify_disc(JobState& job, const fs::path& folder, const ExpectedDisc& disc) {
    job.bytes_total = static_cast<std::int64_t>(expected_total_bytes(disc));
    std::uint64_t done = 0;
    for (const ExpectedFile& row : disc.files) {
        if (job.cancel)
            return "Check cancelled.";
        const fs::path path = folder / fs::path(row.path);
        set_job_status(job, format_text("Checking {0}", {row.path}));
        const host::PathKind kind = host::path_kind(path);
        if (kind == host::PathKind::none)
            return format_text("{0} is missing from the disc folder.", {row.path});
        // The largest 64-bit value stands for "no usable size". A folder in a file's place, or a
        // size that cannot be read, therefore ends in the wrong-size message below.
        std::uint64_t size = ~std::uint64_t{0};
        if (kind != host::PathKind::directory && host::path_size(path, size) != 0)
            size = ~std::uint64_t{0};
        if (size != row.size)
            return format_text("{0} has the wrong size: the copy is incomplete or damaged.", {row.path});
        // A row without a digest is checked by its size alone.
        if (!row.sha256.empty()) {
            std::string digest;
            const bool hashed = sha256_file(path, digest, job);
            // Must come before the test of hashed: a cancel also makes sha256_file return false
            // and would otherwise be shown as an unreadable file.
            if (job.cancel)
                return "Check cancelled.";
            if (!hashed)
                return format_text("{0} could not be read.", {row.path});
            if (digest != row.sha256)
                return format_text("{0} differs from the original disc: copy the disc again.", {row.path});
        }
        done += row.size;
        // Sets the exact sum of the rows done. sha256_file has already moved the counter chunk by
        // chunk, while a row without a digest moves it only here.
        job.bytes_done = static_cast<std::int64_t>(done);
        job.progress =
            job.bytes_total > 0 ? static_cast<double>(done) / static_cast<double>(job.bytes_total) : 0;
    }
    return {};
}

} // namespace

void remove_disc_copy(const fs::path& folder) {
    remove_tree(folder);
}

fs::path disc_copy_folder(const fs::path& destination) {
    fs::path temp = destination;
    // Appends to the name instead of adding a component: /g/disc becomes /g/disc.part, a sibling
    // of the destination and not a folder inside it.
    temp += ".part";
    return temp;
}

void job_copy_disc(JobState& job, const fs::path& source, const fs::path& destination,
                   const JobPoster& post) {
    const fs::path temp = disc_copy_folder(destination);
    // Clears what an interrupted copy may have left, so no stale file ends up among the new ones.
    remove_tree(temp);
    std::string message;
    if (const int e = host::create_folders(temp); e != 0)
        message = folder_failed(temp, e);
    else
        message = copy_disc(job, source, temp);
    // A failed or cancelled copy leaves nothing behind. A complete one stays in the temporary
    // folder, still unverified, for the verify job to take over.
    if (!message.empty())
        remove_tree(temp);
    else
        job.progress = 1.0;
    finish_job(job, std::move(message), post);
}

// With an empty target this only checks, and folder is left as it is. With a target, folder is
// taken to be a temporary copy: it is moved into place on success and deleted on any failure, a
// cancel included. Never pass a target together with a folder that must survive.
void job_verify_disc(JobState& job, const fs::path& folder, const fs::path& target, const ExpectedDisc& disc,
                     const JobPoster& post) {
    std::string message = verify_disc(job, folder, disc);
    if (!target.empty()) {
        if (message.empty()) {
            if (const int e = replace_folder(folder, target); e != 0)
                message = folder_failed(target, e);
        }
        if (!message.empty())
            remove_tree(folder);
    }
    if (message.empty())
        job.progress = 1.0;
    finish_job(job, std::move(message), post);
}

bool sha256_file(const fs::path& path, std::string& out, JobState& job) {
    return sha256_file_chunks(path, out, [&job](std::size_t bytes) {
        // fetch_add returns the value before the addition, so the bytes are added once more to get
        // the new count. The caller must have set bytes_total. With 4 MiB in total and 1 MiB done,
        // another 1 MiB chunk gives 0.5.
        const std::int64_t done =
            job.bytes_done.fetch_add(static_cast<std::int64_t>(bytes)) + static_cast<std::int64_t>(bytes);
        const std::int64_t total = job.bytes_total;
        job.progress = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
        return !job.cancel;
    });
}

bool start_copy_disc(JobState& job, const fs::path& source, const fs::path& destination, JobPoster post) {
    // The paths are captured by value because the caller's references may be gone when the thread
    // runs. job is captured by reference and must outlive the thread.
    return start_job_thread(job, kind_copy, [&job, source, destination, post = std::move(post)] {
        job_copy_disc(job, source, destination, post);
    });
}

bool start_verify_disc(JobState& job, const fs::path& folder, JobPoster post, const fs::path& target) {
    return start_job_thread(job, kind_verify, [&job, folder, target, post = std::move(post)] {
        job_verify_disc(job, folder, target, expected_disc(), post);
    });
}

std::uint64_t expected_total_bytes() {
    return expected_total_bytes(expected_disc());
}

std::uint64_t expected_total_bytes(const ExpectedDisc& disc) {
    std::uint64_t total = 0;
    for (const ExpectedFile& file : disc.files)
        total += file.size;
    return total;
}

// One row without a digest is enough to switch both texts below to the weaker claim about sizes.
bool has_all_digests(const ExpectedDisc& disc) {
    for (const ExpectedFile& file : disc.files)
        if (file.sha256.empty())
            return false;
    return true;
}

std::string verify_success_text(const ExpectedDisc& disc) {
    return has_all_digests(disc)
               ? "All files match the original disc"
               : "All files have the sizes of the original disc (this build has no digests to "
                 "compare their contents)";
}

std::string disc_files_text(std::int64_t verified, const ExpectedDisc& disc) {
    // Zero means that no check has been recorded; any other value is passed on to format_age.
    if (verified == 0)
        return "Not checked file by file yet";
    const std::string age = format_age(verified);
    if (!has_all_digests(disc))
        return format_text("Sizes match the original disc (checked {0}); this build has no digests to "
                           "compare their contents",
                           {age});
    return format_text("All files match the original disc (checked {0})", {age});
}

} // namespace qor
