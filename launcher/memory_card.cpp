/*
 * Lists, backs up and restores the memory card and draws its page. Backup and restore both copy
 * into one work folder inside saves and then move the finished copy into place, so a half-made
 * copy never appears as a card or a backup. Because they share that folder, and each clears it at
 * the start, two of them must not run at once. File errors travel as system error numbers and
 * become text in the caller's message. The page reads no folders itself; it draws the lists held
 * in LauncherState.
 */
#include "launcher/memory_card.h"

#include "common/files.h"
#include "frontkit/fonts.h"
#include "frontkit/localisation.h"
#include "frontkit/panels.h"
#include "frontkit/text.h"
#include "host/clock.h"
#include "host/file.h"
#include "host/file_copy.h"
#include "host/folder.h"
#include "launcher/disc_folder.h"
#include "launcher/launcher_ini.h"
#include "launcher/state.h"
#include "launcher/widgets.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace qor {

namespace fs = std::filesystem;

namespace {

// Tries of " (2)", " (3)" ... before a backup gives up on finding a free name.
constexpr int most_name_tries = 1000;

// The replacement clock, kept in a function-local static; while it is empty, stamp_now asks the
// host's clock.
std::function<std::int64_t()>& wall_clock() {
    static std::function<std::int64_t()> clock;
    return clock;
}

struct TreeTotals {
    std::uint64_t bytes = 0;
    // The lowest time marks that no dated file was found, and any real date replaces it through
    // std::max.
    fs::file_time_type newest = fs::file_time_type::min();
};

// Adds the regular files below the folder; links are not followed, so a link to a folder outside the
// card counts for nothing.
void add_tree(const fs::path& folder, TreeTotals& totals) {
    // Errors are passed over, unlike in copy_folder: an unreadable entry makes the total smaller
    // but does not cost the row in the list.
    for (const fs::path& entry : host::list_folder(folder).entries) {
        std::error_code ec;
        // symlink_status looks at the link itself, so a link is neither a folder nor a regular
        // file below and drops out.
        const fs::file_status status = fs::symlink_status(entry, ec);
        if (ec)
            continue;
        if (fs::is_directory(status)) {
            add_tree(entry, totals);
        } else if (fs::is_regular_file(status)) {
            std::uint64_t size = 0;
            if (host::path_size(entry, size) == 0)
                totals.bytes += size;
            fs::file_time_type time;
            if (host::write_time(entry, time) == 0)
                totals.newest = std::max(totals.newest, time);
        }
    }
}

// A summary of each folder (and, with files too, each regular file) directly in the folder.
std::vector<FolderSummary> summarise(const fs::path& folder, bool files_too, bool own_folder_time) {
    std::vector<FolderSummary> list;
    for (const fs::path& entry : host::list_folder(folder).entries) {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(entry, ec);
        const bool is_folder = !ec && fs::is_directory(status);
        if (ec || !(is_folder || (files_too && fs::is_regular_file(status))))
            continue;
        FolderSummary row;
        row.name = path_to_utf8(entry.filename());
        fs::file_time_type own;
        const bool dated = host::write_time(entry, own) == 0;
        if (is_folder) {
            TreeTotals totals;
            add_tree(entry, totals);
            row.bytes = totals.bytes;
            // A save takes the newest date of its folder and files, as a file rewritten in place
            // need not change the folder's own time. A backup keeps the time of its own folder,
            // whatever the dates of the files in it.
            if (!own_folder_time)
                own = dated ? std::max(own, totals.newest) : totals.newest;
        } else {
            host::path_size(entry, row.bytes);
        }
        if (dated || own != fs::file_time_type::min())
            row.modified = file_time_to_time_t(own);
        list.push_back(std::move(row));
    }
    return list;
}

// Nothing is in the way of a new copy: a folder left by a killed launcher is removed.
bool clear_copy_folder(const fs::path& work, std::string& message) {
    std::error_code ec;
    // Leftovers must go, because copying replaces files of the same name but deletes no others: a
    // save from an abandoned copy would turn up in the new backup.
    fs::remove_all(work, ec);
    if (ec && ec.value() != ENOENT) {
        message = os_error_text(ec.value());
        return false;
    }
    return true;
}

void remove_copy_folder(const fs::path& work) {
    // A failure here is dropped so that it does not hide the reason already in the message or turn
    // a finished restore into an error.
    std::error_code ignored;
    fs::remove_all(work, ignored);
}

// n counts from 1: the first try is the bare name, the second "name (2)".
std::string numbered(const std::string& name, int n) {
    return n == 1 ? name : name + " (" + std::to_string(n) + ")";
}

// False for a link, even one that leads to a folder.
bool is_plain_folder(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec)) && !ec;
}

