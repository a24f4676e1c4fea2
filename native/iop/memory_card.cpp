#include "native/iop/memory_card.h"

#include "common/files.h"
#include "host/card_files.h"
#include "host/clock.h"
#include "host/file.h"
#include "host/file_copy.h"
#include "native/base/log.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <system_error>

namespace qor {

namespace {

namespace fs = std::filesystem;
using host::CardFolder;
using host::ItemKind;
using host::ItemStatus;

// Answers of the card's server.
constexpr std::int32_t mc_not_open = -1;
constexpr std::int32_t mc_no_entry = -4;
constexpr std::int32_t mc_failed = -5;
constexpr std::int32_t mc_not_empty = -6;
constexpr std::int32_t mc_other_card = -10;
// The free-cluster count of an empty 8 MiB card.
constexpr std::int32_t mc_free_clusters = 7680;

constexpr std::uint32_t open_make_folder = 0x40;
constexpr std::uint32_t open_create = 0x200;
constexpr std::uint32_t open_truncate = 0x400;

constexpr std::size_t path_limit = 1024;
constexpr std::uint32_t dir_entry_size = 64;

struct OpenCardFile {
    int fd = -1;
    std::uint64_t position = 0;
    std::vector<std::string> components;
    // saves/_pending holds what the file held before this descriptor changed it.
    bool kept = false;
};

struct State {
    fs::path saves;
    std::string current = "/";
    std::map<std::uint32_t, OpenCardFile> files;
    std::uint32_t next_descriptor = 1;
    std::vector<McDirEntry> listing;
    std::uint64_t cursor = 0;
    bool info_given = false;
    void (*recovery_hook)(const char*) = nullptr;
};

State& state() {
    static State s;
    return s;
}

std::string join(const std::vector<std::string>& parts, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += "/" + parts[i];
    return text.empty() ? "/" : text;
}

std::vector<std::string> escaped(const std::vector<std::string>& components) {
    std::vector<std::string> names;
    for (const std::string& c : components)
        names.push_back(mc_escape_name(c));
    return names;
}

// ---- Card places, reached one folder at a time from the card folder, never through a link ----

// The folder that holds a card item, and the item's host name (empty for the card root itself).
struct CardPlace {
    CardFolder folder;
    std::string name;
    fs::path path;
    std::vector<std::string> names; // every component, escaped
};

// Opens the folder of the first `count` escaped names below the card root.
bool open_card_folder(const std::vector<std::string>& names, std::size_t count, CardFolder& out) {
    if (host::open_folder(mc_root_path(), out))
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        CardFolder next;
        if (host::open_subfolder(out, names[i], next))
            return false;
        out = std::move(next);
    }
    return true;
}

// The place of a card item; false when a folder on its way is missing or is a link. The card root has
// no place of its own.
bool place_of(const std::vector<std::string>& components, CardPlace& place) {
    if (components.empty())
        return false;
    place.names = escaped(components);
    place.name = place.names.back();
    place.path = mc_host_path(components);
    return open_card_folder(place.names, place.names.size() - 1, place.folder);
}

ItemStatus status_in(const CardPlace& place) {
    ItemStatus status;
    if (host::item_status(place.folder, place.name, status))
        status.kind = ItemKind::other;
    return status;
}

// ---- Deletion: items move into saves/_deleted/<local time>/ ----

std::string deletion_stamp() {
    return host::format_local_time(host::wall_seconds(), "%Y-%m-%d %H%M%S");
}

// The place in saves/_deleted/<time>/<folders>/ for a deleted item of these escaped names, with its
// folders made. A second deletion of the same name within one second goes to "<time> (2)" and so on,
// so every copy is kept.
int deleted_place(const std::vector<std::string>& names, fs::path& where) {
    CardFolder saves;
    if (int e = host::open_folder(state().saves, saves))
        return e;
    const std::string stamp = deletion_stamp();
    for (int n = 1; n < 10000; ++n) {
        std::vector<std::string> folders = {"_deleted",
                                            n == 1 ? stamp : stamp + " (" + std::to_string(n) + ")"};
        folders.insert(folders.end(), names.begin(), names.end() - 1);
        CardFolder target;
        if (int e = host::open_or_make_folders(saves, folders, target))
            return e;
        ItemStatus there;
        if (int e = host::item_status(target, names.back(), there))
            return e;
        if (there.kind != ItemKind::none)
            continue;
        where = state().saves;
        for (const std::string& f : folders)
            where /= f;
        where /= names.back();
        return 0;
    }
    return EEXIST;
}

int move_to_deleted(const fs::path& from, const std::vector<std::string>& names) {
    fs::path where;
    if (int e = deleted_place(names, where))
        return e;
    return host::move_no_replace(from, where);
}

// ---- Kept copies of card files being changed (saves/_pending) ----

fs::path pending_folder() {
    return state().saves / "_pending";
}

fs::path pending_file(std::uint32_t number, const char* kind) {
    return pending_folder() / (std::to_string(number) + kind);
}

// The note of a kept copy: the card file (escaped components), the file it was made for, whether the
// file existed (and so was kept), and once recovery has moved the unfinished file, where it went.
struct PendingNote {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool kept = false;
    std::string unfinished;
};

std::string note_text(const PendingNote& note) {
    std::string text = "path\t" + note.path + "\ndevice\t" + std::to_string(note.device) + "\ninode\t" +
                       std::to_string(note.inode) + "\nkept\t" + (note.kept ? "1" : "0") + "\n";
    if (!note.unfinished.empty())
        text += "unfinished\t" + note.unfinished + "\n";
    return text;
}

bool parse_note(std::string_view text, PendingNote& note) {
    bool has_path = false;
    bool has_kept = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos)
            return false;
        const std::string_view key = line.substr(0, tab);
        const std::string value(line.substr(tab + 1));
        if (key == "path") {
            note.path = value;
            has_path = !value.empty();
        } else if (key == "device") {
            note.device = std::strtoull(value.c_str(), nullptr, 10);
        } else if (key == "inode") {
            note.inode = std::strtoull(value.c_str(), nullptr, 10);
        } else if (key == "kept") {
            note.kept = value == "1";
            has_kept = true;
        } else if (key == "unfinished") {
            note.unfinished = value;
        }
    }
    return has_path && has_kept;
}

