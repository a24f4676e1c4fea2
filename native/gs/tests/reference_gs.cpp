/*
 * Models a 4 MiB graphics memory whose pixels lie in swizzled pages, blocks and columns, and draws
 * into it one pixel at a time. One address calculation serves reads, writes, uploads, read-backs
 * and draws, so they agree on where a pixel lies. Register values arrive as raw 64-bit words and
 * are cut into bit fields where they are used. A palette texture needs a palette load before it is
 * drawn, because the texel lookup uses the entries and the entry format that load left behind.
 */
#include "native/gs/tests/reference_gs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace gs_reference {

namespace {

// Blocks of a page, as the page shows them, row by row.
const std::uint8_t ct32_blocks[4][8] = {{0, 1, 4, 5, 16, 17, 20, 21},
                                        {2, 3, 6, 7, 18, 19, 22, 23},
                                        {8, 9, 12, 13, 24, 25, 28, 29},
                                        {10, 11, 14, 15, 26, 27, 30, 31}};
// Each entry is the ct32_blocks entry at the same place with bits 3 and 4 flipped: 0 becomes 24
// and 16 becomes 8. z16_blocks and z16s_blocks relate to ct16_blocks and ct16s_blocks in the same
// way, which gives a quick check after an edit.
const std::uint8_t z32_blocks[4][8] = {{24, 25, 28, 29, 8, 9, 12, 13},
                                       {26, 27, 30, 31, 10, 11, 14, 15},
                                       {16, 17, 20, 21, 0, 1, 4, 5},
                                       {18, 19, 22, 23, 2, 3, 6, 7}};
const std::uint8_t ct16_blocks[8][4] = {{0, 2, 8, 10},    {1, 3, 9, 11},    {4, 6, 12, 14},
                                        {5, 7, 13, 15},   {16, 18, 24, 26}, {17, 19, 25, 27},
                                        {20, 22, 28, 30}, {21, 23, 29, 31}};
const std::uint8_t ct16s_blocks[8][4] = {{0, 2, 16, 18}, {1, 3, 17, 19}, {8, 10, 24, 26},  {9, 11, 25, 27},
                                         {4, 6, 20, 22}, {5, 7, 21, 23}, {12, 14, 28, 30}, {13, 15, 29, 31}};
const std::uint8_t z16_blocks[8][4] = {{24, 26, 16, 18}, {25, 27, 17, 19}, {28, 30, 20, 22}, {29, 31, 21, 23},
                                       {8, 10, 0, 2},    {9, 11, 1, 3},    {12, 14, 4, 6},   {13, 15, 5, 7}};
const std::uint8_t z16s_blocks[8][4] = {{24, 26, 8, 10},  {25, 27, 9, 11},  {16, 18, 0, 2}, {17, 19, 1, 3},
                                        {28, 30, 12, 14}, {29, 31, 13, 15}, {20, 22, 4, 6}, {21, 23, 5, 7}};
// Inside a column of a block: 32-bit words (8 x 2 pixels), 16-bit halves (16 x 2), 8-bit and 4-bit
// words (8 x 4 of them, the second pair of rows in the other order).
const std::uint8_t words_32[2][8] = {{0, 1, 4, 5, 8, 9, 12, 13}, {2, 3, 6, 7, 10, 11, 14, 15}};
// The left eight pixels take the low halves of the words in words_32 and the right eight take the
// high halves: pixel 2 of row 0 is in word 4, so its half is 8, and pixel 10 gets half 9.
const std::uint8_t halves_16[2][16] = {{0, 2, 8, 10, 16, 18, 24, 26, 1, 3, 9, 11, 17, 19, 25, 27},
                                       {4, 6, 12, 14, 20, 22, 28, 30, 5, 7, 13, 15, 21, 23, 29, 31}};
const std::uint8_t words_8_4[4][8] = {{0, 1, 4, 5, 8, 9, 12, 13},
                                      {2, 3, 6, 7, 10, 11, 14, 15},
                                      {8, 9, 12, 13, 0, 1, 4, 5},
                                      {10, 11, 14, 15, 2, 3, 6, 7}};

enum class Shape { c32, c16, c8, c4 };

// Page layout of one pixel format. A page is 8192 bytes whatever the shape, for example 64 x 32
// pixels of 4 bytes or 128 x 128 pixels of half a byte, so page_width and page_height must change
// together with shape.
struct Format {
    Shape shape;
    std::uint32_t page_width, page_height;
    // Points into one of the constant tables above, flattened, so a block is found at row *
    // blocks_per_row + column. The table is not owned.
    const std::uint8_t* blocks; // rows of blocks_per_row
    std::uint32_t blocks_per_row;
};

// Formats 0x00 and 0x01, and values not listed, take the default 32-bit layout. A 24-bit pixel
// therefore still occupies a whole 4-byte word in memory, although transfer_bits counts only 24
// bits for it.
Format format_of(std::uint32_t psm) {
    switch (psm) {
    case 0x02:
        return {Shape::c16, 64, 64, &ct16_blocks[0][0], 4};
    case 0x0A:
        return {Shape::c16, 64, 64, &ct16s_blocks[0][0], 4};
    case 0x30:
    case 0x31:
        return {Shape::c32, 64, 32, &z32_blocks[0][0], 8};
    case 0x32:
        return {Shape::c16, 64, 64, &z16_blocks[0][0], 4};
    case 0x3A:
        return {Shape::c16, 64, 64, &z16s_blocks[0][0], 4};
    case 0x13:
    case 0x1B:
        return {Shape::c8, 128, 64, &ct32_blocks[0][0], 8};
    case 0x14:
    case 0x24:
    case 0x2C:
        return {Shape::c4, 128, 128, &ct16_blocks[0][0], 4};
    default:
        return {Shape::c32, 64, 32, &ct32_blocks[0][0], 8};
    }
}

// Where a format's pixels travel in 32-bit words: the bits of the index inside the word.
bool in_word(std::uint32_t psm, std::uint32_t& shift, std::uint32_t& bits) {
    // These three formats live in the top byte of a 32-bit word, the byte that a 24-bit write
    // leaves alone, so they can share memory with a 24-bit image. Callers must ask here first and
    // then use the address of format 0x00, not the packed layout that format_of gives for the same
    // psm.
    switch (psm) {
    case 0x1B:
        shift = 24, bits = 8;
        return true;
    case 0x24:
        shift = 24, bits = 4;
        return true;
    case 0x2C:
        shift = 28, bits = 4;
        return true;
    default:
        return false;
    }
}

} // namespace