// Year first and fixed widths make the byte order of names their order in time, which list_backups
// relies on. When the local time cannot be formatted, the plain number of seconds serves, so the
// name is never empty.
std::string stamp_now() {
    const std::int64_t now = wall_clock() ? wall_clock()() : host::wall_seconds();
    std::string stamp = host::format_local_time(now, "%Y-%m-%d %H-%M-%S");
    return stamp.empty() ? std::to_string(now) : stamp;
}

} // namespace

fs::path saves_folder(const InstallPaths& paths) {
    return paths.runtime_exe.parent_path() / "saves";
}

// The name mc0 is also the folder inside each backup; back_up_card and restore_backup spell it
// out, so all three must agree.
fs::path card_folder(const InstallPaths& paths) {
    return saves_folder(paths) / "mc0";
}

fs::path backups_folder(const InstallPaths& paths) {
    return saves_folder(paths) / "backups";
}

std::vector<FolderSummary> list_card_saves(const InstallPaths& paths) {
    // Loose files count as well as folders, so a card holding just one file is not empty to
    // back_up_card and restore_backup.
    return summarise(card_folder(paths), true, false);
}

std::vector<FolderSummary> list_backups(const InstallPaths& paths) {
    std::vector<FolderSummary> list = summarise(backups_folder(paths), false, true);
    // Byte order of UTF-8 is code-point order; a longer name that begins with another sorts after it,
    // so descending puts it first.
    std::sort(list.begin(), list.end(),
              [](const FolderSummary& a, const FolderSummary& b) { return a.name > b.name; });
    return list;
}

bool copy_folder(const fs::path& source, const fs::path& target, std::string& message) {
    // A lambda cannot call itself by name, so it receives itself as the first argument. It returns
    // 0 or the first error and stops there, leaving the partial target for the caller to remove.
    const auto copy_tree = [](const auto& self, const fs::path& from, const fs::path& to) -> int {
        // Made before the entries are looked at, so empty folders are copied too.
        if (int e = host::create_folders(to))
            return e;
        const host::FolderListing listing = host::list_folder(from);
        if (listing.open_error)
            return listing.open_error;
        for (const fs::path& entry : listing.entries) {
            std::error_code ec;
            const fs::file_status status = fs::symlink_status(entry, ec);
            if (ec)
                return ec.value();
            int e = 0;
            if (fs::is_directory(status))
                e = self(self, entry, to / entry.filename());
            else if (fs::is_regular_file(status))
                e = host::copy_file(entry, to / entry.filename());
            if (e)
                return e;
        }
        // A listing that broke off midway has had its known entries copied, but still counts as a
        // failure; otherwise an incomplete copy would pass for a whole backup.
        return listing.next_error;
    };
    if (int e = copy_tree(copy_tree, source, target)) {
        message = os_error_text(e);
        return false;
    }
    return true;
}

