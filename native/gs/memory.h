// GS local memory: 4 MiB reached through the GS's swizzled page layouts, the per-page bookkeeping of
// writes and queued drawing, and the pixel access every reader and writer of GS memory uses.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace gs {

inline constexpr std::uint32_t memory_size = 0x400000;
inline constexpr std::uint32_t memory_mask = memory_size - 1;
inline constexpr std::uint32_t nibble_mask = memory_size * 2 - 1;
inline constexpr std::uint32_t page_size = 8192;
inline constexpr std::uint32_t page_count = 512;

inline constexpr std::uint32_t psm_ct32 = 0x00;
inline constexpr std::uint32_t psm_ct24 = 0x01;
inline constexpr std::uint32_t psm_ct16 = 0x02;
inline constexpr std::uint32_t psm_ct16s = 0x0A;
inline constexpr std::uint32_t psm_t8 = 0x13;
inline constexpr std::uint32_t psm_t4 = 0x14;
inline constexpr std::uint32_t psm_t8h = 0x1B;
inline constexpr std::uint32_t psm_t4hl = 0x24;
inline constexpr std::uint32_t psm_t4hh = 0x2C;
inline constexpr std::uint32_t psm_z32 = 0x30;
inline constexpr std::uint32_t psm_z24 = 0x31;
inline constexpr std::uint32_t psm_z16 = 0x32;
inline constexpr std::uint32_t psm_z16s = 0x3A;

// Kinds of layout, one swizzle table each.
enum : std::uint32_t {
    kind_ct32,
    kind_ct16,
    kind_ct16s,
    kind_z32,
    kind_z16,
    kind_z16s,
    kind_t8,
    kind_t4,
};
inline constexpr std::uint32_t layout_kind_count = 8;

// Where a buffer of one format lies in local memory.
struct Layout {
    std::uint32_t kind;
    std::uint32_t psm;
    std::uint32_t base;          // byte address
    std::uint32_t pages_per_row; // at least 1
    std::uint32_t page_width;
    std::uint32_t page_height;
    std::uint32_t log2_page_width;
    std::uint32_t log2_page_height;
    const std::uint32_t* table; // per pixel of a page: byte offset (nibble offset for kind_t4)
};

std::uint32_t LayoutKind(std::uint32_t psm);
Layout MakeLayout(std::uint32_t psm, std::uint32_t base_block, std::uint32_t buffer_width);
// Builds the eight swizzle tables; safe to call from any thread, builds only once.
void BuildSwizzleTables();
// The byte address (kind_t4: nibble address) of pixel (x, y) of a buffer.
std::uint32_t PixelAddress(std::uint32_t psm, std::uint32_t base_block, std::uint32_t buffer_width,
                           std::uint32_t x, std::uint32_t y);
// Clears local memory once the queued drawing is done (the reset as the GS thread applies it).
void ClearMemory();

// Local memory, null until first needed.
extern std::uint8_t* local_memory;
// Makes local memory; ensure_memory calls it on first use.
void make_memory();
// Inline, so the writes that call it for every register pay only a test once memory exists.
inline void ensure_memory() {
    if (!local_memory) [[unlikely]]
        make_memory();
}
inline std::uint8_t* memory() {
    ensure_memory();
    return local_memory;
}

// Per page: CPU-side and drawing writes (texture versions are sums of them), the newest queued job
// that writes it, and the pixels drawn into it as a frame.
extern std::uint64_t page_writes[page_count];
extern std::uint64_t page_pending_job[page_count];
extern std::uint64_t page_pixels[page_count];

inline std::uint32_t page_of(std::uint32_t byte_address) {
    return (byte_address >> 13) & (page_count - 1);
}

inline bool is_24bit(std::uint32_t psm) {
    return psm == psm_ct24 || psm == psm_z24;
}
inline bool is_32bit_kind(std::uint32_t kind) {
    return kind == kind_ct32 || kind == kind_z32;
}
inline bool is_16bit_kind(std::uint32_t kind) {
    return kind != kind_t8 && kind != kind_t4 && !is_32bit_kind(kind);
}

inline std::uint32_t address_of(const Layout& l, std::uint32_t x, std::uint32_t y) {
    const std::uint32_t page = (y >> l.log2_page_height) * l.pages_per_row + (x >> l.log2_page_width);
    const std::uint32_t offset =
        l.table[((y & (l.page_height - 1)) << l.log2_page_width) + (x & (l.page_width - 1))];
    if (l.kind == kind_t4)
        return ((l.base + page * page_size) * 2 + offset) & nibble_mask;
    return (l.base + page * page_size + offset) & memory_mask;
}

