/*
 * Plans an ISO 9660 disc image: it decides the sector of every directory and file and fills in the
 * metadata sectors, while the files' contents are only listed with their host paths and places.
 * disc_files_from_rom gathers the files and hands them to build_iso_layout, which builds the
 * directory tree, numbers it, sizes and places the directories, and then places the files. Writing
 * comes last, because the records hold sectors and sizes that must all be known first. The sizing
 * and writing steps share the same rules for record length and position, and must stay in
 * agreement.
 */
#include "native/disc/iso_layout.h"

#include "common/error.h"
#include "common/files.h"
#include "host/folder.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <tuple>

namespace qor {

namespace fs = std::filesystem;

namespace {

// The sectors before this one stay zero. The two path tables begin at path_table_sector, one after
// the other, and the directories follow them.
constexpr std::uint32_t descriptor_sector = 16;
constexpr std::uint32_t terminator_sector = 17;
constexpr std::uint32_t path_table_sector = 18;
constexpr std::uint64_t dot_records_bytes = 68; // "." and "..", 34 bytes each
// Directory records hold sizes and sectors in 32 bits, which sets both limits.
constexpr std::uint64_t max_extent_bytes = 0xFFFFFFFF;
constexpr std::uint64_t max_sectors = 0xFFFFFFFF;
constexpr std::string_view application_id = "VANTRELLE2PC CONVERTER";
// ISO 9660 names a directory's own record and its parent's by a single byte, 0 and 1, instead of
// by text.
constexpr std::uint8_t dot_name[] = {0};
constexpr std::uint8_t dot_dot_name[] = {1};

std::uint64_t sectors_of(std::uint64_t bytes) {
    return (bytes + iso_sector_bytes - 1) / iso_sector_bytes;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Every write into the metadata goes through here; the layout's sizes keep it inside.
std::uint8_t* at(IsoLayout& layout, std::uint64_t position, std::uint64_t count) {
    // The position is compared first, so that the subtraction cannot wrap and a huge count cannot
    // overflow a sum.
    if (position > layout.metadata.size() || layout.metadata.size() - position < count)
        fail("disc image metadata write of {} bytes at {} is outside its {} bytes", count, position,
             layout.metadata.size());
    return layout.metadata.data() + position;
}

void put_bytes(IsoLayout& layout, std::uint64_t position, std::span<const std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), at(layout, position, bytes.size()));
}

// A text field padded with blanks to its width, cut at the width.
void put_text(IsoLayout& layout, std::uint64_t position, std::string_view text, std::size_t width) {
    std::uint8_t* p = at(layout, position, width);
    std::fill(p, p + width, ' ');
    std::copy_n(text.begin(), std::min(text.size(), width), p);
}

// Writes the low bytes of the value, lowest first; 0x1234 in two bytes becomes 34 12.
void put_le(std::uint8_t* p, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
// The same bytes, highest first: 0x1234 becomes 12 34.
void put_be(std::uint8_t* p, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
}
// The standard's "both-byte orders" field: little-endian, then big-endian.
void put_both(IsoLayout& layout, std::uint64_t position, std::uint64_t value, int bytes) {
    // The field takes twice the width given: 0x1234 with 2 bytes is written as 34 12 12 34.
    std::uint8_t* p = at(layout, position, 2 * bytes);
    put_le(p, value, bytes);
    put_be(p + bytes, value, bytes);
}

// A minimum of 0 lets an empty name through, as for a volume id or a missing extension.
bool is_iso_name(std::string_view name, std::size_t min, std::size_t max) {
    return name.size() >= min && name.size() <= max &&
           std::all_of(name.begin(), name.end(), is_iso_name_char);
}

// Gives at least one part, and the views point into path. A doubled slash gives an empty part,
// which the name checks in build_tree then refuse.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    for (;;) {
        std::size_t slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos)
            return parts;
        path.remove_prefix(slash + 1);
    }
}