bool back_up_card(const InstallPaths& paths, std::string& message) {
    if (list_card_saves(paths).empty()) {
        message = "The memory card is empty: nothing to back up.";
        return false;
    }
    const fs::path work = saves_folder(paths) / copy_in_progress_name;
    if (!clear_copy_folder(work, message))
        return false;
    if (!copy_folder(card_folder(paths), work / "mc0", message)) {
        remove_copy_folder(work);
        return false;
    }
    const fs::path backups = backups_folder(paths);
    // Comes after the copy, so a failed copy does not leave a new, empty backups folder behind.
    if (int e = host::create_folders(backups)) {
        remove_copy_folder(work);
        message = os_error_text(e);
        return false;
    }
    const std::string stamp = stamp_now();
    // Starts as "taken" to enter the loop, which goes on only while the name is taken. A second
    // backup within the same second thus becomes "2025-03-01 18-04-09 (2)". After the last try the
    // error is still set and reported below.
    int e = EEXIST;
    std::string name;
    for (int n = 1; n <= most_name_tries && (e == EEXIST || e == ENOTEMPTY); ++n) {
        name = numbered(stamp, n);
        // The whole work folder becomes the backup, with mc0 inside it, so nothing is left to
        // remove on success.
        e = host::move_no_replace(work, backups / name);
    }
    if (e) {
        remove_copy_folder(work);
        message = os_error_text(e);
        return false;
    }
    message = format_text("Backup saved: {0}", {name});
    return true;
}

bool restore_backup(const InstallPaths& paths, const std::string& name, std::string& message) {
    // Both the backup's folder and its mc0 must be real folders. A link, or a backup without mc0,
    // gets the same refusal before anything is changed.
    const fs::path backups = backups_folder(paths);
    const fs::path source = backups / name / "mc0";
    // A name of the list: one plain path component.
    if (!host::plain_name(name) || !is_plain_folder(backups / name) || !is_plain_folder(source)) {
        message = "That backup is empty.";
        return false;
    }
    // The backup is copied whole before the card is touched, so a failed copy leaves the card as it was.
    const fs::path work = saves_folder(paths) / copy_in_progress_name;
    if (!clear_copy_folder(work, message))
        return false;
    if (!copy_folder(source, work / "mc0", message)) {
        remove_copy_folder(work);
        return false;
    }
    // A card that is a link (the user's choice of where it lives) is restored where the link leads.
    fs::path card = card_folder(paths);
    std::error_code link_error;
    if (fs::is_symlink(fs::symlink_status(card, link_error))) {
        // When the link leads nowhere, canonical fails and card stays the link itself. It then
        // lists as empty, is removed below and gives way to a real folder.
        fs::path target = fs::canonical(card, link_error);
        if (!link_error)
            card = std::move(target);
    }
    fs::path aside;
    if (!list_card_saves(paths).empty()) {
        const std::string stamp = stamp_now() + " (before restoring)";
        int e = host::create_folders(backups);
        for (int n = 1; e == 0 && aside.empty(); ++n) {
            // The old card will be mc0 inside this folder, so the folder has to exist before the
            // move. create_directory returns false without an error when the folder is already
            // there, which leads to the next number; a real error or the last try ends the loop.
            const fs::path folder = backups / numbered(stamp, n);
            std::error_code ec;
            if (fs::create_directory(folder, ec))
                aside = folder / "mc0";
            else if (ec || n == most_name_tries)
                e = ec ? ec.value() : EEXIST;
        }
        if (e == 0)
            e = host::move_no_replace(card, aside);
        if (e) {
            if (!aside.empty()) {
                std::error_code ignored;
                // fs::remove deletes a folder only when it is empty, so this cannot take a card
                // with it.
                fs::remove(aside.parent_path(), ignored);
            }
            remove_copy_folder(work);
            message = format_text("The memory card could not be moved aside: {0}", {os_error_text(e)});
            return false;
        }
    } else {
        // An empty card (or a file in its place) gives way to the copy; one that could not be read is
        // not empty, and its removal fails here.
        std::error_code ec;
        fs::remove(card, ec);
        // A card that does not exist is fine: the copy simply becomes the first one.
        if (ec && ec.value() != ENOENT) {
            remove_copy_folder(work);
            message = os_error_text(ec.value());
            return false;
        }
    }
    if (int e = host::move_no_replace(work / "mc0", card)) {
        // The old card goes back to its place. Its folder among the backups is removed only if
        // that worked; otherwise the card stays there as a backup.
        if (!aside.empty() && host::move_no_replace(aside, card) == 0) {
            std::error_code ignored;
            fs::remove(aside.parent_path(), ignored);
        }
        remove_copy_folder(work);
        message = os_error_text(e);
        return false;
    }
    // Only the empty shell is left, since mc0 has moved out of it.
    remove_copy_folder(work);
    message = format_text("Restored the backup of {0}", {name});
    return true;
}