// Bits a pixel takes in the packed data of upload and read_back, which can be fewer than it takes
// in memory: 0x1B travels as 8 bits but sits inside a 32-bit word. Unlisted formats count as 32.
std::uint32_t transfer_bits(std::uint32_t psm) {
    switch (psm) {
    case 0x01:
    case 0x31:
        return 24;
    case 0x02:
    case 0x0A:
    case 0x32:
    case 0x3A:
        return 16;
    case 0x13:
    case 0x1B:
        return 8;
    case 0x14:
    case 0x24:
    case 0x2C:
        return 4;
    default:
        return 32;
    }
}

// The size must match the modulus in address, which wraps each result into these 0x400000 bytes.
ReferenceGs::ReferenceGs() : memory(0x400000, 0) {}

// Returns a byte address, except for the 4-bit shape, where the result counts half-bytes and
// callers halve it. For psm 0, base 0, width 1 and pixel (9, 3), the block is 1, the column 1 and
// the word 3, which gives 256 + 64 + 12 = 332.
std::uint32_t ReferenceGs::address(std::uint32_t psm, std::uint32_t base_block, std::uint32_t buffer_width,
                                   std::uint32_t x, std::uint32_t y) {
    const Format f = format_of(psm);
    // The width counts units of 64 pixels, so a format with 128-pixel pages gets half as many
    // pages across. Width 1 would then give 0 and put each row of pages on top of the first, hence
    // the minimum of 1.
    std::uint32_t pages_across = buffer_width * 64 / f.page_width;
    if (pages_across == 0)
        pages_across = 1;
    const std::uint32_t page = (y / f.page_height) * pages_across + x / f.page_width;
    const std::uint32_t px = x % f.page_width, py = y % f.page_height;
    // The base counts blocks of 256 bytes, so a buffer need not start on a page boundary. The
    // block number is added to this start and may run on into the next page.
    const std::uint32_t page_start = base_block * 256 + page * 8192;
    switch (f.shape) {
    case Shape::c32: {
        // Blocks of 8 x 8 pixels, four columns of 8 x 2.
        const std::uint32_t block = f.blocks[(py / 8) * f.blocks_per_row + px / 8];
        const std::uint32_t column = (py % 8) / 2;
        const std::uint32_t word = words_32[py % 2][px % 8];
        // Wrapping after the sum lets a buffer that runs past the end continue at address 0.
        // Offsets here are multiples of 4, so the 4-byte copies made by callers stay inside
        // memory.
        return (page_start + block * 256 + column * 64 + word * 4) % 0x400000;
    }
    case Shape::c16: {
        // Blocks of 16 x 8 pixels, four columns of 16 x 2.
        const std::uint32_t block = f.blocks[(py / 8) * f.blocks_per_row + px / 16];
        const std::uint32_t column = (py % 8) / 2;
        const std::uint32_t half = halves_16[py % 2][px % 16];
        return (page_start + block * 256 + column * 64 + half * 2) % 0x400000;
    }
    case Shape::c8: {
        // Blocks of 16 x 16 pixels, four columns of 16 x 4; each word holds 2 x 2 pixels.
        const std::uint32_t block = f.blocks[(py / 16) * f.blocks_per_row + px / 16];
        const std::uint32_t column = (py % 16) / 4;
        const std::uint32_t row_pair = (py % 4) / 2; // which pair of rows of the column
        // Odd columns and the second pair of rows of a column take the other order, not both.
        const bool other_order = (row_pair == 1) != (column % 2 == 1);
        const std::uint32_t word = words_8_4[(other_order ? 2 : 0) + py % 2][px % 8];
        // Pixels 8 to 15 use the upper two bytes of the same words as pixels 0 to 7, and the row
        // pair picks one of the two: px 9 in the second pair gives 1 * 2 + 1 = byte 3.
        const std::uint32_t byte = ((px % 16) / 8) * 2 + row_pair;
        return (page_start + block * 256 + column * 64 + word * 4 + byte) % 0x400000;
    }
    case Shape::c4: {
        // Blocks of 32 x 16 pixels, four columns of 32 x 4; each word holds 4 x 2 pixels.
        const std::uint32_t block = f.blocks[(py / 16) * f.blocks_per_row + px / 32];
        const std::uint32_t column = (py % 16) / 4;
        const std::uint32_t row_pair = (py % 4) / 2;
        const bool other_order = (row_pair == 1) != (column % 2 == 1);
        const std::uint32_t word = words_8_4[(other_order ? 2 : 0) + py % 2][px % 8];
        const std::uint32_t nibble = ((px % 32) / 8) * 2 + row_pair;
        // Doubling turns the byte address into half-bytes before the nibble (0 to 7) is added, so
        // the modulus doubles as well. An even result means the low half of byte result / 2, an
        // odd one the high half.
        return ((page_start + block * 256 + column * 64 + word * 4) * 2 + nibble) % 0x800000;
    }
    }
    return 0;
}

