/*
 * Builds small 32-bit little-endian ELF files in memory, and looks up symbols and paths of
 * programs built elsewhere. The builder first fixes every offset, then allocates the file once and
 * fills it in: header, program headers, segment words, section names, section headers. The byte
 * helpers keep the format independent of the host's byte order.
 */
#include "recomp/tests/test_elf.h"

#include <gtest/gtest.h>

namespace qor::testing {

namespace {

// Writes the low byte first, so value 8 with size 2 becomes 08 00. The size may be at most 4, the
// width of the value; a position outside the buffer throws.
void put(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value, unsigned size) {
    for (unsigned i = 0; i < size; ++i)
        bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t get(const std::vector<std::uint8_t>& bytes, std::size_t at, unsigned size) {
    std::uint32_t value = 0;
    for (unsigned i = 0; i < size; ++i)
        value |= std::uint32_t{bytes.at(at + i)} << (8 * i);
    return value;
}

} // namespace

std::vector<std::uint8_t> build_elf(std::uint32_t entry, const std::vector<TestSegment>& segments,
                                    const std::vector<TestSection>& sections) {
    // An ELF32 file header takes 52 bytes and each program header 32. With one segment of two
    // words, the data starts at 84 and the names at 92.
    const std::size_t ph_at = 52;
    std::size_t at = ph_at + 32 * segments.size();
    std::vector<std::size_t> data_at;
    for (const TestSegment& s : segments) {
        data_at.push_back(at);
        at += 4 * s.words.size();
    }
    // Offset 0 of the name table must hold an empty string, which is the name of the null section.
    std::string names(1, '\0');
    std::vector<std::size_t> name_at;
    for (const TestSection& s : sections) {
        name_at.push_back(names.size());
        names += s.name + '\0';
    }
    const std::size_t shstrtab_name = names.size();
    names += ".shstrtab";
    names += '\0';
    const std::size_t names_at = at;
    // Rounds up to a multiple of 4 for the section headers: 93 becomes 96, and 96 stays.
    const std::size_t sh_at = (names_at + names.size() + 3) & ~std::size_t{3};
    // The two extra headers are the null section at index 0 and the name table at the last index.
    const std::size_t section_count = sections.size() + 2;
    // Zero filling supplies the whole null section header and each field that isn't written below.
    std::vector<std::uint8_t> b(sh_at + 40 * section_count, 0);

    const char ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::copy(std::begin(ident), std::end(ident), b.begin());
    // Type 2 is an executable, machine 8 is MIPS.
    put(b, 16, 2, 2);
    put(b, 18, 8, 2);
    put(b, 20, 1, 4);
    put(b, 24, entry, 4);
    put(b, 28, static_cast<std::uint32_t>(ph_at), 4);
    put(b, 32, static_cast<std::uint32_t>(sh_at), 4);
    put(b, 40, 52, 2);
    put(b, 42, 32, 2);
    put(b, 44, static_cast<std::uint32_t>(segments.size()), 2);
    put(b, 46, 40, 2);
    put(b, 48, static_cast<std::uint32_t>(section_count), 2);
    put(b, 50, static_cast<std::uint32_t>(section_count - 1), 2);
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const TestSegment& s = segments[i];
        const std::size_t h = ph_at + 32 * i;
        const auto file_size = static_cast<std::uint32_t>(4 * s.words.size());
        put(b, h, 1, 4);
        put(b, h + 4, static_cast<std::uint32_t>(data_at[i]), 4);
        put(b, h + 8, s.vaddr, 4);
        put(b, h + 12, s.vaddr, 4);
        put(b, h + 16, file_size, 4);
        // The memory size may exceed the file size; the loader fills the difference with zeros.
        put(b, h + 20, file_size + s.extra_memory, 4);
        put(b, h + 24, s.flags, 4);
        put(b, h + 28, 4, 4);
        for (std::size_t w = 0; w < s.words.size(); ++w)
            put(b, data_at[i] + 4 * w, s.words[w], 4);
    }
    std::copy(names.begin(), names.end(), b.begin() + static_cast<std::ptrdiff_t>(names_at));
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const TestSection& s = sections[i];
        std::uint32_t offset = 0;
        for (std::size_t g = 0; g < segments.size(); ++g) {
            // The sum is taken in 64 bits so that a segment ending at the top of the address space
            // doesn't wrap to 0. Only file data counts: a section in the extra memory keeps offset
            // 0. With data at 84 for address 0x00100000, a section at 0x00100008 gets offset 92.
            const std::uint64_t end = std::uint64_t{segments[g].vaddr} + 4 * segments[g].words.size();
            if (s.addr >= segments[g].vaddr && s.addr < end)
                offset = static_cast<std::uint32_t>(data_at[g] + (s.addr - segments[g].vaddr));
        }
        // Index 0 belongs to the null section, so the caller's sections start at 1.
        const std::size_t h = sh_at + 40 * (i + 1);
        put(b, h, static_cast<std::uint32_t>(name_at[i]), 4);
        put(b, h + 4, s.type, 4);
        put(b, h + 8, s.flags, 4);
        put(b, h + 12, s.addr, 4);
        put(b, h + 16, offset, 4);
        put(b, h + 20, s.size, 4);
    }
    const std::size_t h = sh_at + 40 * (section_count - 1);
    put(b, h, static_cast<std::uint32_t>(shstrtab_name), 4);
    put(b, h + 4, 3, 4);
    put(b, h + 16, static_cast<std::uint32_t>(names_at), 4);
    put(b, h + 20, static_cast<std::uint32_t>(names.size()), 4);
    return b;
}

std::map<std::string, std::uint32_t> symbol_table(const ElfImage& elf) {
    std::map<std::string, std::uint32_t> symbols;
    const ElfSection* symtab = elf.find_section(".symtab");
    const ElfSection* strtab = elf.find_section(".strtab");
    if (!symtab || !strtab) {
        // This marks the test as failed but doesn't stop it; the caller goes on with an empty map.
        ADD_FAILURE() << "the program has no symbol table";
        return symbols;
    }
    // An ELF32 symbol takes 16 bytes, with its name offset at 0 and its value at 4. An incomplete
    // entry at the end is left out.
    for (std::size_t at = symtab->offset; at + 16 <= std::size_t{symtab->offset} + symtab->size; at += 16) {
        const std::uint32_t name = get(elf.bytes, at, 4);
        if (name == 0)
            continue;
        std::string text;
        // The name ends at its zero byte or at the end of the file, whichever comes first.
        for (std::size_t c = strtab->offset + name; c < elf.bytes.size() && elf.bytes[c] != 0; ++c)
            text += static_cast<char>(elf.bytes[c]);
        symbols.emplace(text, get(elf.bytes, at + 4, 4));
    }
    return symbols;
}

// Only joins the path; whether the file exists shows when it is opened.
std::filesystem::path console_program(const std::string& name) {
    return std::filesystem::path(QOR_CONSOLE_DIR) / (name + ".elf");
}

} // namespace qor::testing