// The tree of directories, with the files entered by name.
std::vector<IsoDirNode> build_tree(const std::vector<DiscFile>& files, IsoDate& newest) {
    // Node 0 is the root. Nodes refer to each other by index, because adding one can move the
    // whole vector and would leave pointers or references dangling.
    std::vector<IsoDirNode> nodes(1);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const DiscFile& file = files[i];
        if (file.size > max_extent_bytes)
            fail("'{}' is {} bytes; a single ISO 9660 file extent is limited to 4 GiB", file.disc_path,
                 file.size);
        newest = later_date(newest, file.date);
        std::vector<std::string_view> parts = split_path(file.disc_path);
        std::uint64_t current = 0;
        int level = 1;
        // All parts but the last are folders, created the first time a path names them.
        for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
            const std::string folder(parts[k]);
            if (!is_iso_name(folder, 1, 8))
                fail("'{}' cannot go into the disc image: folder name '{}' is not an ISO 9660 level 1 name "
                     "(1-8 "
                     "characters A-Z, 0-9, _)",
                     file.disc_path, folder);
            // A file without an extension can have the same name as a folder. The clash is caught
            // here when the file came first, and at the file's own check below when the folder
            // did.
            if (nodes[current].files.contains(folder))
                fail("'{}' is both a file and a folder in the disc image", folder);
            // The root is level 1, so a file may lie under seven nested folders; an eighth folder
            // would be level 9.
            if (++level > 8)
                fail("'{}' is nested deeper than the 8 levels ISO 9660 allows", file.disc_path);
            auto found = nodes[current].subdirs.find(folder);
            if (found != nodes[current].subdirs.end()) {
                current = found->second;
                continue;
            }
            const std::uint64_t child = nodes.size();
            nodes.push_back(IsoDirNode{folder, current, {}, {}, 0, 0, 0, {}});
            nodes[current].subdirs.emplace(folder, child);
            current = child;
        }
        const std::string name(parts.back());
        check_iso_file_name(file.disc_path, name);
        if (nodes[current].subdirs.contains(name) || nodes[current].files.contains(name))
            fail("'{}' appears twice in the disc image", file.disc_path);
        // Keeps the file's index in the input list, which later leads to its size, date and
        // sector.
        nodes[current].files.emplace(name, i);
    }
    return nodes;
}

// Breadth-first from the root, sub-directories in name order.
std::vector<std::uint64_t> directory_order(std::vector<IsoDirNode>& nodes) {
    std::vector<std::uint64_t> order;
    std::deque<std::uint64_t> queue{0};
    while (!queue.empty()) {
        const std::uint64_t n = queue.front();
        queue.pop_front();
        order.push_back(n);
        // Numbers start at 1 for the root. The path table names a parent by this number, and
        // breadth-first order puts a parent ahead of its children. A root holding A and B, with C
        // inside A, gives root 1, A 2, B 3, C 4.
        nodes[n].number = static_cast<std::uint16_t>(order.size());
        for (const auto& [name, child] : nodes[n].subdirs)
            queue.push_back(child);
    }
    return order;
}

// 33 fixed bytes and the name, padded to an even length. The one-byte name of the root gives 34,
// and GAME.BIN;1 with 10 characters gives 44.
std::uint64_t record_length(std::size_t name_length) {
    return 33 + name_length + (name_length % 2 == 0 ? 1 : 0);
}

// Moves a record that would cross a sector boundary to the start of the next sector.
std::uint64_t record_position(std::uint64_t position, std::uint64_t length) {
    // A record of 44 bytes at 2004 ends exactly at 2048 and stays, while at 2030 it moves to 2048.
    if (position % iso_sector_bytes + length > iso_sector_bytes)
        position = sectors_of(position) * iso_sector_bytes;
    return position;
}