inline std::uint32_t load32(const std::uint8_t* memory, std::uint32_t address) {
    std::uint32_t v;
    std::memcpy(&v, memory + (address & (memory_mask & ~3u)), 4);
    return v;
}
inline std::uint16_t load16(const std::uint8_t* memory, std::uint32_t address) {
    std::uint16_t v;
    std::memcpy(&v, memory + (address & (memory_mask & ~1u)), 2);
    return v;
}
inline void store32(std::uint8_t* memory, std::uint32_t address, std::uint32_t v) {
    std::memcpy(memory + (address & (memory_mask & ~3u)), &v, 4);
}
inline void store16(std::uint8_t* memory, std::uint32_t address, std::uint16_t v) {
    std::memcpy(memory + (address & (memory_mask & ~1u)), &v, 2);
}
inline std::uint32_t load_nibble(const std::uint8_t* memory, std::uint32_t nibble_address) {
    const std::uint8_t byte = memory[(nibble_address & nibble_mask) >> 1];
    return (nibble_address & 1) ? byte >> 4 : byte & 0xF;
}
inline void store_nibble(std::uint8_t* memory, std::uint32_t nibble_address, std::uint32_t v) {
    std::uint8_t& byte = memory[(nibble_address & nibble_mask) >> 1];
    byte = (nibble_address & 1) ? std::uint8_t((byte & 0x0F) | (v << 4))
                                : std::uint8_t((byte & 0xF0) | (v & 0xF));
}

// The raw value at an address of a layout's kind (24-bit formats masked).
inline std::uint32_t read_at(const Layout& l, std::uint32_t address) {
    const std::uint8_t* m = memory();
    if (is_32bit_kind(l.kind))
        return load32(m, address) & (is_24bit(l.psm) ? 0xFFFFFFu : 0xFFFFFFFFu);
    if (l.kind == kind_t8)
        return m[address & memory_mask];
    if (l.kind == kind_t4)
        return load_nibble(m, address);
    return load16(m, address);
}

inline std::uint32_t read_pixel(const Layout& l, std::uint32_t x, std::uint32_t y) {
    return read_at(l, address_of(l, x, y));
}
std::uint32_t read_pixel(std::uint32_t psm, std::uint32_t base_block, std::uint32_t buffer_width,
                         std::uint32_t x, std::uint32_t y);

// A depth value: 32-bit kinds (24 bits for PSMZ24 and PSMCT24), else 16 bits.
inline std::uint32_t read_depth(const std::uint8_t* m, const Layout& l, std::uint32_t address) {
    if (is_32bit_kind(l.kind))
        return load32(m, address) & (is_24bit(l.psm) ? 0xFFFFFFu : 0xFFFFFFFFu);
    return load16(m, address);
}
inline std::uint32_t read_depth(const Layout& l, std::uint32_t address) {
    return read_depth(memory(), l, address);
}

// Writes the bits of value that mask selects (a 24-bit format never its top byte) and returns what is
// stored. 16- and 32-bit kinds only.
inline std::uint32_t write_masked(std::uint8_t* m, const Layout& l, std::uint32_t address,
                                  std::uint32_t value, std::uint32_t mask) {
    if (is_32bit_kind(l.kind)) {
        if (is_24bit(l.psm))
            mask &= 0xFFFFFF;
        const std::uint32_t stored = (value & mask) | (load32(m, address) & ~mask);
        store32(m, address, stored);
        return stored;
    }
    const std::uint16_t stored = std::uint16_t((value & mask) | (load16(m, address) & ~mask));
    store16(m, address, stored);
    return stored;
}
inline std::uint32_t write_masked(const Layout& l, std::uint32_t address, std::uint32_t value,
                                  std::uint32_t mask) {
    return write_masked(memory(), l, address, value, mask);
}

// The pages a rectangle of a buffer touches (inclusive bounds), row by row, each once; a base that is
// not page-aligned also touches the page after each of its pages.
std::vector<std::uint32_t> RectPages(const Layout& l, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                                     std::uint32_t y1);
// The same pages added to the end of pages, for a caller that reuses one vector.
void AppendRectPages(const Layout& l, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1,
                     std::vector<std::uint32_t>& pages);

namespace testing {
// Frees local memory and clears the page tables, as at process start.
void reset_memory();
// Whether local memory has been made.
bool memory_exists();
} // namespace testing

} // namespace gs
