/*
 * Maps pixel coordinates to places in the GS local memory, and holds that memory with its per-page
 * counters. MakeLayout turns a format, base block and buffer width into a Layout pointing at a
 * swizzle table for one page of its kind; the tables are built once, on first use. From a Layout,
 * the page functions list the memory pages a rectangle touches, which the job code looks up to
 * find the queued jobs it must wait for. The memory is allocated on demand, and both making and
 * clearing it first wait for every submitted job.
 */
#include "native/gs/memory.h"

#include "native/gs/frame.h"
#include "native/gs/jobs.h"
#include "native/gs/registers.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>

namespace gs {

std::uint8_t* local_memory = nullptr;
std::uint64_t page_writes[page_count];
// Sequence of the newest queued job that writes each page, 0 for none. Workers take jobs in order,
// so waiting for this one also covers the page's earlier writers.
std::uint64_t page_pending_job[page_count];
// Job workers add to these concurrently, through atomic_ref in AccountPixels.
std::uint64_t page_pixels[page_count];

namespace {

// Page size in pixels, as powers of two. Every kind fills 8192 bytes: 64 x 32 at 32 bits, 64 x 64
// at 16, 128 x 64 at 8 and 128 x 128 at 4.
struct KindShape {
    std::uint32_t log2_width, log2_height;
};
constexpr std::array<KindShape, layout_kind_count> kind_shapes = {{
    {6, 5}, // kind_ct32
    {6, 6}, // kind_ct16
    {6, 6}, // kind_ct16s
    {6, 5}, // kind_z32
    {6, 6}, // kind_z16
    {6, 6}, // kind_z16s
    {7, 6}, // kind_t8
    {7, 7}, // kind_t4
}};

struct PsmKind {
    std::uint32_t psm, kind;
};
// Every format not listed is laid out as PSMCT32.
constexpr PsmKind psm_kinds[] = {
    {psm_ct16, kind_ct16}, {psm_ct16s, kind_ct16s}, {psm_z32, kind_z32}, {psm_z24, kind_z32},
    {psm_z16, kind_z16},   {psm_z16s, kind_z16s},   {psm_t8, kind_t8},   {psm_t8h, kind_t8},
    {psm_t4, kind_t4},     {psm_t4hl, kind_t4},     {psm_t4hh, kind_t4},
};
// Built at compile time, so a psm of 64 or more in the list would not compile. Unlisted entries
// stay 0, which must therefore remain the value of kind_ct32.
constexpr auto kind_of_psm = [] {
    std::array<std::uint8_t, 64> kinds{};
    for (const PsmKind& row : psm_kinds)
        kinds[row.psm] = std::uint8_t(row.kind);
    return kinds;
}();

// The published arrangement of blocks in a page (rows as the page shows them) and of 32-bit words,
// 16-bit halves and 8- and 4-bit columns inside a block.
constexpr std::uint8_t blocks_ct32[32] = {0, 1, 4,  5,  16, 17, 20, 21, 2,  3,  6,  7,  18, 19, 22, 23,
                                          8, 9, 12, 13, 24, 25, 28, 29, 10, 11, 14, 15, 26, 27, 30, 31};
constexpr std::uint8_t blocks_z32[32] = {24, 25, 28, 29, 8, 9, 12, 13, 26, 27, 30, 31, 10, 11, 14, 15,
                                         16, 17, 20, 21, 0, 1, 4,  5,  18, 19, 22, 23, 2,  3,  6,  7};
constexpr std::uint8_t blocks_ct16[32] = {0,  2,  8,  10, 1,  3,  9,  11, 4,  6,  12, 14, 5,  7,  13, 15,
                                          16, 18, 24, 26, 17, 19, 25, 27, 20, 22, 28, 30, 21, 23, 29, 31};
constexpr std::uint8_t blocks_ct16s[32] = {0, 2, 16, 18, 1, 3, 17, 19, 8,  10, 24, 26, 9,  11, 25, 27,
                                           4, 6, 20, 22, 5, 7, 21, 23, 12, 14, 28, 30, 13, 15, 29, 31};
constexpr std::uint8_t blocks_z16[32] = {24, 26, 16, 18, 25, 27, 17, 19, 28, 30, 20, 22, 29, 31, 21, 23,
                                         8,  10, 0,  2,  9,  11, 1,  3,  12, 14, 4,  6,  13, 15, 5,  7};
constexpr std::uint8_t blocks_z16s[32] = {24, 26, 8,  10, 25, 27, 9,  11, 16, 18, 0, 2, 17, 19, 1, 3,
                                          28, 30, 12, 14, 29, 31, 13, 15, 20, 22, 4, 6, 21, 23, 5, 7};
constexpr std::uint8_t columns_32[16] = {0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15};
constexpr std::uint8_t columns_16[32] = {0, 2, 8,  10, 16, 18, 24, 26, 1, 3, 9,  11, 17, 19, 25, 27,
                                         4, 6, 12, 14, 20, 22, 28, 30, 5, 7, 13, 15, 21, 23, 29, 31};
constexpr std::uint8_t columns_8_4[32] = {0, 1, 4,  5,  8, 9, 12, 13, 2,  3,  6,  7,  10, 11, 14, 15,
                                          8, 9, 12, 13, 0, 1, 4,  5,  10, 11, 14, 15, 2,  3,  6,  7};
// Indexed by kind, so the order must follow the kind numbers. The 8-bit kind shares the 32-bit
// grid of 8 x 4 blocks, the 4-bit kind the 16-bit grid of 4 x 8.
constexpr const std::uint8_t* kind_blocks[layout_kind_count] = {
    blocks_ct32, blocks_ct16, blocks_ct16s, blocks_z32, blocks_z16, blocks_z16s, blocks_ct32, blocks_ct16};

std::array<std::uint32_t*, layout_kind_count> swizzle_tables{};
std::once_flag swizzle_once;

// Offset of pixel (x, y) inside its page: in bytes, but in 4-bit units for kind_t4. It combines
// the block, the pair of rows within it and the place in that pair. For kind_ct32 at (9, 3): block
// 1, row pair 1, column 3, so ((1 * 4 + 1) * 16 + 3) * 4 = 332.
std::uint32_t swizzle_entry(std::uint32_t kind, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* blocks = kind_blocks[kind];
    if (is_32bit_kind(kind)) {
        const std::uint32_t block = blocks[(y >> 3) * 8 + (x >> 3)];
        return ((block * 4 + ((y >> 1) & 3)) * 16 + columns_32[(y & 1) * 8 + (x & 7)]) * 4;
    }
    if (is_16bit_kind(kind)) {
        const std::uint32_t block = blocks[(y >> 3) * 4 + (x >> 4)];
        return ((block * 4 + ((y >> 1) & 3)) * 32 + columns_16[(y & 1) * 16 + (x & 15)]) * 2;
    }
    // Picks the half of columns_8_4: s is 1 for rows 2 to 5 of every 8 and 0 for the others,
    // because the order of the swapped halves alternates every four rows.
    const std::uint32_t s = ((y >> 1) ^ (y >> 2)) & 1;
    const std::uint32_t column = columns_8_4[((y & 1) + 2 * s) * 8 + (x & 7)];
    if (kind == kind_t8) {
        // The word is found first, then the byte in it: x bit 3 picks the upper or lower pair, y
        // bit 1 the byte of that pair. Pixel (8, 2) lies in word 8, at byte 8 * 4 + 2 + 1 = 35.
        const std::uint32_t word = (blocks[(y >> 4) * 8 + (x >> 4)] * 4 + ((y >> 2) & 3)) * 16 + column;
        return word * 4 + ((x >> 3) & 1) * 2 + ((y >> 1) & 1);
    }
    const std::uint32_t word = (blocks[(y >> 4) * 4 + (x >> 5)] * 4 + ((y >> 2) & 3)) * 16 + column;
    return word * 8 + ((x >> 3) & 3) * 2 + ((y >> 1) & 1);
}

void build_swizzle_tables() {
    for (std::uint32_t kind = 0; kind < layout_kind_count; ++kind) {
        const KindShape shape = kind_shapes[kind];
        const std::uint32_t width = 1u << shape.log2_width, height = 1u << shape.log2_height;
        // Never freed: each Layout keeps a raw pointer to its table.
        auto* table = new std::uint32_t[width * height];
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                table[y * width + x] = swizzle_entry(kind, x, y);
        swizzle_tables[kind] = table;
    }
}

} // namespace

// A psm beyond the table falls back to kind_ct32, like an unlisted one, instead of reading past
// the end.
std::uint32_t LayoutKind(std::uint32_t psm) {
    return psm < kind_of_psm.size() ? std::uint32_t(kind_of_psm[psm]) : std::uint32_t(kind_ct32);
}

// Threads may race to the first call; call_once makes the others wait until all tables are
// complete.
void BuildSwizzleTables() {
    std::call_once(swizzle_once, build_swizzle_tables);
}

Layout MakeLayout(std::uint32_t psm, std::uint32_t base_block, std::uint32_t buffer_width) {
    // Must come before swizzle_tables is read, whose entries are null until then.
    BuildSwizzleTables();
    const std::uint32_t kind = LayoutKind(psm);
    const KindShape shape = kind_shapes[kind];
    Layout l;
    l.kind = kind;
    l.psm = psm;
    l.base = base_block * 256;
    // The buffer width counts units of 64 pixels. For an 8-bit format, 10 gives 640 >> 7 = 5
    // pages; a width of 1 would give 0, so it is raised to 1 to keep rows from collapsing onto
    // each other.
    l.pages_per_row = std::max<std::uint32_t>(1, (buffer_width * 64) >> shape.log2_width);
    l.page_width = 1u << shape.log2_width;
    l.page_height = 1u << shape.log2_height;
    l.log2_page_width = shape.log2_width;
    l.log2_page_height = shape.log2_height;
    l.table = swizzle_tables[kind];
    return l;
}

// Makes a whole Layout for one pixel; a loop over many pixels does better to make it once.
std::uint32_t PixelAddress(std::uint32_t psm, std::uint32_t base_block, std::uint32_t buffer_width,
                           std::uint32_t x, std::uint32_t y) {
    return address_of(MakeLayout(psm, base_block, buffer_width), x, y);
}

std::uint32_t read_pixel(std::uint32_t psm, std::uint32_t base_block, std::uint32_t buffer_width,
                         std::uint32_t x, std::uint32_t y) {
    return read_pixel(MakeLayout(psm, base_block, buffer_width), x, y);
}

std::vector<std::uint32_t> RectPages(const Layout& l, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0,
                                     std::uint32_t y1) {
    std::vector<std::uint32_t> pages;
    AppendRectPages(l, x0, x1, y0, y1, pages);
    return pages;
}

// Bounds are inclusive. Pages are appended in the order met, each once per call; pages already in
// the vector from earlier calls are not checked for.
void AppendRectPages(const Layout& l, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1,
                     std::vector<std::uint32_t>& pages) {
    bool seen[page_count] = {};
    auto add = [&](std::uint32_t page) {
        // Addresses wrap at the end of memory, so a large rectangle can meet a page twice.
        page &= page_count - 1;
        if (!seen[page]) {
            seen[page] = true;
            pages.push_back(page);
        }
    };
    // With a base inside a page, each page of the layout covers the end of one memory page and the
    // start of the next. Base block 33 is byte 8448, so the layout's first page touches memory
    // pages 1 and 2.
    const bool straddles = (l.base & (page_size - 1)) != 0;
    const std::uint32_t first = l.base >> 13;
    for (std::uint32_t row = y0 >> l.log2_page_height; row <= y1 >> l.log2_page_height; ++row)
        for (std::uint32_t column = x0 >> l.log2_page_width; column <= x1 >> l.log2_page_width; ++column) {
            const std::uint32_t page = first + row * l.pages_per_row + column;
            add(page);
            if (straddles)
                add(page + 1);
        }
}

// The first write or image data makes the memory; the software frame shown from before would name
// memory that never held it.
void make_memory() {
    if (local_memory)
        return;
    // No worker may be drawing while the pointer changes.
    WaitAll();
    local_memory = static_cast<std::uint8_t*>(std::calloc(memory_size, 1));
    if (!local_memory)
        std::abort();
    DropSoftwareFrame();
}

void ClearMemory() {
    // A job still queued would otherwise draw into the memory after it was cleared.
    WaitAll();
    pixel_state_stale = true;
    ensure_memory();
    std::memset(local_memory, 0, memory_size);
    // Every page changed: textures decoded from before must not be taken for current.
    for (std::uint64_t& writes : page_writes)
        ++writes;
    DropSoftwareFrame();
}

namespace testing {

// Does not wait for jobs itself, so the queue must be drained first: workers draw into the memory
// freed here. Zeroing page_pending_job makes later waits find nothing pending.
void reset_memory() {
    std::free(local_memory);
    local_memory = nullptr;
    std::memset(page_writes, 0, sizeof page_writes);
    std::memset(page_pending_job, 0, sizeof page_pending_job);
    std::memset(page_pixels, 0, sizeof page_pixels);
}

bool memory_exists() {
    return local_memory != nullptr;
}

} // namespace testing

} // namespace gs
