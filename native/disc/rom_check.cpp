/*
 * Decides whether a folder holds the expected disc and gathers what it finds as errors, warnings
 * and notes in one RomReport. validate_rom_folder runs the stages in order: locate the folder,
 * read SYSTEM.CNF, compare sizes, hash, describe the bad files, examine the game archive. Later
 * stages depend on the per-file status left by earlier ones, so the order is fixed.
 * RomCheckProgress travels beside the report: the size stage sets its total and the hashing
 * advances it. format_rom_report turns the finished report into text.
 */
#include "native/disc/rom_check.h"

#include "common/error.h"
#include "common/files.h"
#include "common/sha256.h"
#include "host/folder.h"
#include "native/disc/archive_index.h"
#include "native/disc/system_cnf.h"

#include <algorithm>
#include <system_error>

namespace qor {

namespace fs = std::filesystem;
using host::PathKind;

namespace {

constexpr std::uint64_t system_cnf_cap = 65536;
constexpr std::uint64_t hash_chunk = 4194304;
constexpr std::uint64_t size_unknown = ~std::uint64_t{0};
constexpr std::string_view disc_image_extensions[] = {".ISO", ".BIN", ".IMG", ".CHD", ".CSO"};

// Changes only a to z, so the result does not depend on the locale and the bytes of a UTF-8
// sequence stay as they are.
std::string upper_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool is_regular(const fs::path& path) {
    return host::path_kind(path) == PathKind::regular;
}

// Quick mode includes the limit itself: a row of 67108864 bytes is hashed, one of 67108865 is not.
// check_sizes and check_digests must both ask here, or the progress total would not match the
// bytes hashed.
bool mode_hashes(RomCheckMode mode, const ExpectedFile& row) {
    return mode == RomCheckMode::full || row.size <= quick_hash_limit;
}

bool size_passed(RomFileStatus s) {
    return s == RomFileStatus::digest_ok || s == RomFileStatus::size_ok;
}

// What the folder argument names, when it is not a folder: the text of the error, else empty.
std::string not_a_folder(const fs::path& folder, const ExpectedDisc& expected) {
    switch (host::path_kind(folder)) {
    case PathKind::directory:
        return {};
    case PathKind::regular: {
        const std::string extension = upper_ascii(folder.extension().string());
        if (std::find(std::begin(disc_image_extensions), std::end(disc_image_extensions), extension) !=
            std::end(disc_image_extensions))
            return fmt::format(
                "'{}' is a disc image file. This converter needs the extracted contents of the disc: "
                "open the image with a tool such as 7-Zip, extract everything into a folder, and "
                "select that folder.",
                path_to_utf8(folder));
        return fmt::format(
            "'{}' is a file, not a folder. Select the folder that contains SYSTEM.CNF, {} and KVXQOR.",
            path_to_utf8(folder), expected.boot_file);
    }
    case PathKind::other:
        return fmt::format("'{}' is not a folder. Select the folder that contains SYSTEM.CNF, {} and KVXQOR.",
                           path_to_utf8(folder), expected.boot_file);
    case PathKind::none:
        break;
    }
    return fmt::format("The ROM folder '{}' does not exist.", path_to_utf8(folder));
}

// SYSTEM.CNF names the supported boot file; notes version and video mode that differ. False when
// the folder holds another disc or none at all (the error is in the report).
bool check_system_cnf(RomReport& report, const ExpectedDisc& expected) {
    const fs::path cnf = report.rom_folder / "SYSTEM.CNF";
    if (!is_regular(cnf)) {
        report.errors.push_back(fmt::format("'{}' does not look like an extracted PlayStation 2 disc: "
                                            "SYSTEM.CNF is missing. Select the folder that "
                                            "directly contains SYSTEM.CNF, {} and the KVXQOR folder.",
                                            path_to_utf8(report.rom_folder), expected.boot_file));
        return false;
    }
    std::string text;
    try {
        std::vector<std::uint8_t> bytes = read_file(cnf, system_cnf_cap);
        text.assign(bytes.begin(), bytes.end());
    } catch (const Error& e) {
        report.errors.push_back(fmt::format("SYSTEM.CNF cannot be read: {}", e.what()));
        return false;
    }
    const std::string boot2 = parse_system_cnf(text, "BOOT2");
    // parse_system_cnf gives an empty string both for an absent key and for a key without a value,
    // so "BOOT2 =" ends here too.
    if (boot2.empty()) {
        report.errors.push_back(
            "SYSTEM.CNF has no BOOT2 line - this is not a PlayStation 2 game disc (or the file is damaged).");
        return false;
    }
    const std::string boot = boot_file_name(boot2);
    // boot_file_name has already upper-cased its result, so only the table's name needs it. For
    // cdrom0:\SLES_123.45;1 boot is SLES_123.45 and the error names disc SLES-12345.
    if (boot != upper_ascii(expected.boot_file)) {
        report.errors.push_back(
            fmt::format("This folder holds disc {} (boot file {}). Only {} - {} - is supported.",
                        disc_id_of_boot_file(boot), boot, expected.catalogue_number, expected.title));
        return false;
    }
    // From here on a difference is only a warning, as the boot file has settled which disc this
    // is. An empty expected value switches the comparison off; the version is compared exactly,
    // case included.
    const std::string version = parse_system_cnf(text, "VER");
    if (!expected.version.empty() && version != expected.version)
        report.warnings.push_back(
            fmt::format("SYSTEM.CNF says version '{}' (expected {}).", version, expected.version));
    const std::string video_mode = upper_ascii(parse_system_cnf(text, "VMODE"));
    if (!expected.video_mode.empty() && video_mode != expected.video_mode)
        report.warnings.push_back(
            fmt::format("SYSTEM.CNF says video mode '{}' (expected {}).", video_mode, expected.video_mode));
    return true;
}

// Sizes first, so that the progress total is known before the first byte is hashed. A row that
// carries no digest is never hashed: its size is all there is to compare.
std::uint64_t check_sizes(RomReport& report, RomCheckMode mode, const ExpectedDisc& expected) {
    std::uint64_t bytes_total = 0;
    // Adds one entry per row in table order, even for a missing file; check_digests relies on this
    // and uses the same index for both lists.
    for (const ExpectedFile& row : expected.files) {
        RomFileCheck check{row.path, RomFileStatus::missing, row.size, 0, row.optional};
        const fs::path file = report.rom_folder / row.path;
        if (is_regular(file)) {
            if (host::path_size(file, check.actual_size) != 0)
                check.actual_size = size_unknown;
            if (check.actual_size == size_unknown || check.actual_size != row.size) {
                check.status = RomFileStatus::wrong_size;
            } else {
                check.status = RomFileStatus::size_ok;
                // Must be the same test that check_digests applies before it hashes; otherwise
                // bytes_done would stop short of bytes_total or run past it.
                if (mode_hashes(mode, row) && !row.sha256.empty())
                    bytes_total += check.actual_size;
            }
        }
        report.files.push_back(std::move(check));
    }
    return bytes_total;
}

void check_digests(RomReport& report, RomCheckMode mode, const ExpectedDisc& expected,
                   const RomCheckCallback& progress, RomCheckProgress& record) {
    // Starts true and is cleared by rows that were not hashed: a required file that is missing or
    // of the wrong size, a file too large for quick mode, or a row without a digest. An absent
    // optional file does not clear it.
    report.all_verified = true;
    std::size_t without_digest = 0;
    for (std::size_t i = 0; i < expected.files.size(); ++i) {
        const ExpectedFile& row = expected.files[i];
        RomFileCheck& check = report.files[i];
        if (check.status != RomFileStatus::size_ok) {
            if (!check.optional)
                report.all_verified = false;
            continue;
        }
        if (!mode_hashes(mode, row)) {
            report.all_verified = false;
            continue;
        }
        if (row.sha256.empty()) {
            ++without_digest;
            report.all_verified = false;
            continue;
        }
        try {
            ReadOnlyFile file(report.rom_folder / row.path);
            // The comparison is of text and hash_rom_file gives lower-case hex, so the table's
            // digests must be in lower case as well.
            check.status = hash_rom_file(file, progress, record, row.path) == row.sha256
                               ? RomFileStatus::digest_ok
                               : RomFileStatus::digest_differs;
        } catch (const Error& e) {
            check.status = RomFileStatus::unreadable;
            report.errors.push_back(fmt::format("{} cannot be read: {}", row.path, e.what()));
        }
    }
    if (without_digest > 0)
        report.notes.push_back(fmt::format("This build carries no SHA-256 digest for {} of the expected "
                                           "files; they were checked by size only.",
                                           without_digest));
}

void report_file_problems(RomReport& report, const ExpectedDisc& expected) {
    std::size_t missing_required = 0;
    for (const RomFileCheck& check : report.files) {
        std::string text;
        switch (check.status) {
        case RomFileStatus::missing:
            text = fmt::format("{} is missing.", check.path);
            missing_required += check.optional ? 0 : 1;
            break;
        case RomFileStatus::wrong_size:
            text = fmt::format(
                "{} is {} bytes but the {} disc has {} bytes there - the file is truncated, damaged or "
                "from another release.",
                check.path, check.actual_size, expected.catalogue_number, check.expected_size);
            break;
        case RomFileStatus::digest_differs:
            text = fmt::format("{} has the right size but different contents (SHA-256 mismatch) - the file "
                               "is damaged or modified.",
                               check.path);
            break;
        // The two passing states need no text, and an unreadable file got its error in
        // check_digests.
        default:
            continue;
        }
        (check.optional ? report.warnings : report.errors).push_back(std::move(text));
    }
    if (missing_required > 0)
        report.errors.push_back(fmt::format(
            "{} required file(s) are missing. Dump the disc again, or re-extract the image so that all files "
            "(including the KVXQOR\\IRX243 and KVXQOR\\IRX253 folders) are present.",
            missing_required));
}

// The match is exact, with forward slashes and case as in the table. The pointer goes into
// report.files and holds only while that vector is unchanged; check_archive adds to warnings and
// errors alone, so its two pointers stay valid.
const RomFileCheck* find_check(const RomReport& report, std::string_view path) {
    for (const RomFileCheck& check : report.files)
        if (check.path == path)
            return &check;
    return nullptr;
}

// Only an archive whose two files passed the size test is read: a truncated one has its error already.
void check_archive(RomReport& report, const ExpectedDisc& expected) {
    const RomFileCheck* zdir = find_check(report, "KVXQOR/ZDIR.BIN");
    const RomFileCheck* data = find_check(report, "KVXQOR/ZZDATA.BIN");
    // Also stops when the table has no row for one of the files, and when a digest differed, since
    // size_passed refuses that status.
    if (!expected.check_archive || !zdir || !data || !size_passed(zdir->status) || !size_passed(data->status))
        return;
    try {
        ArchiveIndex index = load_archive_index(report.rom_folder, archive_names());
        // Either some sectors belong to no extent, or the extents end elsewhere than the last
        // whole sector. With 10 whole sectors and a 100-byte tail that a record uses, end_sector
        // is 11 and total_sectors 10, so the warning is given.
        if (index.layout.unreferenced_sectors > 0 || index.layout.end_sector != index.layout.total_sectors)
            report.warnings.push_back(
                "ZDIR.BIN does not cover ZZDATA.BIN exactly (unexpected for this disc).");
    } catch (const Error& e) {
        report.errors.push_back(fmt::format("The game data archive is inconsistent: {}", e.what()));
    }
}

} // namespace

RomReport validate_rom_folder(const fs::path& folder, RomCheckMode mode, const ExpectedDisc& expected,
                              const RomCheckCallback& progress) {
    RomReport report;
    report.given_folder = folder;
    if (folder.empty()) {
        report.errors.push_back("No ROM folder was given. Select the folder that contains SYSTEM.CNF, " +
                                expected.boot_file + " and the KVXQOR folder.");
        return report;
    }
    if (std::string error = not_a_folder(folder, expected); !error.empty()) {
        report.errors.push_back(std::move(error));
        return report;
    }
    report.rom_folder = locate_rom_folder(folder, report);
    // Another disc stops here, before a single file of the table is looked at, so report.files
    // stays empty.
    if (!check_system_cnf(report, expected))
        return report;
    RomCheckProgress record;
    record.bytes_total = check_sizes(report, mode, expected);
    check_digests(report, mode, expected, progress, record);
    report_file_problems(report, expected);
    check_archive(report, expected);
    return report;
}

// Tries the folder itself, then its parent, then its subfolders, and takes the first that fits.
// When nothing fits it returns the folder unchanged, and check_system_cnf then reports the missing
// SYSTEM.CNF.
fs::path locate_rom_folder(const fs::path& folder, RomReport& report) {
    if (is_regular(folder / "SYSTEM.CNF"))
        return folder;
    const fs::path parent = long_path(folder).parent_path();
    // ZDIR.BIN alone is not enough; the parent must hold SYSTEM.CNF too. The folder's own name is
    // not tested.
    if (is_regular(folder / "ZDIR.BIN") && is_regular(parent / "SYSTEM.CNF")) {
        report.notes.push_back(
            fmt::format("'{}' is the KVXQOR folder of the disc; using its parent '{}' as the ROM folder.",
                        path_to_utf8(folder), path_to_utf8(parent)));
        return parent;
    }
    host::FolderListing listing = host::list_folder(folder);
    // With a partial listing two holders could look like one, so an incomplete listing throws
    // instead of picking a folder.
    if (listing.next_error)
        throw fs::filesystem_error("directory_iterator::operator++", folder,
                                   std::error_code(listing.next_error, std::generic_category()));
    std::vector<fs::path> holders;
    for (const fs::path& entry : listing.entries)
        if (host::path_kind(entry) == PathKind::directory && is_regular(entry / "SYSTEM.CNF"))
            holders.push_back(entry);
    if (holders.size() != 1)
        return folder;
    report.notes.push_back(
        fmt::format("'{}' contains the disc in its subfolder; using '{}' as the ROM folder.",
                    path_to_utf8(folder), path_to_utf8(holders[0])));
    return holders[0];
}

std::string format_rom_report(const RomReport& report) {
    // rom_folder is still empty when validate_rom_folder stopped early; the folder as given is
    // shown then.
    std::string text =
        fmt::format("ROM folder: {}\n",
                    path_to_utf8(report.rom_folder.empty() ? report.given_folder : report.rom_folder));
    for (const std::string& note : report.notes)
        text += "  note: " + note + "\n";
    if (!report.files.empty()) {
        auto passed = std::count_if(report.files.begin(), report.files.end(),
                                    [](const RomFileCheck& c) { return size_passed(c.status); });
        text += fmt::format("  files: {} of {} as expected\n", passed, report.files.size());
    }
    for (const std::string& warning : report.warnings)
        text += "  warning: " + warning + "\n";
    for (const std::string& error : report.errors)
        text += "  ERROR: " + error + "\n";
    // Errors alone decide whether the folder is usable; warnings are listed above but leave the
    // result valid.
    if (!report.errors.empty())
        text += fmt::format("  result: NOT usable ({} problem(s))\n", report.errors.size());
    else if (report.all_verified)
        text += "  result: valid (every file verified by SHA-256)\n";
    else
        text += "  result: valid (large files checked by size only; use the full check to hash them)\n";
    return text;
}

// Reads front to back in chunks. A file of 5000000 bytes takes a read of 4194304 and one of
// 805696, with a progress call after each; an empty file takes none and gives the digest of no
// bytes. An exception from read_at passes to the caller, and the chunks finished before it stay
// counted in bytes_done.
std::string hash_rom_file(const ReadOnlyFile& file, const RomCheckCallback& progress,
                          RomCheckProgress& record, std::string_view name) {
    const std::uint64_t size = file.size();
    std::vector<std::uint8_t> buffer(
        static_cast<std::size_t>(std::min(std::max<std::uint64_t>(size, 1), hash_chunk)));
    Sha256 hash;
    for (std::uint64_t at = 0; at < size;) {
        const std::size_t chunk = static_cast<std::size_t>(std::min(size - at, hash_chunk));
        std::span<std::uint8_t> piece(buffer.data(), chunk);
        file.read_at(at, piece);
        hash.update(piece);
        at += chunk;
        record.bytes_done += chunk;
        if (progress) {
            // Stores a view, not a copy, so the text behind name must outlive the use of the
            // record; check_digests passes row.path, which belongs to the expected disc.
            record.file = name;
            progress(record);
        }
    }
    return to_hex(hash.finish());
}

} // namespace qor
