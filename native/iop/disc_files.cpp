/*
 * Finds files on an ISO 9660 disc image and copies their bytes into guest RAM, for the game's file
 * calls and the disc drive's RPC servers. Both routes end in disc_read, which turns a missing
 * disc, an exception or a short read into false. io_open walks the directories with iso_find_file
 * and stores sector, size and position under a new descriptor, on which seek and read then work;
 * the drive's reads bypass descriptors and name sectors directly. use_disc has to come first,
 * since without a disc lookups and reads fail.
 */
#include "native/iop/disc_files.h"

#include "native/base/guest_memory.h"
#include "native/base/log.h"
#include "native/disc/virtual_disc.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

namespace qor {

std::map<std::int32_t, OpenFile> open_files;
std::int32_t next_descriptor = 3;
std::uint64_t disc_reads = 0;
std::uint32_t movie_sector = 0;

namespace {

// disc_read uses this pointer without a lock, so it must not be replaced while another thread may
// be reading.
std::shared_ptr<const VirtualDisc> service_disc;

// Byte 32768: ISO 9660 places its volume descriptors from sector 16 on.
constexpr std::uint64_t volume_descriptor_at = 16 * disc_sector_bytes;
constexpr std::uint32_t chain_entries = 64;
constexpr std::uint32_t chain_bytes = 788; // what the drive's library sends for a chain
constexpr std::uint32_t chain_end = 0xFFFFFFFF;
constexpr std::uint32_t search_record_bytes = 300;
constexpr std::uint32_t search_path_at = 36;
// The name starts at byte 8 of the record, so 15 characters still leave a zero byte at 23.
constexpr std::uint32_t search_name_chars = 15;

// Builds the value byte by byte, so p needs no alignment: 00 08 00 00 gives 2048.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// Widens before multiplying: sector 0x200000 lies at byte 4294967296, which would wrap to 0 in 32
// bits.
std::uint64_t sector_offset(std::uint32_t sector) {
    return std::uint64_t{sector} * disc_sector_bytes;
}

// Folds ASCII letters only, whatever the locale; other bytes pass unchanged.
char upper(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 'a' && u <= 'z' ? static_cast<char>(u - 'a' + 'A') : c;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

// Without a ';' find gives npos, which min turns into the full length, so the name stays whole.
std::string_view before_version(std::string_view name) {
    return name.substr(0, std::min(name.find(';'), name.size()));
}

// The path's components: the device prefix dropped, split at both separators, each cut at its version.
std::vector<std::string_view> path_components(std::string_view path) {
    if (std::size_t colon = path.find(':'); colon != std::string_view::npos)
        path.remove_prefix(colon + 1);
    std::vector<std::string_view> components;
    while (!path.empty()) {
        const std::size_t cut = std::min(path.find_first_of("\\/"), path.size());
        // Leading and doubled separators give empty pieces, which are skipped:
        // "cdrom0:\DATA\\A.BIN;1" gives DATA and A.BIN. The views point into the caller's path and
        // must not outlive it.
        if (cut > 0)
            components.push_back(before_version(path.substr(0, cut)));
        // The last component has no separator behind it; min keeps the step from running past the
        // end.
        path.remove_prefix(std::min(cut + 1, path.size()));
    }
    return components;
}

// A directory record's fields, at the offsets of ISO 9660.
struct DirRecord {
    std::uint32_t extent;
    std::uint32_t size;
    bool directory;
    // A view into the directory's bytes, valid only while that buffer lives.
    std::string_view name; // without its version
};

constexpr std::uint32_t record_name_at = 33;
constexpr std::uint8_t directory_flag = 0x02;

// The record of the component in the directory's bytes. A zero length byte ends the records of a
// sector; a record that would run past the extent ends the walk.
std::optional<DirRecord> find_record(const std::vector<std::uint8_t>& dir, std::string_view component) {
    std::size_t offset = 0;
    while (offset < dir.size()) {
        const std::uint8_t length = dir[offset];
        if (length == 0) {
            // Records do not cross sectors, so the walk resumes at the next sector start: from
            // offset 2000 it goes to 2048.
            offset = (offset / disc_sector_bytes + 1) * disc_sector_bytes;
            continue;
        }
        if (offset + length > dir.size())
            return std::nullopt;
        const std::uint8_t* r = dir.data() + offset;
        // The name's length is byte 32 of the record, so it is read only when the record is longer
        // than 33 bytes. Shorter ones count as nameless, and the next test drops those under 33
        // bytes before their fields are read.
        const std::uint8_t name_length = length > record_name_at ? r[32] : 0;
        if (record_name_at + name_length <= length) {
            const std::string_view name =
                before_version({reinterpret_cast<const char*>(r + record_name_at), name_length});
            if (same_name(name, component))
                return DirRecord{le32(r + 2), le32(r + 10), (r[25] & directory_flag) != 0, name};
        }
        offset += length;
    }
    return std::nullopt;
}

// Needs 12 readable bytes at p; the four between the two tags are the RIFF size and are not
// compared.
bool begins_movie(const std::uint8_t* p) {
    return std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "AVI ", 4) == 0;
}

// One run of sectors into guest RAM at the (already masked or cleared) destination; counts the read and
// notes a movie file's first sector.
bool read_sectors(std::uint32_t lsn, std::uint32_t count, std::uint32_t destination) {
    const std::uint64_t bytes = std::uint64_t{count} * disc_sector_bytes;
    // The range is checked first because the disc writes straight into guest RAM. The byte count
    // is 64-bit, so a huge sector count cannot wrap into a small one that passes.
    if (!in_guest_ram(destination, bytes) || !disc_read(sector_offset(lsn), host_of(destination), bytes))
        return false;
    ++disc_reads;
    // A zero count has put no bytes at the destination, so there is no header to look at.
    if (count != 0 && begins_movie(host_of(destination)))
        movie_sector = lsn;
    return true;
}

// Walks 12-byte entries of sector, count and destination until the end mark or 64 entries, which
// take 768 of the 788 bytes checked. An entry that fails is logged and the walk goes on, so later
// entries are still served.
void read_chain(const RpcRequest& r) {
    if (r.send == 0 || !in_guest_ram(r.send, chain_bytes))
        return;
    for (std::uint32_t i = 0; i < chain_entries; ++i) {
        const std::uint32_t entry = r.send + 12 * i;
        const std::uint32_t lsn = read_guest_u32(entry);
        if (lsn == chain_end)
            return;
        const std::uint32_t count = read_guest_u32(entry + 4);
        const std::uint32_t destination = read_guest_u32(entry + 8) & ~1u;
        // The end mark is also negative as a signed number, so it has to be tested before this
        // check refuses negative sectors.
        if (static_cast<std::int32_t>(lsn) < 0 || !read_sectors(lsn, count, destination))
            log_line("io: sceCdReadChain entry (sector %d, %u sectors, %08X) not served",
                     static_cast<std::int32_t>(lsn), count, destination);
    }
}

void read_one(const RpcRequest& r) {
    if (r.send_size < 12 || !in_guest_ram(r.send, 12))
        return;
    const std::uint32_t lsn = read_guest_u32(r.send);
    const std::uint32_t count = read_guest_u32(r.send + 4);
    const std::uint32_t destination = read_guest_u32(r.send + 8);
    if (!read_sectors(lsn, count, destination & guest_address_mask))
        log_line("io: sceCdRead(lsn %u, %u sectors, %08X) failed", lsn, count, destination);
}

} // namespace

void use_disc(std::shared_ptr<const VirtualDisc> disc) {
    service_disc = std::move(disc);
}

bool disc_read(std::uint64_t offset, std::uint8_t* destination, std::uint64_t length) {
    const VirtualDisc* disc = service_disc.get();
    if (!disc)
        return false;
    try {
        // A short read counts as failure, though part of the destination may already be
        // overwritten.
        return disc->read(offset, destination, length) == length;
    } catch (const std::exception&) {
        return false;
    }
}

std::string guest_string(std::uint32_t address, std::uint64_t cap) {
    std::string text;
    for (std::uint64_t i = 0; i < cap; ++i) {
        // Each byte's address is masked and checked by itself, so a string running up to the end
        // of RAM is cut there.
        const std::uint32_t at = static_cast<std::uint32_t>(address + i) & guest_address_mask;
        if (!in_guest_ram(at, 1) || guest_ram[at] == 0)
            break;
        text.push_back(static_cast<char>(guest_ram[at]));
    }
    return text;
}

bool iso_find_file(std::string_view path, std::uint32_t& sector, std::uint32_t& size) {
    const std::vector<std::string_view> components = path_components(path);
    std::vector<std::uint8_t> block(disc_sector_bytes);
    if (!disc_read(volume_descriptor_at, block.data(), block.size()))
        return false;
    // The root directory's record starts at byte 156 of the volume descriptor; its extent is at +2
    // and its size at +10, the same places find_record uses.
    sector = le32(block.data() + 158);
    size = le32(block.data() + 166);
    bool directory = true;
    for (std::string_view component : components) {
        // A file named before the last component is no directory to walk into.
        if (!directory)
            return false;
        std::vector<std::uint8_t> dir(size, 0);
        if (!disc_read(sector_offset(sector), dir.data(), dir.size()))
            return false;
        const std::optional<DirRecord> record = find_record(dir, component);
        if (!record)
            return false;
        // The match becomes the directory read in the next round. The outputs therefore change
        // even when a later component is missing.
        sector = record->extent;
        size = record->size;
        directory = record->directory;
    }
    // A path without components matched nothing, although the outputs now hold the root directory.
    return !components.empty();
}

std::int32_t io_open(std::uint32_t name_address) {
    const std::string name = guest_string(name_address, 300);
    std::uint32_t sector = 0;
    std::uint32_t size = 0;
    if (!iso_find_file(name, sector, size)) {
        log_line("io: sceOpen(\"%s\") - not on the disc", name.c_str());
        return -2;
    }
    // Numbers only count up, so a closed descriptor is not handed out again to a different file.
    const std::int32_t descriptor = next_descriptor++;
    log_line("io: sceOpen(\"%s\") -> fd %d (sector %u, %u bytes)", name.c_str(), descriptor, sector, size);
    open_files[descriptor] = {sector, size, 0};
    return descriptor;
}

void io_close(std::int32_t descriptor) {
    open_files.erase(descriptor);
}

std::int32_t io_lseek(std::int32_t descriptor, std::int32_t offset, std::uint32_t whence) {
    auto it = open_files.find(descriptor);
    if (it == open_files.end())
        return -9;
    OpenFile& f = it->second;
    // Any whence other than 0 or 1 counts from the end. The sum is 64-bit and clamped to the file:
    // with size 1000, offset -100 from the end gives 900 and offset 50 gives 1000.
    const std::int64_t base = whence == 0 ? 0 : whence == 1 ? f.position : f.size;
    const std::int64_t target = std::clamp<std::int64_t>(base + offset, 0, f.size);
    f.position = static_cast<std::uint32_t>(target);
    return static_cast<std::int32_t>(f.position);
}

std::int32_t io_read(std::int32_t descriptor, std::uint32_t buffer, std::uint32_t count) {
    auto it = open_files.find(descriptor);
    if (it == open_files.end())
        return -9;
    OpenFile& f = it->second;
    // Seek and read keep position at or below size, so the subtraction cannot wrap. With size 5000
    // and position 4096, a request for 2048 bytes yields 904.
    const std::uint32_t n = std::min(f.size - f.position, count);
    if (n == 0 || !in_guest_ram(buffer, n))
        return 0;
    if (!disc_read(sector_offset(f.sector) + f.position, host_of(buffer), n))
        return -5;
    // Moved only after a successful read, so a failed one can be repeated from the same place.
    f.position += n;
    return static_cast<std::int32_t>(n);
}

void disc_status_call(const RpcRequest& r) {
    struct StatusAnswer {
        std::uint32_t function;
        std::uint32_t word;
    };
    // The disc type (a PS2 DVD), no error, and the drive's ready answer.
    constexpr StatusAnswer answers[] = {{3, 0x14}, {4, 0}, {34, 1}};
    if (r.receive == 0 || !in_guest_ram(r.receive, 4))
        return;
    for (const StatusAnswer& a : answers)
        if (a.function == r.function)
            write_guest_u32(r.receive, a.word);
}

// Writes no reply for either function; failed reads show only in the log.
void disc_read_call(const RpcRequest& r) {
    if (r.function == 15)
        read_chain(r);
    else if (r.function == 1)
        read_one(r);
}

void disc_search_call(const RpcRequest& r) {
    if (r.function != 0 || r.send == 0 || !in_guest_ram(r.send, search_record_bytes) || r.receive == 0 ||
        !in_guest_ram(r.receive, 4))
        return;
    // Copied out before the record is rewritten; at most 250 bytes from byte 36 stay within the
    // record's 300.
    const std::string path = guest_string(r.send + search_path_at, 250);
    std::uint32_t sector = 0;
    std::uint32_t size = 0;
    const bool found = iso_find_file(path, sector, size);
    log_line("io: sceCdSearchFile(\"%s\") -> %s (sector %u, %u bytes)", path.c_str(),
             found ? "found" : "NOT FOUND", sector, size);
    if (found) {
        std::string_view name = path;
        if (std::size_t slash = name.find_last_of("\\/"); slash != std::string_view::npos)
            name.remove_prefix(slash + 1);
        name = before_version(name).substr(0, search_name_chars);
        std::uint8_t* record = host_of(r.send);
        // Clears just up to the path at byte 36. The result goes back into the send buffer, and a
        // failed search leaves that record untouched.
        std::memset(record, 0, 36); // name, date and the word after it
        std::memcpy(record, &sector, 4);
        std::memcpy(record + 4, &size, 4);
        std::memcpy(record + 8, name.data(), name.size());
    }
    write_guest_u32(r.receive, found ? 1 : 0);
}

namespace testing {

void reset_disc_files() {
    service_disc.reset();
    open_files.clear();
    next_descriptor = 3;
    disc_reads = 0;
    movie_sector = 0;
}

} // namespace testing

} // namespace qor