namespace {

// Takes the memory as an argument so that pixel and texture_pixel can decode different buffers
// with the same code. The result is the raw stored value, with no widening of channels.
std::uint32_t pixel_in(const std::vector<std::uint8_t>& memory, std::uint32_t psm, std::uint32_t base_block,
                       std::uint32_t buffer_width, std::uint32_t x, std::uint32_t y) {
    std::uint32_t shift = 0, bits = 0;
    if (in_word(psm, shift, bits)) {
        const std::uint32_t a = ReferenceGs::address(0x00, base_block, buffer_width, x, y);
        std::uint32_t word;
        std::memcpy(&word, &memory[a], 4);
        return (word >> shift) & ((1u << bits) - 1);
    }
    const std::uint32_t a = ReferenceGs::address(psm, base_block, buffer_width, x, y);
    switch (format_of(psm).shape) {
    case Shape::c32: {
        std::uint32_t word;
        std::memcpy(&word, &memory[a], 4);
        // The top byte is masked off for 24-bit formats because it may hold a pixel of another
        // format.
        return transfer_bits(psm) == 24 ? word & 0xFFFFFF : word;
    }
    case Shape::c16:
        return memory[a] | (memory[a + 1] << 8);
    case Shape::c8:
        return memory[a];
    case Shape::c4:
        return (a % 2) ? memory[a / 2] >> 4 : memory[a / 2] & 0xF;
    }
    return 0;
}

} // namespace

std::uint32_t ReferenceGs::pixel(std::uint32_t psm, std::uint32_t base_block, std::uint32_t buffer_width,
                                 std::uint32_t x, std::uint32_t y) const {
    return pixel_in(memory, psm, base_block, buffer_width, x, y);
}

std::uint32_t ReferenceGs::texture_pixel(std::uint32_t psm, std::uint32_t base_block,
                                         std::uint32_t buffer_width, std::uint32_t x, std::uint32_t y) const {
    // While the snapshot flag is set, texture reads come from the separate copy, so pixels written
    // by a draw do not feed back into its own texture. Palette loads use pixel and still see live
    // memory.
    return pixel_in(sampling_snapshot_ ? texture_memory_ : memory, psm, base_block, buffer_width, x, y);
}

