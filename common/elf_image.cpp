/*
 * Parses a 32-bit little-endian MIPS ELF held in memory and answers questions about its contents
 * by guest address. Parsing takes over the file's bytes, checks the header, then reads the program
 * and section headers from those bytes, and it throws at the first check that fails, so a caller
 * that gets an image has one that passed them all. Address queries find a loadable segment whose
 * file part covers the range and turn the guest address into a file offset. A raw block of code
 * can also be wrapped in a made-up ELF header and sent through the same parser.
 */
#include "common/elf_image.h"

#include "common/error.h"
#include "common/files.h"

#include <algorithm>
#include <array>

namespace qor {

namespace {

// The fixed sizes of the ELF32 file, program and section headers. The two entry sizes are
// minimums: a file may use larger entries.
constexpr std::uint64_t header_size = 52;
constexpr std::uint64_t min_program_header_size = 32;
constexpr std::uint64_t min_section_header_size = 40;
// One past the last 32-bit address, held in 64 bits so that a segment ending exactly there
// compares equal and is accepted.
constexpr std::uint64_t address_space_end = 0x100000000;

// Whether count bytes at offset lie inside a buffer of size bytes; 64-bit, so nothing near 2^32 wraps.
bool outside(std::uint64_t offset, std::uint64_t count, std::uint64_t size) {
    // The first test must come first: it keeps size - offset from going below zero. With size 100,
    // offset 90 and count 20, 20 > 10 reports outside; offset 100 with count 0 is still inside.
    return offset > size || count > size - offset;
}

// Location of one header table as the ELF header states it, in the field widths of ELF32. Nothing
// in it is checked until check_table runs.
struct TableHeader {
    std::uint32_t offset;
    std::uint16_t entry_size;
    std::uint16_t count;
};

// The checks that the program-header and the section-header tables share; kind is "program" or
// "section".
void check_table(const ByteView& file, const TableHeader& table, std::uint64_t min_entry_size,
                 std::string_view kind) {
    // Entries larger than the minimum pass, since the readers step by entry_size and look only at
    // the leading fields.
    if (table.entry_size < min_entry_size)
        fail("ELF: {} header entries are {} bytes, expected at least {}", kind, table.entry_size,
             min_entry_size);
    // The product is formed in 64 bits; 65535 entries of 65535 bytes would not fit a signed int.
    if (outside(table.offset, std::uint64_t{table.count} * table.entry_size, file.size))
        fail("ELF: the {} header table lies outside the file", kind);
}

// Keeps program headers of every type but checks the ranges of loadable ones only, because later
// address queries rely on those alone.
std::vector<ElfSegment> read_segments(const ByteView& file, const TableHeader& table) {
    std::vector<ElfSegment> segments;
    // Returns before check_table, so a file without this table may leave its entry size at zero.
    if (table.count == 0)
        return segments;
    check_table(file, table, min_program_header_size, "program");
    for (std::uint32_t i = 0; i < table.count; ++i) {
        const std::uint64_t at = table.offset + std::uint64_t{i} * table.entry_size;
        ElfSegment s;
        s.type = file.read_u32(at + 0);
        s.offset = file.read_u32(at + 4);
        s.vaddr = file.read_u32(at + 8);
        // The word at 12, the physical address, is skipped, which is why the offsets jump from 8
        // to 16.
        s.filesz = file.read_u32(at + 16);
        s.memsz = file.read_u32(at + 20);
        s.flags = file.read_u32(at + 24);
        if (s.type == segment_type_load) {
            // segment_holding and read_range do not check file offsets again; this test is what
            // keeps their results inside the bytes.
            if (outside(s.offset, s.filesz, file.size))
                fail("ELF: segment {} lies outside the file", i);
            // Memory past filesz is legal and zero-filled, but a file part larger than the memory
            // part has nowhere to go.
            if (s.memsz < s.filesz)
                fail("ELF: segment {} is larger in the file than in memory", i);
            // A segment at FFFFF000 of size 1000 hex ends exactly at 2^32 and passes; one byte
            // more fails.
            if (std::uint64_t{s.vaddr} + s.memsz > address_space_end)
                fail("ELF: segment {} wraps the address space", i);
        }
        segments.push_back(s);
    }
    return segments;
}

// Reads section headers and resolves their names through the string table that name_table_index
// selects. A file without sections gives an empty list, and the index is then not looked at.
std::vector<ElfSection> read_sections(const ByteView& file, const TableHeader& table,
                                      std::uint16_t name_table_index) {
    std::vector<ElfSection> sections;
    if (table.count == 0)
        return sections;
    check_table(file, table, min_section_header_size, "section");
    // Must precede the header_at calls below, which use the index to read a header.
    if (name_table_index >= table.count)
        fail("ELF: the section name table index {} is out of range", name_table_index);
    auto header_at = [&](std::uint32_t i) { return table.offset + std::uint64_t{i} * table.entry_size; };
    // The name table is taken by its file range whatever its type says.
    const std::uint32_t names_offset = file.read_u32(header_at(name_table_index) + 16);
    const std::uint32_t names_size = file.read_u32(header_at(name_table_index) + 20);
    if (outside(names_offset, names_size, file.size))
        fail("ELF: the section name table lies outside the file");
    // A view into the file's bytes, without a copy; each name is copied into its own string below.
    const std::string_view names(reinterpret_cast<const char*>(file.data) + names_offset, names_size);

    for (std::uint32_t i = 0; i < table.count; ++i) {
        const std::uint64_t at = header_at(i);
        const std::uint32_t name_offset = file.read_u32(at + 0);
        ElfSection s;
        s.type = file.read_u32(at + 4);
        s.flags = file.read_u32(at + 8);
        s.addr = file.read_u32(at + 12);
        s.offset = file.read_u32(at + 16);
        s.size = file.read_u32(at + 20);
        // With an empty name table the sections simply stay unnamed; with a filled one, an offset
        // past its end is an error.
        if (name_offset >= names.size()) {
            if (!names.empty())
                fail("ELF: section {} has its name outside the name table", i);
        } else {
            std::string_view rest = names.substr(name_offset);
            // A name that runs to the end of the table without a terminator is taken up to that
            // end, as find then returns npos.
            s.name = std::string(rest.substr(0, rest.find('\0')));
        }
        // Null and nobits sections own no bytes in the file, so their offset and size are not held
        // against its length.
        if (s.type != section_type_null && s.type != section_type_nobits &&
            outside(s.offset, s.size, file.size))
            fail("ELF: section {} ('{}') lies outside the file", i, s.name);
        sections.push_back(std::move(s));
    }
    return sections;
}

} // namespace

ElfImage ElfImage::parse(std::vector<std::uint8_t> bytes) {
    ElfImage image;
    // The bytes move in before the view is made, so the view points at the storage that the image
    // keeps.
    image.bytes = std::move(bytes);
    const ByteView file{image.bytes.data(), image.bytes.size()};

    // Has to be the first check: the fixed-offset reads below go up to byte 51.
    if (file.size < header_size)
        fail("ELF: the file is only {} bytes, smaller than an ELF header", file.size);
    constexpr std::array<std::uint8_t, 4> magic{0x7F, 'E', 'L', 'F'};
    if (!std::equal(magic.begin(), magic.end(), file.data))
        fail("ELF: the magic number is missing");
    if (file.data[4] != 1)
        fail("ELF: not a 32-bit file (class {})", file.data[4]);
    if (file.data[5] != 1)
        fail("ELF: not little-endian (data encoding {})", file.data[5]);
    if (std::uint16_t machine = file.read_u16(18); machine != 8)
        fail("ELF: machine type {} is not MIPS (8)", machine);

    image.entry = file.read_u32(24);
    // Filled in the order offset, entry size, count, which is not the order of use in the header.
    const TableHeader programs{file.read_u32(28), file.read_u16(42), file.read_u16(44)};
    const TableHeader sections{file.read_u32(32), file.read_u16(46), file.read_u16(48)};
    const std::uint16_t name_table_index = file.read_u16(50);

    image.segments = read_segments(file, programs);
    image.sections = read_sections(file, sections, name_table_index);

    // Marks whether the bounds hold a real value yet. Taking min with the initial 0 would leave
    // image_start at 0 for good.
    bool any_loaded = false;
    for (const ElfSegment& s : image.segments) {
        // A loadable segment without memory must not stretch the bounds.
        if (s.type != segment_type_load || s.memsz == 0)
            continue;
        const std::uint64_t end = std::uint64_t{s.vaddr} + s.memsz;
        // Segments at 100000 hex of size 2000 and at 200000 of size 100 give start 100000 and end
        // 200100; a gap between them counts as part of the image.
        image.image_start = any_loaded ? std::min(image.image_start, s.vaddr) : s.vaddr;
        image.image_end = any_loaded ? std::max(image.image_end, end) : end;
        any_loaded = true;
    }
    if (!any_loaded)
        fail("ELF: there is no loadable segment");
    // A program that starts outside its own code cannot run.
    if (!image.segment_holding(image.entry, 4))
        fail("ELF: the entry point {:08X} is not in the file data of a loadable segment", image.entry);

    // The register-information record keeps the global pointer in its sixth word.
    if (const ElfSection* reginfo = image.find_section(".reginfo"); reginfo && reginfo->size >= 24)
        image.gp = file.read_u32(std::uint64_t{reginfo->offset} + 20);
    return image;
}

// Returns the first loadable segment whose file part holds the whole range, or null. It compares
// with filesz, not memsz, and in 64 bits so that address + count cannot wrap. For a segment at
// 100000 hex with filesz 1000, four bytes at 100FFC fit and four at 100FFE do not. A range spread
// over two adjoining segments is not found.
const ElfSegment* ElfImage::segment_holding(std::uint32_t address, std::uint32_t count) const {
    for (const ElfSegment& s : segments)
        if (s.type == segment_type_load && s.vaddr <= address &&
            std::uint64_t{s.vaddr} + s.filesz >= std::uint64_t{address} + count)
            return &s;
    return nullptr;
}

// The result points into bytes, so it is valid only while the image keeps that storage.
ByteView ElfImage::read_range(std::uint32_t address, std::uint32_t count) const {
    const ElfSegment* s = segment_holding(address, count);
    if (!s)
        fail("ELF: address range {:08X}+{} is not initialised data of the program", address, count);
    // File offset plus distance into the segment: offset 80 hex, vaddr 100000 and address 100010
    // give file position 90.
    return ByteView{bytes.data() + s->offset + (address - s->vaddr), count};
}

bool ElfImage::is_initialised(std::uint32_t address, std::uint32_t count) const {
    return segment_holding(address, count) != nullptr;
}

// For callers to whom an address without program data is an ordinary answer; read_u32 below throws
// instead.
std::optional<std::uint32_t> ElfImage::try_read_u32(std::uint32_t address) const {
    const ElfSegment* s = segment_holding(address, 4);
    if (!s)
        return std::nullopt;
    return ByteView{bytes.data(), bytes.size()}.read_u32(std::uint64_t{s->offset} + (address - s->vaddr));
}

std::uint32_t ElfImage::read_u32(std::uint32_t address) const {
    return read_range(address, 4).read_u32(0);
}

// Returns the first section with exactly this name, or null. The pointer goes stale if the
// sections vector changes.
const ElfSection* ElfImage::find_section(std::string_view name) const {
    for (const ElfSection& s : sections)
        if (s.name == name)
            return &s;
    return nullptr;
}

// The cap is tested against the file's size before memory for it is reserved.
ElfImage load_elf(const std::filesystem::path& path) {
    return ElfImage::parse(read_file(path, elf_file_cap));
}

// Lays out ELF header, one program header and the blob, then parses the result like a real file.
// The blob starts at 52 + 32 = 84. Section count and offset stay zero, so there are no sections
// and gp is 0. The entry is run_address and parse wants four file bytes there, so a blob shorter
// than four bytes is rejected.
ElfImage make_elf_from_blob(std::uint32_t run_address, std::span<const std::uint8_t> blob) {
    constexpr std::uint32_t blob_offset = 84;
    std::vector<std::uint8_t> file(blob_offset + blob.size(), 0);
    // Stores the low count bytes of value, lowest first: 0x1234 with count 2 becomes 34 12.
    auto put = [&](std::size_t at, std::uint32_t value, unsigned count) {
        for (unsigned i = 0; i < count; ++i)
            file[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    const auto blob_size = static_cast<std::uint32_t>(blob.size());
    // One header value to store; bytes that no row names keep the zero from the vector's
    // construction.
    struct Field {
        std::size_t offset;
        unsigned size;
        std::uint32_t value;
    };
    const Field fields[] = {
        {0, 4, 0x464C457F},   // magic
        {4, 1, 1},            // 32-bit
        {5, 1, 1},            // little-endian
        {6, 1, 1},            // identification version
        {16, 2, 2},           // executable file
        {18, 2, 8},           // MIPS
        {20, 4, 1},           // version
        {24, 4, run_address}, // entry
        {28, 4, 52},          // program-header offset
        {40, 2, 52},          // header size
        {42, 2, 32},          // program-header entry size
        {44, 2, 1},           // program-header count
        {52, 4, 1},           // loadable
        {56, 4, blob_offset}, // file offset of the blob
        {60, 4, run_address}, // virtual address
        {64, 4, run_address}, // physical address
        {68, 4, blob_size},   // file size
        {72, 4, blob_size},   // memory size
        {76, 4, 5},           // readable and executable
        {80, 4, 4},           // alignment
    };
    for (const Field& f : fields)
        put(f.offset, f.value, f.size);
    std::copy(blob.begin(), blob.end(), file.begin() + blob_offset);
    return ElfImage::parse(std::move(file));
}

} // namespace qor
