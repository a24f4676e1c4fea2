#include "native/gs/tests/reference_gs.h"

#include <algorithm>
#include <cstring>

namespace gs_reference {

namespace {

// Blocks of a page, as the page shows them, row by row.
const std::uint8_t ct32_blocks[4][8] = {{0, 1, 4, 5, 16, 17, 20, 21},
                                        {2, 3, 6, 7, 18, 19, 22, 23},
                                        {8, 9, 12, 13, 24, 25, 28, 29},
                                        {10, 11, 14, 15, 26, 27, 30, 31}};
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
const std::uint8_t halves_16[2][16] = {{0, 2, 8, 10, 16, 18, 24, 26, 1, 3, 9, 11, 17, 19, 25, 27},
                                       {4, 6, 12, 14, 20, 22, 28, 30, 5, 7, 13, 15, 21, 23, 29, 31}};
const std::uint8_t words_8_4[4][8] = {{0, 1, 4, 5, 8, 9, 12, 13},
                                      {2, 3, 6, 7, 10, 11, 14, 15},
                                      {8, 9, 12, 13, 0, 1, 4, 5},
                                      {10, 11, 14, 15, 2, 3, 6, 7}};

enum class Shape { c32, c16, c8, c4 };

struct Format {
    Shape shape;
    std::uint32_t page_width, page_height;
    const std::uint8_t* blocks; // rows of blocks_per_row
    std::uint32_t blocks_per_row;
};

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

ReferenceGs::ReferenceGs() : memory(0x400000, 0) {}

std::uint32_t ReferenceGs::address(std::uint32_t psm, std::uint32_t base_block, std::uint32_t buffer_width,
                                   std::uint32_t x, std::uint32_t y) {
    const Format f = format_of(psm);
    std::uint32_t pages_across = buffer_width * 64 / f.page_width;
    if (pages_across == 0)
        pages_across = 1;
    const std::uint32_t page = (y / f.page_height) * pages_across + x / f.page_width;
    const std::uint32_t px = x % f.page_width, py = y % f.page_height;
    const std::uint32_t page_start = base_block * 256 + page * 8192;
    switch (f.shape) {
    case Shape::c32: {
        // Blocks of 8 x 8 pixels, four columns of 8 x 2.
        const std::uint32_t block = f.blocks[(py / 8) * f.blocks_per_row + px / 8];
        const std::uint32_t column = (py % 8) / 2;
        const std::uint32_t word = words_32[py % 2][px % 8];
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
        return ((page_start + block * 256 + column * 64 + word * 4) * 2 + nibble) % 0x800000;
    }
    }
    return 0;
}

std::uint32_t ReferenceGs::pixel(std::uint32_t psm, std::uint32_t base_block, std::uint32_t buffer_width,
                                 std::uint32_t x, std::uint32_t y) const {
    std::uint32_t shift = 0, bits = 0;
    if (in_word(psm, shift, bits)) {
        const std::uint32_t a = address(0x00, base_block, buffer_width, x, y);
        std::uint32_t word;
        std::memcpy(&word, &memory[a], 4);
        return (word >> shift) & ((1u << bits) - 1);
    }
    const std::uint32_t a = address(psm, base_block, buffer_width, x, y);
    switch (format_of(psm).shape) {
    case Shape::c32: {
        std::uint32_t word;
        std::memcpy(&word, &memory[a], 4);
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

void ReferenceGs::set_pixel(std::uint32_t psm, std::uint32_t base_block, std::uint32_t buffer_width,
                            std::uint32_t x, std::uint32_t y, std::uint32_t value) {
    std::uint32_t shift = 0, bits = 0;
    if (in_word(psm, shift, bits)) {
        const std::uint32_t a = address(0x00, base_block, buffer_width, x, y);
        std::uint32_t word;
        std::memcpy(&word, &memory[a], 4);
        const std::uint32_t field = ((1u << bits) - 1) << shift;
        word = (word & ~field) | ((value << shift) & field);
        std::memcpy(&memory[a], &word, 4);
        return;
    }
    const std::uint32_t a = address(psm, base_block, buffer_width, x, y);
    switch (format_of(psm).shape) {
    case Shape::c32:
        if (transfer_bits(psm) == 24) {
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

void ReferenceGs::upload(std::uint64_t bitbltbuf, std::uint64_t trxpos, std::uint64_t trxreg,
                         const std::vector<std::uint8_t>& data) {
    const std::uint32_t dbp = (bitbltbuf >> 32) & 0x3FFF, dbw = (bitbltbuf >> 48) & 0x3F;
    const std::uint32_t dpsm = (bitbltbuf >> 56) & 0x3F;
    const std::uint32_t dsax = (trxpos >> 32) & 0x7FF, dsay = (trxpos >> 48) & 0x7FF;
    const std::uint32_t rrw = trxreg & 0xFFF, rrh = (trxreg >> 32) & 0xFFF;
    const std::uint32_t bits = transfer_bits(dpsm);
    const std::uint64_t available = std::uint64_t(data.size()) * 8 / bits;
    const std::uint64_t count = std::min<std::uint64_t>(available, std::uint64_t(rrw) * rrh);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint32_t value = 0;
        if (bits == 4) {
            const std::uint8_t byte = data[i / 2];
            value = (i % 2) ? byte >> 4 : byte & 0xF;
        } else {
            for (std::uint32_t b = 0; b < bits / 8; ++b)
                value |= std::uint32_t(data[i * (bits / 8) + b]) << (8 * b);
        }
        set_pixel(dpsm, dbp, dbw, dsax + std::uint32_t(i % rrw), dsay + std::uint32_t(i / rrw), value);
    }
}

std::vector<std::uint8_t> ReferenceGs::read_back(std::uint64_t bitbltbuf, std::uint64_t trxpos,
                                                 std::uint64_t trxreg) const {
    const std::uint32_t sbp = bitbltbuf & 0x3FFF, sbw = (bitbltbuf >> 16) & 0x3F;
    const std::uint32_t spsm = (bitbltbuf >> 24) & 0x3F;
    const std::uint32_t ssax = trxpos & 0x7FF, ssay = (trxpos >> 16) & 0x7FF;
    const std::uint32_t rrw = trxreg & 0xFFF, rrh = (trxreg >> 32) & 0xFFF;
    const std::uint64_t count = std::uint64_t(rrw) * rrh;
    if (count == 0 || count > 0x100000)
        return {};
    const std::uint32_t bits = transfer_bits(spsm);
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