// Counterpart of pixel_in: both must pick the same address and bits for a psm. Bits of value
// beyond the width of the format are dropped.
void ReferenceGs::set_pixel(std::uint32_t psm, std::uint32_t base_block, std::uint32_t buffer_width,
                            std::uint32_t x, std::uint32_t y, std::uint32_t value) {
    std::uint32_t shift = 0, bits = 0;
    if (in_word(psm, shift, bits)) {
        const std::uint32_t a = address(0x00, base_block, buffer_width, x, y);
        std::uint32_t word;
        std::memcpy(&word, &memory[a], 4);
        // Only the bits of this pixel change in the word. For 0x2C the mask is 0xF0000000, so
        // writing 0xA sets the top digit and keeps the other 28 bits.
        const std::uint32_t field = ((1u << bits) - 1) << shift;
        word = (word & ~field) | ((value << shift) & field);
        std::memcpy(&memory[a], &word, 4);
        return;
    }
    const std::uint32_t a = address(psm, base_block, buffer_width, x, y);
    switch (format_of(psm).shape) {
    case Shape::c32:
        if (transfer_bits(psm) == 24) {
            // Three separate byte writes keep the fourth byte of the word, which a 4-byte copy
            // would overwrite.
            memory[a] = std::uint8_t(value);
            memory[a + 1] = std::uint8_t(value >> 8);
            memory[a + 2] = std::uint8_t(value >> 16);
        } else {
            std::memcpy(&memory[a], &value, 4);
        }
        return;
    case Shape::c16:
        memory[a] = std::uint8_t(value);
        memory[a + 1] = std::uint8_t(value >> 8);
        return;
    case Shape::c8:
        memory[a] = std::uint8_t(value);
        return;
    case Shape::c4:
        if (a % 2)
            memory[a / 2] = std::uint8_t((memory[a / 2] & 0x0F) | ((value & 0xF) << 4));
        else
            memory[a / 2] = std::uint8_t((memory[a / 2] & 0xF0) | (value & 0xF));
        return;
    }
}

// Unpacks pixels row by row into the destination rectangle. The buffer comes from the upper half
// of bitbltbuf and the position from the upper half of trxpos; read_back uses the lower halves.
void ReferenceGs::upload(std::uint64_t bitbltbuf, std::uint64_t trxpos, std::uint64_t trxreg,
                         const std::vector<std::uint8_t>& data) {
    const std::uint32_t dbp = (bitbltbuf >> 32) & 0x3FFF, dbw = (bitbltbuf >> 48) & 0x3F;
    const std::uint32_t dpsm = (bitbltbuf >> 56) & 0x3F;
    const std::uint32_t dsax = (trxpos >> 32) & 0x7FF, dsay = (trxpos >> 48) & 0x7FF;
    const std::uint32_t rrw = trxreg & 0xFFF, rrh = (trxreg >> 32) & 0xFFF;
    const std::uint32_t bits = transfer_bits(dpsm);
    const std::uint64_t available = std::uint64_t(data.size()) * 8 / bits;
    // Short data fills only the first pixels and surplus data is ignored; an incomplete last pixel
    // is dropped, so 10 bytes of 24-bit data give 3 pixels. A zero width or height makes the count
    // 0, so the divisions by rrw in the loop are never reached.
    const std::uint64_t count = std::min<std::uint64_t>(available, std::uint64_t(rrw) * rrh);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint32_t value = 0;
        if (bits == 4) {
            const std::uint8_t byte = data[i / 2];
            // The first pixel of a byte is its low half, the same order that read_back writes.
            value = (i % 2) ? byte >> 4 : byte & 0xF;
        } else {
            for (std::uint32_t b = 0; b < bits / 8; ++b)
                value |= std::uint32_t(data[i * (bits / 8) + b]) << (8 * b);
        }
        set_pixel(dpsm, dbp, dbw, dsax + std::uint32_t(i % rrw), dsay + std::uint32_t(i / rrw), value);
    }
}

// Packs the source rectangle in the form that upload takes, so the result can be uploaded again
// with the same format and size.
std::vector<std::uint8_t> ReferenceGs::read_back(std::uint64_t bitbltbuf, std::uint64_t trxpos,
                                                 std::uint64_t trxreg) const {
    const std::uint32_t sbp = bitbltbuf & 0x3FFF, sbw = (bitbltbuf >> 16) & 0x3F;
    const std::uint32_t spsm = (bitbltbuf >> 24) & 0x3F;
    const std::uint32_t ssax = trxpos & 0x7FF, ssay = (trxpos >> 16) & 0x7FF;
    const std::uint32_t rrw = trxreg & 0xFFF, rrh = (trxreg >> 32) & 0xFFF;
    const std::uint64_t count = std::uint64_t(rrw) * rrh;
    // An empty rectangle, or one of more than 1048576 pixels, yields an empty vector rather than a
    // partial copy.
    if (count == 0 || count > 0x100000)
        return {};
    const std::uint32_t bits = transfer_bits(spsm);
    // Rounds up to whole bytes: three 4-bit pixels are 12 bits and take 2 bytes. The zero fill
    // matters because 4-bit pixels are combined into their byte with OR.
    std::vector<std::uint8_t> out((count * bits + 7) / 8, 0);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint32_t value =
            pixel(spsm, sbp, sbw, ssax + std::uint32_t(i % rrw), ssay + std::uint32_t(i / rrw));
        if (bits == 4)
            out[i / 2] |= std::uint8_t((value & 0xF) << ((i % 2) * 4));
        else
            for (std::uint32_t b = 0; b < bits / 8; ++b)
                out[i * (bits / 8) + b] = std::uint8_t(value >> (8 * b));
    }
    return out;
}

} // namespace gs_reference