// A dry run of what write_directories does for this node: the same names in the same order with
// the same boundary rule. If the two differed, records would run into the next directory. The
// result is in whole sectors, so even an empty directory takes one.
std::uint32_t directory_bytes(const IsoDirNode& node) {
    std::uint64_t offset = dot_records_bytes;
    for (const std::string& name : sorted_record_names(node)) {
        const std::uint64_t length = record_length(name.size());
        offset = record_position(offset, length) + length;
    }
    return static_cast<std::uint32_t>(sectors_of(offset) * iso_sector_bytes);
}

// Each entry has 8 fixed bytes and the name, padded to an even length. The root counts as a
// one-byte name and takes 10 bytes, a folder DATA takes 12, so together they make 22.
std::uint64_t path_table_bytes(const std::vector<IsoDirNode>& nodes) {
    std::uint64_t total = 0;
    for (const IsoDirNode& node : nodes) {
        const std::size_t length = node.name.empty() ? 1 : node.name.size();
        total += 8 + length + length % 2;
    }
    return total;
}

// Called once for each byte order. The entries must follow the order in which directory_order
// numbered the directories, since a parent is given by its place in this table.
void write_path_table(IsoLayout& layout, std::uint64_t position, const std::vector<IsoDirNode>& nodes,
                      const std::vector<std::uint64_t>& order, bool big_endian) {
    for (std::uint64_t n : order) {
        const IsoDirNode& node = nodes[n];
        const std::size_t length = node.name.empty() ? 1 : node.name.size();
        std::uint8_t* p = at(layout, position, 8 + length);
        p[0] = static_cast<std::uint8_t>(length);
        p[1] = 0;
        (big_endian ? put_be : put_le)(p + 2, node.extent, 4);
        (big_endian ? put_be : put_le)(p + 6, nodes[node.parent].number, 2);
        if (!node.name.empty())
            std::copy(node.name.begin(), node.name.end(), p + 8); // the root's name stays byte 0
        // The pad byte after an odd name is skipped and stays zero from the initial fill.
        position += 8 + length + length % 2;
    }
}

void write_descriptors(IsoLayout& layout, const std::string& volume_id, const std::string& system_id,
                       std::uint64_t path_table_size, std::uint32_t path_table_sectors,
                       const IsoDirNode& root, const IsoDate& newest) {
    // Offsets below are counted from the start of this sector. Fields that are not written stay
    // zero, because the metadata was zeroed beforehand.
    const std::uint64_t pvd = descriptor_sector * iso_sector_bytes;
    at(layout, pvd, 1)[0] = 1;
    put_bytes(layout, pvd + 1, bytes_of("CD001"));
    at(layout, pvd + 6, 1)[0] = 1;
    put_text(layout, pvd + 8, system_id, 32);
    put_text(layout, pvd + 40, volume_id, 32);
    put_both(layout, pvd + 80, layout.total_sectors, 4);
    // The volume set has one volume, and this is number 1 in it.
    put_both(layout, pvd + 120, 1, 2);
    put_both(layout, pvd + 124, 1, 2);
    put_both(layout, pvd + 128, iso_sector_bytes, 2);
    put_both(layout, pvd + 132, path_table_size, 4);
    // The little-endian path table comes first and the big-endian one right behind it; each
    // location is stored in the byte order of its table.
    put_le(at(layout, pvd + 140, 4), path_table_sector, 4);
    put_be(at(layout, pvd + 148, 4), path_table_sector + path_table_sectors, 4);
    // A copy, because write_dir_record moves the position it is given. The root's record is 34
    // bytes and fills the space up to offset 190 exactly.
    std::uint64_t root_record = pvd + 156;
    write_dir_record(layout, root_record, dot_name, root.extent, root.size, true, newest);
    put_text(layout, pvd + 190, "", 128); // volume set
    put_text(layout, pvd + 318, "", 128); // publisher
    put_text(layout, pvd + 446, "", 128); // data preparer
    put_text(layout, pvd + 574, application_id, 128);
    put_text(layout, pvd + 702, "", 111); // copyright, abstract and bibliographic files
    // Creation and modification both take the date of the newest file, so the same files give the
    // same image whenever it is built.
    write_iso_datetime(layout, pvd + 813, newest);
    write_iso_datetime(layout, pvd + 830, newest);
    // Expiration and effective dates, where sixteen digits 0 mean not specified. The explicit
    // length of 17 keeps the closing zero byte, which a view made from the literal alone would
    // drop.
    put_bytes(layout, pvd + 847, bytes_of(std::string_view("0000000000000000\0", 17)));
    put_bytes(layout, pvd + 864, bytes_of(std::string_view("0000000000000000\0", 17)));
    at(layout, pvd + 881, 1)[0] = 1;

    const std::uint64_t terminator = terminator_sector * iso_sector_bytes;
    at(layout, terminator, 1)[0] = 255;
    put_bytes(layout, terminator + 1, bytes_of("CD001"));
    at(layout, terminator + 6, 1)[0] = 1;
}