std::vector<std::string> note_names(const std::string& path) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        names.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

bool write_whole(const fs::path& path, std::span<const std::uint8_t> bytes) {
    if (host::write_atomically(path, bytes).step == host::WriteStep::none)
        return true;
    std::error_code ec;
    fs::path temp = path;
    temp += ".tmp";
    fs::remove(temp, ec);
    fs::remove(path, ec);
    return false;
}

bool write_note(std::uint32_t number, const PendingNote& note) {
    const std::string text = note_text(note);
    return write_whole(pending_file(number, ".note"),
                       {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void drop_kept(std::uint32_t number) {
    std::error_code ec;
    // The note goes first: a kept copy without its note is never used.
    fs::remove(pending_file(number, ".note"), ec);
    fs::remove(pending_file(number, ".data"), ec);
    host::sync_folder(pending_folder());
}

bool read_whole(int fd, std::vector<std::uint8_t>& bytes) {
    std::uint64_t size = 0;
    if (host::file_size(fd, size))
        return false;
    bytes.resize(size);
    for (std::uint64_t done = 0; done < size;) {
        host::IoResult r = host::read_at(fd, bytes.data() + done, size - done, done);
        if (r.error || r.bytes == 0)
            return false;
        done += r.bytes;
    }
    return true;
}

// Keeps what the open card file holds before its descriptor first changes it: the copy, flushed to
// disk, then its note. Nothing is kept when either cannot be written whole.
bool keep_contents(std::uint32_t descriptor, const OpenCardFile& file) {
    ItemStatus status;
    std::vector<std::uint8_t> bytes;
    if (host::create_folders(pending_folder()) || host::open_status(file.fd, status) ||
        !read_whole(file.fd, bytes))
        return false;
    if (!write_whole(pending_file(descriptor, ".data"), bytes))
        return false;
    const PendingNote note{join(escaped(file.components), file.components.size()).substr(1),
                           status.device,
                           status.inode,
                           true,
                           {}};
    if (!write_note(descriptor, note)) {
        drop_kept(descriptor);
        return false;
    }
    return true;
}

// Flushes a changed card file to disk and lets its kept copy go.
void settle(std::uint32_t descriptor, OpenCardFile& file) {
    if (!file.kept)
        return;
    // When the flush fails the earlier contents stay kept, and the next start puts them back.
    if (host::sync_file(file.fd) == 0) {
        drop_kept(descriptor);
        file.kept = false;
    }
}

void recovery_step(const char* step) {
    if (state().recovery_hook)
        state().recovery_hook(step);
}

std::string card_path_text(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names)
        text += "/" + mc_unescape_name(n);
    return text;
}

// Puts back what one unfinished save of the last run changed.
void recover_entry(std::uint32_t number) {
    const fs::path note_path = pending_file(number, ".note");
    const fs::path data_path = pending_file(number, ".data");
    PendingNote note;
    std::string text;
    try {
        const std::vector<std::uint8_t> bytes = read_file(note_path, 64 * 1024);
        text.assign(bytes.begin(), bytes.end());
    } catch (const std::exception&) {
    }
    std::error_code ec;
    const bool have_data = fs::is_regular_file(fs::symlink_status(data_path, ec));
    if (!parse_note(text, note)) {
        if (have_data)
            move_to_deleted(data_path, {std::to_string(number) + ".data"});
        drop_kept(number);
        return;
    }
    const std::vector<std::string> names = note_names(note.path);
    const std::string card_path = card_path_text(names);
    CardPlace place;
    place.names = names;
    place.name = names.back();
    place.path = mc_root_path();
    for (const std::string& n : names)
        place.path /= n;
    if (!open_card_folder(names, names.size() - 1, place.folder)) {
        // The card file's folder is gone or is a link now: the kept copy is kept in _deleted.
        if (note.kept && have_data)
            move_to_deleted(data_path, names);
        drop_kept(number);
        return;
    }
    ItemStatus now = status_in(place);
    const bool same_file =
        now.kind == ItemKind::file &&
        ((now.device == note.device && now.inode == note.inode) || (note.inode == 0 && now.size == 0));
    const bool moved_before = now.kind == ItemKind::none && !note.unfinished.empty();
    // A note that promises a kept copy which is not there cannot put anything back.
    const bool usable = !note.kept || have_data;
    if ((!same_file && !moved_before) || !usable) {
        // Replaced since (a restored backup, say), or never made: the card file stays as it is.
        if (note.kept && have_data)
            move_to_deleted(data_path, names);
        drop_kept(number);
        return;
    }
    if (same_file) {
        // Where the unfinished file goes is noted before it moves, so a start killed after the move
        // still names it.
        fs::path where;
        if (deleted_place(names, where))
            return;
        note.unfinished = path_to_utf8(where);
        if (!write_note(number, note) || host::move_no_replace(place.path, where))
            return;
        recovery_step("moved");
    }
    if (note.kept && have_data && host::move_no_replace(data_path, place.path))
        return;
    log_line("Memory card: %s was being written when the last run ended; its earlier contents are back "
             "(the unfinished file is in %s)",
             card_path.c_str(), note.unfinished.c_str());
    recovery_step("restored");
    drop_kept(number);
}

void recover_pending() {
    std::vector<std::uint32_t> numbers;
    std::error_code ec;
    for (fs::directory_iterator it(pending_folder(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        char* rest = nullptr;
        const unsigned long n = std::strtoul(name.c_str(), &rest, 10);
        if (rest != name.c_str() && std::string_view(rest) == ".note")
            numbers.push_back(static_cast<std::uint32_t>(n));
        else if (std::string_view(rest) != ".data")
            fs::remove_all(it->path(), ec); // unfinished temporary files of a kept copy
    }
    // Newest first, so when two descriptors changed one file the oldest copy is the one left.
    std::sort(numbers.rbegin(), numbers.rend());
    for (std::uint32_t n : numbers)
        recover_entry(n);
    // Copies without a note were never used: the change they were kept for had not begun.
    for (fs::directory_iterator it(pending_folder(), ec), end; !ec && it != end; it.increment(ec))
        fs::remove_all(it->path(), ec);
}

// ---- The calls ----

struct Call {
    const std::uint8_t* request;
    std::uint32_t size;
    std::uint8_t* ram;
    std::uint32_t ram_size;

    std::uint32_t word(std::uint32_t offset) const {
        std::uint32_t w = 0;
        if (static_cast<std::uint64_t>(offset) + 4 <= size)
            std::memcpy(&w, request + offset, 4);
        return w;
    }
    // The guest area of length bytes at address, or null when it does not lie wholly inside RAM.
    std::uint8_t* area(std::uint32_t address, std::uint64_t length) const {
        const std::uint64_t at = address & 0x1FFFFFFF;
        return ram != nullptr && at + length <= ram_size ? ram + at : nullptr;
    }
    std::vector<std::string> components() const { return mc_split_path(mc_request_path(request, size)); }
};

template <typename T> void store(std::uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

OpenCardFile* find_file(std::uint32_t descriptor) {
    auto it = state().files.find(descriptor);
    return it == state().files.end() ? nullptr : &it->second;
}

std::int32_t get_info(const Call& c) {
    if (c.word(4) != 0)
        return mc_other_card;
    if (std::uint8_t* info = c.area(c.word(28), 148)) {
        if (c.word(20))
            store<std::int32_t>(info, 2);
        if (c.word(16))
            store<std::int32_t>(info + 4, mc_free_clusters);
        if (c.word(12))
            store<std::int32_t>(info + 144, 1);
    }
    const bool first = !state().info_given;
    state().info_given = true;
    return first ? -1 : 0;
}

std::int32_t open_file(const Call& c) {
    if (c.word(0) != 0)
        return mc_no_entry;
    const std::vector<std::string> components = c.components();
    const std::uint32_t flags = c.word(8);
    CardPlace place;
    if (!place_of(components, place))
        // The card root, or a folder on the way missing: the root is there, so it cannot be made or
        // opened as a file.
        return components.empty() && flags != open_make_folder ? mc_failed : mc_no_entry;
    const ItemStatus status = status_in(place);
    if (flags == open_make_folder) {
        if (status.kind != ItemKind::none)
            return mc_no_entry;
        return host::make_card_folder(place.folder, place.name) == 0 ? 0 : mc_no_entry;
    }
    // A link is treated as absent: it is never opened, and a file is never made in its place.
    const bool exists = status.kind != ItemKind::none && status.kind != ItemKind::link;
    if (!exists && !(flags & open_create))
        return mc_no_entry;
    if (exists && status.kind != ItemKind::file)
        return mc_failed;
    const std::uint32_t descriptor = state().next_descriptor;
    OpenCardFile file;
    file.components = components;
    if (!exists) {
        // The note that the file did not exist comes first, so a start after a kill removes it again.
        if (host::create_folders(pending_folder()) ||
            !write_note(descriptor, {join(place.names, place.names.size()).substr(1), 0, 0, false, {}}))
            return mc_failed;
        if (host::open_card_file(place.folder, place.name, true, true, file.fd)) {
            drop_kept(descriptor);
            return mc_failed;
        }
        ItemStatus made;
        if (host::open_status(file.fd, made) == 0)
            write_note(descriptor,
                       {join(place.names, place.names.size()).substr(1), made.device, made.inode, false, {}});
        file.kept = true;
    } else {
        if (host::open_card_file(place.folder, place.name, false, false, file.fd))
            return mc_failed;
        if (flags & open_truncate) {
            if (!keep_contents(descriptor, file)) {
                host::close_file(file.fd);
                return mc_failed;
            }
            file.kept = true;
            if (host::truncate_file(file.fd)) {
                drop_kept(descriptor);
                host::close_file(file.fd);
                return mc_failed;
            }
        }
    }
    state().files[descriptor] = std::move(file);
    ++state().next_descriptor;
    return static_cast<std::int32_t>(descriptor);
}

// Close and flush: the file is flushed to disk and its kept copy let go; close also ends the descriptor.
std::int32_t finish_file(const Call& c, bool closing) {
    const std::uint32_t descriptor = c.word(0);
    OpenCardFile* file = find_file(descriptor);
    if (!file)
        return mc_not_open;
    settle(descriptor, *file);
    if (closing) {
        host::close_file(file->fd);
        state().files.erase(descriptor);
    }
    return 0;
}

std::int32_t close_file(const Call& c) {
    return finish_file(c, true);
}

std::int32_t flush_file(const Call& c) {
    return finish_file(c, false);
}

std::int32_t seek_file(const Call& c) {
    OpenCardFile* file = find_file(c.word(0));
    if (!file)
        return mc_not_open;
    const auto offset = static_cast<std::int32_t>(c.word(16));
    std::int64_t base = 0;
    if (c.word(20) == 1) {
        base = static_cast<std::int64_t>(file->position);
    } else if (c.word(20) == 2) {
        std::uint64_t size = 0;
        host::file_size(file->fd, size);
        base = static_cast<std::int64_t>(size);
    }
    // A position before the start is refused, and the position stays.
    if (base + offset >= 0)
        file->position = static_cast<std::uint64_t>(base + offset);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(file->position));
}

std::int32_t read_file_call(const Call& c) {
    if (c.word(28) != 0) {
        if (std::uint8_t* extra = c.area(c.word(28), 8))
            std::memset(extra, 0, 8);
    }
    OpenCardFile* file = find_file(c.word(0));
    const std::uint32_t count = c.word(12);
    std::uint8_t* buffer = c.area(c.word(24), count);
    if (!file || !buffer)
        return mc_failed;
    std::uint32_t done = 0;
    while (done < count) {
        host::IoResult r = host::read_at(file->fd, buffer + done, count - done, file->position);
        if (r.error || r.bytes == 0)
            break;
        done += static_cast<std::uint32_t>(r.bytes);
        file->position += r.bytes;
    }
    return static_cast<std::int32_t>(done);
}

bool write_all(OpenCardFile& file, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t& total) {
    for (std::uint32_t done = 0; done < count;) {
        host::IoResult r = host::write_at(file.fd, bytes + done, count - done, file.position);
        if (r.error || r.bytes == 0)
            return false;
        done += static_cast<std::uint32_t>(r.bytes);
        file.position += r.bytes;
        total += static_cast<std::uint32_t>(r.bytes);
    }
    return true;
}

std::int32_t write_file_call(const Call& c) {
    const std::uint32_t descriptor = c.word(0);
    OpenCardFile* file = find_file(descriptor);
    if (!file)
        return mc_failed;
    const std::uint32_t head = std::min<std::uint32_t>(c.word(20), 16);
    const bool with_head = head > 0 && c.size >= 48;
    const std::uint32_t count = c.word(12);
    const std::uint8_t* buffer = c.area(c.word(24), count);
    if (!with_head && (!buffer || count == 0))
        return 0;
    if (!file->kept) {
        if (!keep_contents(descriptor, *file))
            return mc_failed;
        file->kept = true;
    }
    std::uint32_t total = 0;
    if (with_head && !write_all(*file, c.request + 32, head, total))
        return mc_failed;
    if (buffer && !write_all(*file, buffer, count, total))
        return mc_failed;
    return static_cast<std::int32_t>(total);
}

std::int32_t change_directory(const Call& c) {
    const std::vector<std::string> components = c.components();
    CardFolder folder;
    if (!open_card_folder(escaped(components), components.size(), folder))
        return mc_no_entry;
    if (c.word(16) != 0) {
        if (std::uint8_t* area = c.area(c.word(16), path_limit)) {
            std::memset(area, 0, path_limit);
            const std::string& previous = state().current;
            std::memcpy(area, previous.data(), std::min<std::size_t>(previous.size(), path_limit - 1));
        }
    }
    state().current = join(components, components.size());
    return 0;
}

void fill_entry(std::uint8_t* slot, const McDirEntry& entry) {
    std::memset(slot, 0, dir_entry_size);
    mc_date(entry.time, slot);
    mc_date(entry.time, slot + 8);
    store<std::uint32_t>(slot + 16, entry.is_dir ? 0 : static_cast<std::uint32_t>(entry.size));
    store<std::uint16_t>(slot + 20, entry.is_dir ? 0x8427 : 0x8497);
    std::memcpy(slot + 32, entry.name.data(), std::min<std::size_t>(entry.name.size(), 31));
}

bool start_listing(const Call& c) {
    State& s = state();
    s.listing.clear();
    s.cursor = 0;
    std::vector<std::string> components = c.components();
    std::string pattern = "*";
    if (!components.empty()) {
        pattern = components.back();
        components.pop_back();
    }
    CardFolder dir;
    if (!open_card_folder(escaped(components), components.size(), dir))
        return false;
    if (!components.empty()) {
        ItemStatus own;
        const std::int64_t time = host::open_status(dir.fd(), own) == 0 ? own.write_time_ns : mc_unknown_time;
        for (const char* dots : {".", ".."}) {
            if (wildcard_match(pattern, dots))
                s.listing.push_back({dots, true, 0, time});
        }
    }
    std::vector<std::string> names;
    host::list_names(dir, names);
    for (const std::string& host_name : names) {
        ItemStatus status;
        const bool known = host::item_status(dir, host_name, status) == 0;
        // Links are not listed, nor anything that is neither a file nor a folder.
        if (known && status.kind != ItemKind::file && status.kind != ItemKind::folder)
            continue;
        std::string name = mc_unescape_name(host_name);
        if (!wildcard_match(pattern, name))
            continue;
        const bool is_dir = known && status.kind == ItemKind::folder;
        s.listing.push_back({std::move(name), is_dir, known ? status.size : ~std::uint64_t{0},
                             known ? status.write_time_ns : mc_unknown_time});
    }
    return true;
}

std::int32_t get_directory(const Call& c) {
    if (c.word(0) != 0)
        return mc_no_entry;
    const auto max = static_cast<std::int32_t>(c.word(12));
    std::uint8_t* table = nullptr;
    if (max >= 1) {
        table = c.area(c.word(16), static_cast<std::uint64_t>(max) * dir_entry_size);
        // A table outside RAM is refused before anything is listed or handed out.
        if (!table)
            return mc_failed;
    }
    if (c.word(8) == 0 && !start_listing(c))
        return mc_no_entry;
    State& s = state();
    std::int32_t taken = 0;
    while (s.cursor < s.listing.size() && (max < 1 || taken < max)) {
        const McDirEntry& entry = s.listing[s.cursor++];
        if (table)
            fill_entry(table + static_cast<std::uint64_t>(taken) * dir_entry_size, entry);
        ++taken;
    }
    return taken;
}

std::int32_t set_info(const Call&) {
    return 0;
}

std::int32_t delete_item(const Call& c) {
    const std::vector<std::string> components = c.components();
    CardPlace place;
    if (components.empty())
        return mc_no_entry;
    if (!place_of(components, place))
        return mc_no_entry;
    const ItemStatus status = status_in(place);
    if (status.kind == ItemKind::none)
        return mc_no_entry;
    if (status.kind == ItemKind::folder) {
        CardFolder folder;
        std::vector<std::string> names;
        if (host::open_subfolder(place.folder, place.name, folder) || host::list_names(folder, names) ||
            !names.empty())
            return mc_not_empty;
    }
    // A link is moved as it is, never its target.
    return move_to_deleted(place.path, place.names) == 0 ? 0 : mc_failed;
}

std::int32_t free_clusters(const Call&) {
    return mc_free_clusters;
}

struct McFunction {
    std::array<std::uint32_t, 2> numbers;
    std::int32_t (*serve)(const Call&);
};

constexpr std::uint32_t none = ~0u;
constexpr McFunction functions[] = {
    {{1, 120}, get_info},        {{2, 113}, open_file},          {{3, 114}, close_file},
    {{10, 122}, flush_file},     {{4, none}, seek_file},         {{5, 115}, read_file_call},
    {{6, 116}, write_file_call}, {{12, none}, change_directory}, {{13, 118}, get_directory},
    {{14, 124}, set_info},       {{15, 121}, delete_item},       {{18, none}, free_clusters},
};

} // namespace

void mc_set_root(const fs::path& saves) {
    state().saves = saves;
    host::create_folders(mc_root_path());
    recover_pending();
}

fs::path mc_root_path() {
    return state().saves.empty() ? fs::path() : state().saves / "mc0";
}

bool mc_server_call(std::uint32_t function, const std::uint8_t* request, std::uint32_t request_size,
                    std::int32_t* result, std::uint32_t result_size, std::uint8_t* guest_ram,
                    std::uint32_t ram_size) {
    if (state().saves.empty() || request == nullptr || request_size < 32 || result == nullptr ||
        result_size < 4)
        return false;
    for (const McFunction& f : functions) {
        if (f.numbers[0] == function || f.numbers[1] == function) {
            const std::int32_t code = f.serve({request, request_size, guest_ram, ram_size});
            std::memcpy(result, &code, sizeof code);
            return true;
        }
    }
    return false;
}

std::string mc_request_path(const std::uint8_t* request, std::uint32_t size) {
    if (request == nullptr || size <= 20)
        return {};
    const std::size_t limit = std::min<std::size_t>(size - 20, path_limit);
    const auto* text = reinterpret_cast<const char*>(request + 20);
    return std::string(text, std::find(text, text + limit, '\0'));
}

std::vector<std::string> mc_split_path(std::string_view path) {
    std::string full =
        !path.empty() && path[0] == '/' ? std::string(path) : state().current + "/" + std::string(path);
    full += '/';
    std::vector<std::string> components;
    std::string piece;
    for (char ch : full) {
        if (ch != '/' && ch != '\\') {
            piece += ch;
            continue;
        }
        if (piece == "..") {
            if (!components.empty())
                components.pop_back();
        } else if (!piece.empty() && piece != ".") {
            components.push_back(piece);
        }
        piece.clear();
    }
    return components;
}

fs::path mc_host_path(const std::vector<std::string>& components) {
    fs::path path = mc_root_path();
    for (const std::string& c : components)
        path /= mc_escape_name(c);
    return path;
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
    // One backtrack point: the last '*' seen and the name position it was tried at. A later '*' makes
    // earlier ones irrelevant, so this gives the answers of trying every length and takes linear passes.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;
    std::size_t mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

void mc_date(std::int64_t file_time, std::uint8_t out[8]) {
    std::memset(out, 0, 8);
    if (file_time == mc_unknown_time)
        return;
    std::int64_t seconds = file_time / 1'000'000'000;
    if (file_time % 1'000'000'000 < 0)
        --seconds;
    host::LocalTime t;
    if (!host::local_time(seconds, t))
        return;
    out[1] = static_cast<std::uint8_t>(t.second);
    out[2] = static_cast<std::uint8_t>(t.minute);
    out[3] = static_cast<std::uint8_t>(t.hour);
    out[4] = static_cast<std::uint8_t>(t.day);
    out[5] = static_cast<std::uint8_t>(t.month);
    store<std::uint16_t>(out + 6, static_cast<std::uint16_t>(t.year));
}

std::string mc_escape_name(std::string_view name) {
    std::string out;
    for (char ch : name) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x20 || byte >= 0x80 || std::strchr("<>:\"\\|?*%", ch) != nullptr) {
            char text[4];
            std::snprintf(text, sizeof text, "%%%02X", byte);
            out += text;
        } else {
            out += ch;
        }
    }
    return out;
}

std::string mc_unescape_name(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        if (name[i] == '%' && i + 2 < name.size()) {
            const char pair[3] = {name[i + 1], name[i + 2], '\0'};
            out += static_cast<char>(std::strtol(pair, nullptr, 16) & 0xFF);
            i += 3;
        } else {
            out += name[i++];
        }
    }
    return out;
}

namespace testing {

void reset_memory_card() {
    for (auto& [descriptor, file] : state().files)
        host::close_file(file.fd);
    void (*hook)(const char*) = state().recovery_hook;
    state() = State{};
    state().recovery_hook = hook;
}

void set_recovery_step_hook(void (*hook)(const char* step)) {
    state().recovery_hook = hook;
}

} // namespace testing

} // namespace qor