namespace gs_reference {

namespace {

// Cuts out a bit field counted from the least significant bit: field(0xABCD, 4, 8) is 0xBC.
// Because the result is 32 bits wide, a field must not be wider than that.
std::uint32_t field(std::uint64_t v, int first, int bits) {
    return std::uint32_t((v >> first) & ((1ull << bits) - 1));
}

std::int32_t clamp_channel(std::int32_t c) {
    return c < 0 ? 0 : c > 255 ? 255 : c;
}

bool four_bit(std::uint32_t psm) {
    return psm == 0x14 || psm == 0x24 || psm == 0x2C;
}

bool palette_format(std::uint32_t psm) {
    return psm == 0x13 || psm == 0x1B || four_bit(psm);
}

// Channels are scaled by 8 without filling the low bits, so the brightest value 31 becomes 248,
// not 255. The single alpha bit selects one of two full alpha values from texa.
std::array<std::int32_t, 4> from_16bit(std::uint32_t v, std::uint64_t texa) {
    const std::int32_t ta0 = field(texa, 0, 8), ta1 = field(texa, 32, 8);
    return {std::int32_t(v & 0x1F) * 8, std::int32_t((v >> 5) & 0x1F) * 8, std::int32_t((v >> 10) & 0x1F) * 8,
            (v & 0x8000) ? ta1 : ta0};
}

std::array<std::int32_t, 4> from_bytes(std::uint32_t v) {
    return {std::int32_t(v & 0xFF), std::int32_t((v >> 8) & 0xFF), std::int32_t((v >> 16) & 0xFF),
            std::int32_t(v >> 24)};
}

// Texture size exponents beyond 10 are held at 10.
std::uint32_t texture_size(std::uint32_t exponent) {
    return 1u << std::min(exponent, 10u);
}

// Relies on size being a power of two, since the final mask does the repeating: -1 with size 64
// becomes 63. In mode 3 low is an AND mask and high an OR mask, so c = 20, low = 15, high = 32
// gives 4 | 32 = 36. The mask also keeps modes 2 and 3 inside the texture when their limits exceed
// it.
std::int32_t wrap(std::int32_t c, std::uint32_t mode, std::int32_t size, std::int32_t low,
                  std::int32_t high) {
    if (mode == 1)
        c = std::max(0, std::min(c, size - 1));
    else if (mode == 2) {
        if (c > high)
            c = high;
        else if (c < low)
            c = low;
    } else if (mode == 3)
        c = (c & low) | high;
    return c & (size - 1);
}

// Keeps coordinates in a range that converts to a 32-bit integer, because converting NaN, infinity
// or a huge float is undefined behaviour. NaN needs its own test, as comparisons with it are
// false.
float safe(float c) {
    if (std::isnan(c))
        return 0.0f;
    return std::max(-1e9f, std::min(c, 1e9f));
}

bool alpha_test(std::uint32_t test, std::int32_t a, std::int32_t ref) {
    const bool by_test[8] = {false, true, a<ref, a <= ref, a == ref, a >= ref, a> ref, a != ref};
    return by_test[test & 7];
}

} // namespace

// Copies the palette out of memory into clut, so later writes to that memory do not affect texel
// until the next load. A tex0 with a format that has no palette leaves the current entries in
// place.
void ReferenceGs::load_clut(std::uint64_t tex0, std::uint64_t texclut) {
    const std::uint32_t psm = field(tex0, 20, 6);
    if (!palette_format(psm))
        return;
    const std::uint32_t cbp = field(tex0, 37, 14), cpsm = field(tex0, 51, 4), csa = field(tex0, 56, 5);
    const bool csm2 = field(tex0, 55, 1);
    // Kept with the entries because texel decodes them later: the slots hold raw 16-bit or 32-bit
    // values, not colours.
    clut_16bit = cpsm == 0x02 || cpsm == 0x0A;
    const std::uint32_t format = cpsm == 0x0A ? 0x0A : clut_16bit ? 0x02 : 0x00;
    // Without csm2 the palette is laid out as a small image in a buffer 64 pixels wide; with it
    // the entries lie along one row, at a place and width taken from texclut.
    const std::uint32_t width = csm2 ? field(texclut, 0, 6) : 1;
    const std::uint32_t count = four_bit(psm) ? 16 : 256;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t x, y;
        if (csm2) {
            x = i + field(texclut, 6, 6) * 16;
            y = field(texclut, 12, 10);
        } else if (four_bit(psm)) {
            if (clut_16bit) {
                x = i;
                y = csa;
            } else {
                // A 16-entry palette of 32-bit colours is a tile of 8 x 2 pixels, with two tiles
                // side by side. For csa = 3 and i = 9 this gives x = 8 + 1 = 9 and y = 2 + 1 = 3.
                x = (csa % 2) * 8 + i % 8;
                y = csa - csa % 2 + i / 8;
            }
        } else {
            // Bits 3 and 4 of the index trade places.
            const std::uint32_t bit3 = (i >> 3) & 1, bit4 = (i >> 4) & 1;
            // Entry 8 becomes j = 16 and is read from x = 0, y = 1, while entry 16 becomes 8 and
            // is read from x = 8, y = 0.
            const std::uint32_t j = (i & ~0x18u) | (bit3 << 4) | (bit4 << 3);
            x = j % 16;
            y = j / 16;
        }
        // Small palettes stay side by side in groups of 16, so loading one keeps the others. The
        // group uses the low four bits of csa, and texel must select it in the same way.
        const std::uint32_t slot = four_bit(psm) ? (csa % 16) * 16 + i : i;
        clut[slot % 256] = pixel(format, cbp, width, x, y);
    }
}

