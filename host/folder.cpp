/*
 * Answers questions about paths through the error_code overloads of std::filesystem, so a
 * file-system failure comes back as a value. Each query that touches the disk first asks injected,
 * which lets a test force an error before the real call is made. plain_name looks only at the text
 * of the name.
 */
#include "host/folder.h"

#include "host/file.h"

#include <algorithm>
#include <system_error>

namespace host {

namespace fs = std::filesystem;
using testing::FileOp;
using testing::injected;

PathKind path_kind(const fs::path& path) {
    if (injected(FileOp::status))
        return PathKind::none;
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (ec)
        return PathKind::none;
    switch (st.type()) {
    case fs::file_type::regular:
        return PathKind::regular;
    case fs::file_type::directory:
        return PathKind::directory;
    case fs::file_type::not_found:
    case fs::file_type::none:
        return PathKind::none;
    default:
        return PathKind::other;
    }
}

int path_size(const fs::path& path, std::uint64_t& size) {
    size = 0;
    if (int e = injected(FileOp::path_size))
        return e;
    std::error_code ec;
    std::uintmax_t n = fs::file_size(path, ec);
    if (ec)
        return ec.value();
    // Stored only after the check, so a failed call leaves size at 0.
    size = n;
    return 0;
}

int write_time(const fs::path& path, fs::file_time_type& time) {
    time = {};
    if (int e = injected(FileOp::write_time))
        return e;
    std::error_code ec;
    // On failure this stores file_time_type::min(), not the zero set above, so the time means
    // something only when 0 is returned.
    time = fs::last_write_time(path, ec);
    return ec ? ec.value() : 0;
}

FolderListing list_folder(const fs::path& folder) {
    FolderListing listing;
    if ((listing.open_error = injected(FileOp::list_open)))
        return listing;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        listing.open_error = ec.value();
        return listing;
    }
    for (; it != fs::directory_iterator();) {
        listing.entries.push_back(it->path());
        // Asked after the push, so a forced failure still leaves at least one entry.
        if ((listing.next_error = injected(FileOp::list_next)))
            break;
        it.increment(ec);
        if (ec) {
            listing.next_error = ec.value();
            break;
        }
    }
    // Directory order is unspecified; a listing that broke off is sorted too.
    std::sort(listing.entries.begin(), listing.entries.end());
    return listing;
}

bool plain_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace host