void write_directories(IsoLayout& layout, const std::vector<IsoDirNode>& nodes,
                       const std::vector<std::uint64_t>& order, const std::vector<DiscFile>& files,
                       const std::vector<std::uint32_t>& file_sectors) {
    for (std::uint64_t n : order) {
        const IsoDirNode& node = nodes[n];
        const IsoDirNode& parent = nodes[node.parent];
        // write_dir_record moves this on past each record, and to the next sector where one would
        // not fit.
        std::uint64_t position = std::uint64_t{node.extent} * iso_sector_bytes;
        write_dir_record(layout, position, dot_name, node.extent, node.size, true, node.date);
        write_dir_record(layout, position, dot_dot_name, parent.extent, parent.size, true, parent.date);
        for (const std::string& name : sorted_record_names(node)) {
            // File names end in ;1 and a semicolon is not allowed in folder names, so a name found
            // here is certain to be a folder.
            if (auto sub = node.subdirs.find(name); sub != node.subdirs.end()) {
                const IsoDirNode& child = nodes[sub->second];
                write_dir_record(layout, position, bytes_of(name), child.extent, child.size, true,
                                 child.date);
                continue;
            }
            // Takes off the ;1 that sorted_record_names added, to get back the key under which
            // build_tree entered the file.
            const std::uint64_t i = node.files.at(name.substr(0, name.size() - 2));
            write_dir_record(layout, position, bytes_of(name), file_sectors[i],
                             static_cast<std::uint32_t>(files[i].size), false, files[i].date);
        }
    }
}

} // namespace