// Turns one stored texel into red, green, blue and alpha. The coordinates must already be wrapped,
// as nothing here checks them against the texture size. A format that is neither direct colour nor
// palette gives all zeros.
std::array<std::int32_t, 4> ReferenceGs::texel(std::uint64_t tex0, std::uint64_t texa, std::uint32_t u,
                                               std::uint32_t v) const {
    const std::uint32_t psm = field(tex0, 20, 6), tbp = field(tex0, 0, 14), tbw = field(tex0, 14, 6);
    const std::int32_t ta0 = field(texa, 0, 8);
    const bool aem = field(texa, 15, 1);
    const std::uint32_t raw = texture_pixel(psm, tbp, tbw, u, v);
    switch (psm) {
    case 0x00:
    case 0x30:
        return from_bytes(raw);
    case 0x01:
    case 0x31: {
        auto c = from_bytes(raw);
        // A 24-bit texel has no alpha of its own, so it takes ta0; with aem set, pure black
        // becomes fully transparent instead.
        c[3] = (aem && raw == 0) ? 0 : ta0;
        return c;
    }
    case 0x02:
    case 0x0A:
    case 0x32:
    case 0x3A: {
        auto c = from_16bit(raw, texa);
        if (aem && (raw & 0x7FFF) == 0 && c[3] == ta0)
            c[3] = 0;
        return c;
    }
    default:
        break;
    }
    if (!palette_format(psm))
        return {0, 0, 0, 0};
    const std::uint32_t slot = four_bit(psm) ? (raw & 0xF) + (field(tex0, 56, 4) << 4) : raw;
    const std::uint32_t entry = clut[slot % 256];
    return clut_16bit ? from_16bit(entry, texa) : from_bytes(entry);
}