std::string timestamp_name() {
    return stamp_now();
}

std::int64_t file_time_to_time_t(fs::file_time_type time) {
    // The file clock may count from another epoch than 1970, hence the conversion. floor takes
    // half a second before 1970 to -1, where a cast would give 0.
    const auto system = std::chrono::file_clock::to_sys(time);
    return std::chrono::floor<std::chrono::seconds>(system).time_since_epoch().count();
}

void draw_memory_card_page(cairo_t* cr) {
    LauncherState& s = launcher_state();
    draw_section_caption(cr, "On the Card", 304, 154, 430);
    if (s.card_saves.empty()) {
        draw_text(cr, "Nothing yet. Saves show up here once the game has saved (career progress, settings).",
                  {304, 182, 430, 60}, 16, grey_colour, align_near, true, style_regular);
    }
    // Nine rows at most: the ninth ends at 182 + 40 * 8 + 38 = 540, while a tenth would reach 580
    // and run into the buttons at 576.
    for (std::size_t k = 0; k < std::min<std::size_t>(s.card_saves.size(), 9); ++k) {
        const FolderSummary& save = s.card_saves[k];
        const float y = 182.0f + 40 * static_cast<float>(k);
        draw_row_panel(cr, {304, y, 430, 38}, false);
        draw_text(cr, save.name, {318, y, 250, 38}, 16, text_colour, align_near, false, style_bold);
        draw_text(cr, format_size(save.bytes) + " · " + format_age(save.modified), {554, y, 166, 38}, 14,
                  grey_colour, align_far, false, style_regular);
    }
    // Disabled for an empty card, matching the refusal in back_up_card.
    draw_button(cr, 40, {304, 576, 200, 40}, "Back Up Now", 0, 0, 21, !s.card_saves.empty(), align_centre);
    draw_button(cr, 41, {520, 576, 214, 40}, "Open Folder", 0, 1, 21, true, align_centre);

    draw_section_caption(cr, "Backups", 774, 154, 454);
    if (s.backups.empty()) {
        draw_text(cr,
                  "No backups yet. A backup is a copy of the whole card, and restoring one keeps the current "
                  "card as a backup too - so nothing gets lost.",
                  {774, 182, 454, 80}, 16, grey_colour, align_near, true, style_regular);
    }
    for (std::size_t i = 0; i < std::min<std::size_t>(s.backups.size(), 10); ++i) {
        const FolderSummary& backup = s.backups[i];
        const float y = 182.0f + 40 * static_cast<float>(i);
        // The id carries the row, so 503 is the fourth backup shown; with ten rows the ids run
        // from 500 to 509.
        const int id = 500 + static_cast<int>(i);
        const bool focused = register_focus_item(id, {774, y, 454, 38}, static_cast<int>(i) + 1, 0, false);
        draw_row_panel(cr, {774, y, 454, 38}, focused);
        draw_label(cr, backup.name, {788, y, 204, 38}, 18, false, align_near);
        const RectF note{998, y, 216, 38};
        // The size shows while the row lacks the focus, then "Restore", and the request for a
        // second press once armed_backup holds this row's id. Drawing only reads armed_backup.
        if (!focused)
            draw_text(cr, format_size(backup.bytes), note, 15, grey_colour, align_far, false, style_regular);
        else if (s.armed_backup == id)
            draw_text(cr, "Press again to restore", note, 15, 0xFFFF9A2A, align_far, false, style_bold);
        else
            draw_text(cr, "Restore", note, 15, text_colour, align_far, false, style_bold);
    }
}

void testing::use_wall_clock(std::function<std::int64_t()> clock) {
    // Changes the names of new backups but not the ages on the page, which format_age takes from
    // the host's clock.
    wall_clock() = std::move(clock);
}

} // namespace qor