// Fails on an empty list or an invalid name instead of returning a partial layout. The order of
// the steps matters: numbers, then directory sizes and places, then file places, then the writing.
IsoLayout build_iso_layout(std::vector<DiscFile> files, std::string volume_id, std::string system_id) {
    if (files.empty())
        fail("a disc image needs at least one file");
    if (!is_iso_name(volume_id, 0, 32))
        fail("volume id '{}' is not valid (up to 32 characters A-Z, 0-9, _)", volume_id);

    IsoDate newest;
    std::vector<IsoDirNode> nodes = build_tree(files, newest);
    // Directories have no date of their own in the input, so each takes that of the newest file.
    for (IsoDirNode& node : nodes)
        node.date = newest;
    const std::vector<std::uint64_t> order = directory_order(nodes);

    const std::uint64_t path_table_size = path_table_bytes(nodes);
    const std::uint32_t path_table_sectors = static_cast<std::uint32_t>(sectors_of(path_table_size));
    // Leaves room for both copies of the path table. With 22 bytes each takes one sector, and the
    // first directory goes to sector 20.
    std::uint64_t next = path_table_sector + 2 * std::uint64_t{path_table_sectors};
    for (std::uint64_t n : order) {
        nodes[n].size = directory_bytes(nodes[n]);
        nodes[n].extent = static_cast<std::uint32_t>(next);
        next += nodes[n].size / iso_sector_bytes;
    }
    const std::uint64_t metadata_sectors = next;

    IsoLayout layout;
    std::vector<std::uint32_t> file_sectors(files.size(), 0);
    // Files follow the directories without gaps, grouped by directory in the same breadth-first
    // order.
    for (std::uint64_t n : order) {
        for (const auto& [name, i] : nodes[n].files) {
            const std::uint64_t count = sectors_of(files[i].size);
            // Tested before the sector is narrowed to 32 bits.
            if (next + count > max_sectors)
                fail("the disc image would exceed 2^32 sectors");
            // An empty file takes no space and is recorded at sector 0, so it does not seem to
            // share the sector of the file after it.
            file_sectors[i] = count > 0 ? static_cast<std::uint32_t>(next) : 0;
            next += count;
            layout.file_entries.push_back(
                {files[i].disc_path, files[i].host_path, file_sectors[i], files[i].size});
        }
    }
    // Only the empty files move: their sector 0 brings them to the front, and the stable sort
    // keeps their order among themselves.
    std::stable_sort(layout.file_entries.begin(), layout.file_entries.end(),
                     [](const IsoFileEntry& a, const IsoFileEntry& b) { return a.sector < b.sector; });
    layout.total_sectors = static_cast<std::uint32_t>(next);
    // Must come before any writer: at() checks against this size, and padding, gaps and unused
    // fields rely on the zeros.
    layout.metadata.assign(metadata_sectors * iso_sector_bytes, 0);

    write_descriptors(layout, volume_id, system_id, path_table_size, path_table_sectors, nodes[0], newest);
    write_path_table(layout, path_table_sector * iso_sector_bytes, nodes, order, false);
    write_path_table(layout, (path_table_sector + path_table_sectors) * iso_sector_bytes, nodes, order, true);
    write_directories(layout, nodes, order, files, file_sectors);
    return layout;
}

// Only files in the expected list go into the image; others in the folder are ignored. An optional
// file that is absent is left out, while any other absent file ends the build.
IsoLayout disc_files_from_rom(const fs::path& rom_folder, const ExpectedDisc& expected) {
    std::vector<DiscFile> files;
    for (const ExpectedFile& row : expected.files) {
        const fs::path host = rom_folder / fs::path(row.path);
        if (host::path_kind(host) != host::PathKind::regular) {
            if (row.optional)
                continue;
            fail("'{}' is missing from the ROM folder - validate the ROM first", row.path);
        }
        // Only the path on the disc is put in upper case, as the name checks demand; the host path
        // keeps its spelling for file systems that tell case apart.
        std::string disc_path = row.path;
        for (char& c : disc_path)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        // The size is the expected one, not measured here, so the layout is right only for a
        // folder whose files have been validated against the list.
        files.push_back({std::move(disc_path), host, row.size, file_date(host)});
    }
    // Characters a volume id cannot hold become underscores, so AB-12.3 gives AB_12_3.
    std::string volume_id = expected.catalogue_number;
    for (char& c : volume_id)
        if (!is_iso_name_char(c))
            c = '_';
    return build_iso_layout(std::move(files), std::move(volume_id), "PLAYSTATION");
}

IsoDate file_date(const fs::path& path) {
    using namespace std::chrono;
    fs::file_time_type written;
    // A date that cannot be read does not stop the build; the file gets the default date.
    if (host::write_time(path, written) != 0)
        return {};
    // The range of the calendar conversion the design was made with; beyond it the default date.
    const sys_seconds earliest = sys_days{year{1969} / December / 31} + hours{12};
    const sys_seconds latest = sys_days{year{3001} / January / 19} + hours{21} + minutes{59} + seconds{59};
    // System clock time is UTC, which agrees with the GMT offset of 0 written into the records.
    const sys_seconds t = file_clock::to_sys(floor<seconds>(written));
    if (t < earliest || t > latest)
        return {};
    const sys_days day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss time{t - day};
    // The year is stored as one byte counted from 1900, so 2155 is the last that fits. The range
    // above still admits the last hours of 1969; such a date keeps its month and day but gets the
    // year 1970.
    return {std::clamp(static_cast<int>(ymd.year()), 1970, 2155),
            static_cast<int>(static_cast<unsigned>(ymd.month())),
            static_cast<int>(static_cast<unsigned>(ymd.day())),
            static_cast<int>(time.hours().count()),
            static_cast<int>(time.minutes().count()),
            static_cast<int>(std::min<std::int64_t>(time.seconds().count(), 59))};
}