// Runs the tests in a fixed order, depth, destination alpha, texture, alpha, and then blends and
// writes. Returns false when a test drops the pixel with nothing written to memory, and true
// otherwise, even if only depth was updated.
bool ReferenceGs::draw_pixel(const Registers& r, bool texture_in_memory, std::uint32_t x, std::uint32_t y,
                             std::uint32_t z, const std::int32_t colour[4], float u, float v) {
    const bool tme = field(r.prim, 4, 1), abe = field(r.prim, 6, 1);
    const std::uint32_t fpsm = field(r.frame, 24, 6), fbp = field(r.frame, 0, 9), fbw = field(r.frame, 16, 6);
    const std::uint32_t fbmsk = std::uint32_t(r.frame >> 32);
    const bool frame16 = fpsm == 0x02 || fpsm == 0x0A;
    const std::uint32_t zpsm = 0x30 + field(r.zbuf, 24, 4), zbp = field(r.zbuf, 0, 9);
    const bool zmsk = field(r.zbuf, 32, 1);
    const bool ate = field(r.test, 0, 1), date = field(r.test, 14, 1), datm = field(r.test, 15, 1);
    const bool zte = field(r.test, 16, 1);
    const std::uint32_t atst = field(r.test, 1, 3), aref = field(r.test, 4, 8), afail = field(r.test, 12, 2);
    const std::uint32_t ztst = field(r.test, 17, 2);

    // Depth.
    std::uint32_t depth = zpsm == 0x31 ? z / 256 : zpsm == 0x30 ? z : z / 65536;
    bool approximate = false;
    if (zte) {
        if (ztst == 0)
            return false;
        const std::uint32_t stored = pixel(zpsm, zbp * 32, fbw, x, y);
        // Modes 2 and 3 depend on the stored depth, so an inexact comparison may decide either
        // way. The frame address is marked before the test, so the mark remains even if the pixel
        // is then rejected.
        if (ztst >= 2 && approximates_depth && approximates_depth(zpsm, depth, stored)) {
            approximate = true;
            approximated.insert(address(fpsm, fbp * 32, fbw, x, y));
        }
        if (ztst == 2 && depth < stored)
            return false;
        if (ztst == 3 && depth <= stored)
            return false;
    }

    // Destination alpha.
    const std::uint32_t frame_address = address(fpsm, fbp * 32, fbw, x, y);
    const bool frame_words = transfer_bits(fpsm) >= 24;
    // Read once, before anything is written, because both the destination alpha test and the blend
    // need the old value.
    std::uint32_t dest = pixel(fpsm, fbp * 32, fbw, x, y);
    if (date) {
        const std::uint32_t bit = frame16 ? (dest >> 15) & 1 : (dest >> 31) & 1;
        if (bit != datm)
            return false;
    }

    // Texture and texture function.
    std::int32_t c[4];
    if (tme) {
        const std::uint32_t width = texture_size(field(r.tex0, 26, 4)),
                            height = texture_size(field(r.tex0, 30, 4));
        const std::uint32_t wms = field(r.clamp, 0, 2), wmt = field(r.clamp, 2, 2);
        const std::int32_t minu = field(r.clamp, 4, 10), maxu = field(r.clamp, 14, 10);
        const std::int32_t minv = field(r.clamp, 24, 10), maxv = field(r.clamp, 34, 10);
        auto fetch = [&](std::int32_t iu, std::int32_t iv) {
            const std::uint32_t tu = wrap(iu, wms, std::int32_t(width), minu, maxu);
            const std::uint32_t tv = wrap(iv, wmt, std::int32_t(height), minv, maxv);
            // Here the texture is read as plain 32-bit pixels from the tex0 base and width,
            // whatever format tex0 names, and the palette is bypassed.
            if (texture_in_memory)
                return from_bytes(texture_pixel(0x00, field(r.tex0, 0, 14), field(r.tex0, 14, 6), tu, tv));
            return texel(r.tex0, r.texa, tu, tv);
        };
        std::array<std::int32_t, 4> t;
        const float su = safe(u), sv = safe(v);
        if (!field(r.tex1, 5, 1)) {
            t = fetch(std::int32_t(std::floor(su + nearest_shift_u)),
                      std::int32_t(std::floor(sv + nearest_shift_v)));
        } else {
            // Texel centres lie at half positions, so the shift by 0.5 makes the floor pick the
            // left and upper neighbour. For u = 10.75, fu is 10.25, the texels are 10 and 11, and
            // the weight a is 64.
            const float fu = su - 0.5f, fv = sv - 0.5f;
            const float lu = std::floor(fu), lv = std::floor(fv);
            // Just below an integer, fu - lu can round up to 1.0; the limit keeps the weight in 0
            // to 255.
            const std::int32_t a = std::min(std::int32_t((fu - lu) * 256.0f), 255);
            const std::int32_t b = std::min(std::int32_t((fv - lv) * 256.0f), 255);
            const std::int32_t ul = std::int32_t(lu), vl = std::int32_t(lv);
            const auto t00 = fetch(ul, vl), t10 = fetch(ul + 1, vl), t01 = fetch(ul, vl + 1),
                       t11 = fetch(ul + 1, vl + 1);
            for (int i = 0; i < 4; ++i) {
                // Weights add up to 256, so the shift by 8 restores the scale: 100 and 200 with a
                // = 64 give (19200 + 12800) >> 8 = 125. Each of the two stages rounds down, so the
                // order of stages can affect the last bit.
                const std::int32_t top = (t00[i] * (256 - a) + t10[i] * a) >> 8;
                const std::int32_t bottom = (t01[i] * (256 - a) + t11[i] * a) >> 8;
                t[i] = (top * (256 - b) + bottom * b) >> 8;
            }
        }
        const bool tcc = field(r.tex0, 34, 1);
        const std::uint32_t tfx = field(r.tex0, 35, 2);
        const std::int32_t af = colour[3];
        for (int i = 0; i < 3; ++i) {
            if (tfx == 0)
                c[i] = clamp_channel((t[i] * colour[i]) >> 7);
            else if (tfx == 1)
                c[i] = t[i];
            else
                c[i] = clamp_channel(af + ((t[i] * colour[i]) >> 7));
        }
        if (!tcc)
            c[3] = af;
        else if (tfx == 0)
            c[3] = clamp_channel((t[3] * af) >> 7);
        else if (tfx == 1)
            c[3] = t[3];
        else
            c[3] = clamp_channel(af + t[3]);
    } else {
        for (int i = 0; i < 4; ++i)
            c[i] = clamp_channel(colour[i]);
    }

    // Alpha test.
    bool write_depth = zte && !zmsk;
    std::uint32_t protect = 0;
    // A failed test need not drop the pixel: afail 0 discards it, 1 writes colour without depth, 2
    // writes depth without colour, and 3 writes colour without depth while protecting alpha.
    if (ate && !alpha_test(atst, c[3], std::int32_t(aref))) {
        if (afail == 0)
            return false;
        if (afail == 2) {
            if (write_depth)
                set_pixel(zpsm, zbp * 32, fbw, x, y, depth);
            return true;
        }
        write_depth = false;
        if (afail == 3)
            protect = frame16 ? 0x8000 : 0xFF000000;
    }

    // Blending.
    if (abe && (!field(r.pabe, 0, 1) || (c[3] & 0x80))) {
        std::int32_t d[4];
        if (frame16) {
            d[0] = (dest & 0x1F) << 3;
            d[1] = (dest >> 2) & 0xF8;
            d[2] = (dest >> 7) & 0xF8;
            // The single alpha bit becomes 0x80 or 0, so as a blend factor it means one or
            // nothing.
            d[3] = (dest >> 8) & 0x80;
        } else {
            for (int i = 0; i < 4; ++i)
                d[i] = (dest >> (8 * i)) & 0xFF;
        }
        auto colour_of = [&](std::uint32_t sel, int i) { return sel == 0 ? c[i] : sel == 1 ? d[i] : 0; };
        const std::uint32_t sa = field(r.alpha, 0, 2), sb = field(r.alpha, 2, 2), sc = field(r.alpha, 4, 2),
                            sd = field(r.alpha, 6, 2);
        const std::int32_t factor = sc == 0 ? c[3] : sc == 1 ? d[3] : std::int32_t(field(r.alpha, 32, 8));
        std::int32_t out[3];
        for (int i = 0; i < 3; ++i)
            out[i] =
                clamp_channel((((colour_of(sa, i) - colour_of(sb, i)) * factor) >> 7) + colour_of(sd, i));
        for (int i = 0; i < 3; ++i)
            c[i] = out[i];
        // Blending onto an address already marked carries the mark forward, since the old colour
        // may have been part of the sum.
        approximate =
            approximate ||
            (approximates && (approximates(r.alpha, factor) || approximated.contains(frame_address)));
    }
    if (approximate)
        approximated.insert(frame_address);
    else
        approximated.erase(frame_address);
    // Comes after the alpha test and blending, so the forced bit affects only the stored alpha and
    // not those decisions.
    if (field(r.fba, 0, 1))
        c[3] |= 0x80;

    // Pack and write.
    std::uint32_t packed;
    if (frame16)
        packed = std::uint32_t(((c[3] & 0x80) << 8) | ((c[2] >> 3) << 10) | ((c[1] >> 3) << 5) | (c[0] >> 3));
    else
        packed = std::uint32_t(clamp_channel(c[0])) | std::uint32_t(clamp_channel(c[1])) << 8 |
                 std::uint32_t(clamp_channel(c[2])) << 16 | std::uint32_t(clamp_channel(c[3])) << 24;
    // Set bits in keep are taken from the old memory value and clear bits from the new pixel: with
    // a 32-bit frame, fbmsk = 0xFF000000 leaves the stored alpha as it was.
    const std::uint32_t keep = fbmsk | protect;
    if (frame_words) {
        std::uint32_t old;
        std::memcpy(&old, &memory[frame_address], 4);
        std::uint32_t word = (old & keep) | (packed & ~keep);
        if (transfer_bits(fpsm) == 24)
            word = (old & 0xFF000000) | (word & 0xFFFFFF);
        std::memcpy(&memory[frame_address], &word, 4);
    } else {
        const std::uint32_t old = memory[frame_address] | memory[frame_address + 1] << 8;
        const std::uint32_t half = (old & keep) | (packed & ~keep);
        memory[frame_address] = std::uint8_t(half);
        memory[frame_address + 1] = std::uint8_t(half >> 8);
    }
    // Depth goes in last, so where the frame and depth buffers overlap, the depth value is the one
    // that remains.
    if (write_depth)
        set_pixel(zpsm, zbp * 32, fbw, x, y, depth);
    return true;
}

} // namespace gs_reference