// The position is both input and output: it first skips to the next sector if the record would
// cross a boundary, then ends just behind the record. The skipped bytes stay zero, which tells a
// reader that the sector holds no more records.
void write_dir_record(IsoLayout& layout, std::uint64_t& position, std::span<const std::uint8_t> name,
                      std::uint32_t extent, std::uint32_t size, bool directory, const IsoDate& date) {
    const std::uint64_t length = record_length(name.size());
    position = record_position(position, length);
    std::uint8_t* p = at(layout, position, length);
    p[0] = static_cast<std::uint8_t>(length);
    put_both(layout, position + 2, extent, 4);
    put_both(layout, position + 10, size, 4);
    // One byte each, with the year counted from 1900: 2004 is stored as 104.
    const std::int32_t fields[] = {date.year - 1900, date.month,  date.day,
                                   date.hour,        date.minute, date.second};
    for (int i = 0; i < 6; ++i)
        p[18 + i] = static_cast<std::uint8_t>(fields[i]);
    p[24] = 0; // offset from GMT
    // Bit 1 of the flags marks a directory.
    p[25] = directory ? 2 : 0;
    put_both(layout, position + 28, 1, 2);
    p[32] = static_cast<std::uint8_t>(name.size());
    std::copy(name.begin(), name.end(), p + 33);
    position += length;
}

// Sixteen digits down to hundredths of a second, then one byte for the GMT offset, left at 0. 15
// November 2004, 09:05:03 becomes 2004111509050300.
void write_iso_datetime(IsoLayout& layout, std::uint64_t position, const IsoDate& date) {
    const std::string text = fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}00", date.year, date.month, date.day,
                                         date.hour, date.minute, date.second);
    std::uint8_t* p = at(layout, position, 17);
    std::fill(p, p + 17, 0);
    std::copy_n(text.begin(), std::min<std::size_t>(text.size(), 16), p);
}

IsoDate later_date(const IsoDate& a, const IsoDate& b) {
    // Tuples compare field by field from the year down, so the first difference decides. Equal
    // dates return a.
    auto key = [](const IsoDate& d) { return std::tie(d.year, d.month, d.day, d.hour, d.minute, d.second); };
    return key(b) > key(a) ? b : a;
}

// Compares with fixed ranges, so the result does not depend on the locale; lower case is refused.
bool is_iso_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void check_iso_file_name(std::string_view disc_path, std::string_view name) {
    // Splitting at the first dot makes a second one part of the extension, where it is not
    // allowed: A.B.C is refused. A missing or empty extension is accepted.
    const std::size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    if (!is_iso_name(base, 1, 8) || !is_iso_name(extension, 0, 3))
        fail("'{}' cannot go into the disc image: file name '{}' is not an ISO 9660 level 1 name (8.3, "
             "characters "
             "A-Z, 0-9, _)",
             disc_path, name);
}

// Sizing and writing both take their order from here, so they place records alike. The sort comes
// after ;1 is added because the suffix affects it: a semicolon ranks above a dot, so A.BIN;1 comes
// before A;1.
std::vector<std::string> sorted_record_names(const IsoDirNode& directory) {
    std::vector<std::string> names;
    for (const auto& [name, child] : directory.subdirs)
        names.push_back(name);
    for (const auto& [name, index] : directory.files)
        names.push_back(name + ";1");
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace qor
