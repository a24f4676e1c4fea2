/*
 * Decodes the VIF1 stream into register changes, microprogram loads and starts, GIF transfers and
 * unpacks into VU1 data memory. vif1_process puts a command kept from the last transfer in front
 * of the new bytes; decode looks each code up in command_table and runs it once its data is all
 * there, or keeps it in pending. The commands share vif1_registers: some set how later unpacks
 * write and how long they are, and each microprogram start swaps the double buffer, so codes must
 * run strictly in stream order.
 */
#include "native/hw/vif1.h"

#include "native/base/log.h"
#include "native/hw/gif.h"
#include "native/hw/intc.h"
#include "native/hw/vu1.h"
#include "native/hw/vu_memory.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace qor {

Vif1Stats vif1_stats;
std::uint32_t vif1_mark = 0;
Vif1Registers vif1_registers;

namespace {

constexpr std::size_t code_bytes = 4;
constexpr std::size_t quadword = 16;
constexpr std::uint32_t address_mask_10 = 0x3FF;
// Used less 1 as a wrapping mask for destination rows, so it must be a power of two.
constexpr std::uint32_t data_quadwords = vu1_memory_size / quadword;
constexpr std::uint32_t unknown_code_lines = 20;

// A command whose data had not all arrived, from its code word on.
std::vector<std::uint8_t> pending;
std::uint32_t unknown_codes_logged = 0;
// While false, every unpack goes through the general functions.
bool fast_path_allowed = true;

// A VIF code: CMD in bits 24-30, IRQ bit 31, NUM bits 16-23, IMMEDIATE bits 0-15. Passed as its word.
struct VifCode {
    std::uint32_t word;
    std::uint32_t cmd() const { return (word >> 24) & 0x7F; }
    bool irq() const { return (word >> 31) != 0; }
    std::uint32_t num() const { return (word >> 16) & 0xFF; }
    std::uint32_t immediate() const { return word & 0xFFFF; }
};

// A word of the stream; words past its end read as 0.
std::uint32_t word_at(std::span<const std::uint8_t> stream, std::size_t at) {
    std::uint32_t word = 0;
    if (at < stream.size())
        std::memcpy(&word, stream.data() + at, std::min<std::size_t>(4, stream.size() - at));
    return word;
}

// NUM has eight bits, so 0 stands for 256.
std::uint32_t count_or_256(std::uint32_t num) {
    return num == 0 ? 256 : num;
}

// The same rule for sixteen bits: a DIRECT with immediate 0 carries 65536 quadwords.
std::uint32_t direct_quadwords(std::uint32_t immediate) {
    return immediate == 0 ? 65536 : immediate;
}

// ---- the commands: their lengths (code included) and their effects; at is the code's position ----

using Length = std::size_t (*)(VifCode code);
using Execute = void (*)(VifCode code, std::span<const std::uint8_t> stream, std::size_t at);

// NUM counts 8-byte instructions, so NUM 2 makes 20 bytes with the code.
std::size_t mpg_length(VifCode c) {
    return std::size_t{count_or_256(c.num())} * 8 + code_bytes;
}
std::size_t direct_length(VifCode c) {
    return std::size_t{direct_quadwords(c.immediate())} * quadword + code_bytes;
}
// Depends on the cycle register as it stands now, so an earlier STCYCL must have run before the
// length is asked for.
std::size_t unpack_length(VifCode c) {
    return vif1_unpack_data_bytes(c.cmd(), c.num()) + code_bytes;
}

void stcycl(VifCode c, std::span<const std::uint8_t>, std::size_t) {
    vif1_registers.cycle = c.immediate();
}
// Also puts the double buffer back to its first half, so the next unpack relative to TOPS starts
// at BASE.
void offset(VifCode c, std::span<const std::uint8_t>, std::size_t) {
    Vif1Registers& r = vif1_registers;
    r.offset = c.immediate() & address_mask_10;
    r.dbf = 0;
    r.tops = r.base;
}
// TOPS does not move here; the new base counts from the next OFFSET or microprogram start that
// picks it.
void base(VifCode c, std::span<const std::uint8_t>, std::size_t) {
    vif1_registers.base = c.immediate() & address_mask_10;
}
void itop(VifCode c, std::span<const std::uint8_t>, std::size_t) {
    vif1_registers.itops = c.immediate() & address_mask_10;
}
void stmod(VifCode c, std::span<const std::uint8_t>, std::size_t) {
    vif1_registers.mode = c.immediate() & 3;
}
void mark(VifCode c, std::span<const std::uint8_t>, std::size_t) {
    vif1_mark = c.immediate();
}

// The double buffer: each start hands the microprogram the half the last unpacks filled and turns
// the unpacks to the other half.
void start_microprogram() {
    Vif1Registers& r = vif1_registers;
    ++vif1_stats.microprogram_starts;
    r.itop = r.itops;
    // TOP must take TOPS before TOPS is turned. With base 0x10 and offset 0x100, after OFFSET the
    // first start gives top 0x10 and tops 0x110, the second top 0x110 and tops 0x10.
    r.top = r.tops;
    r.tops = r.dbf ? r.base : r.base + r.offset;
    r.dbf ^= 1;
}
void mscal(VifCode c, std::span<const std::uint8_t>, std::size_t) {
    start_microprogram();
    vu1_run(c.immediate() * 8);
}
// Goes on from the program counter VU1 holds, but swaps the buffers like MSCAL.
void mscnt(VifCode, std::span<const std::uint8_t>, std::size_t) {
    start_microprogram();
    vu1_run(vu1_state.pc);
}

void stmask(VifCode, std::span<const std::uint8_t> stream, std::size_t at) {
    vif1_registers.mask = word_at(stream, at + code_bytes);
}
void strow(VifCode, std::span<const std::uint8_t> stream, std::size_t at) {
    // The words lie 4, 8, 12 and 16 bytes past the code's start, which makes the 20 bytes in the
    // table.
    for (std::size_t i = 0; i < 4; ++i)
        vif1_registers.row[i] = word_at(stream, at + code_bytes * (i + 1));
}
void stcol(VifCode, std::span<const std::uint8_t> stream, std::size_t at) {
    for (std::size_t i = 0; i < 4; ++i)
        vif1_registers.col[i] = word_at(stream, at + code_bytes * (i + 1));
}

void mpg(VifCode c, std::span<const std::uint8_t> stream, std::size_t at) {
    const std::size_t bytes = std::size_t{count_or_256(c.num())} * 8;
    const std::size_t first = std::size_t{c.immediate()} * 8;
    for (std::size_t i = 0; i < bytes; i += 4) {
        const std::uint32_t word = word_at(stream, at + code_bytes + i);
        // Each word's address wraps by itself, so a load that passes the end of micro memory goes
        // on at its start.
        std::memcpy(vu1_micro + ((first + i) & (vu1_memory_size - 1)), &word, 4);
    }
    // Called after the last word, so whatever it refreshes sees the whole new program.
    vu1_micro_memory_changed();
}

// The data need not hold a whole GIF packet: the path keeps its place, and the next DIRECT can go
// on with it.
void direct(VifCode c, std::span<const std::uint8_t> stream, std::size_t at) {
    const std::size_t from = std::min(stream.size(), at + code_bytes);
    const std::size_t bytes =
        std::min(stream.size() - from, std::size_t{direct_quadwords(c.immediate())} * quadword);
    gif_process(gif_path_vu1, stream.data() + from, bytes);
}

void unpack(VifCode c, std::span<const std::uint8_t> stream, std::size_t at) {
    std::size_t position = at + code_bytes;
    vif1_unpack(c.cmd(), c.num(), c.immediate(), stream, position);
}

// An entry with bytes 0 must have a length function, since decode calls it without a test.
struct Command {
    std::uint32_t cmd;
    std::uint32_t bytes; // the length of a command of one size, else 0 and the length function's
    Length length;
    Execute execute; // null: no effect
};

constexpr Command commands[] = {
    {0x00, 4, nullptr, nullptr},      // NOP
    {0x01, 4, nullptr, stcycl},       // STCYCL
    {0x02, 4, nullptr, offset},       // OFFSET
    {0x03, 4, nullptr, base},         // BASE
    {0x04, 4, nullptr, itop},         // ITOP
    {0x05, 4, nullptr, stmod},        // STMOD
    {0x06, 4, nullptr, nullptr},      // MSKPATH3
    {0x07, 4, nullptr, mark},         // MARK
    {0x10, 4, nullptr, nullptr},      // FLUSHE: every microprogram has already run to its end
    {0x11, 4, nullptr, nullptr},      // FLUSH
    {0x13, 4, nullptr, nullptr},      // FLUSHA
    {0x14, 4, nullptr, mscal},        // MSCAL
    {0x15, 4, nullptr, mscal},        // MSCALF
    {0x17, 4, nullptr, mscnt},        // MSCNT
    {0x20, 8, nullptr, stmask},       // STMASK
    {0x30, 20, nullptr, strow},       // STROW
    {0x31, 20, nullptr, stcol},       // STCOL
    {0x4A, 0, mpg_length, mpg},       // MPG
    {0x50, 0, direct_length, direct}, // DIRECT
    {0x51, 0, direct_length, direct}, // DIRECTHL
};
constexpr std::uint32_t mark_cmd = 0x07;
constexpr std::uint32_t first_unpack_cmd = 0x60;
constexpr std::uint32_t cmd_count = 0x80;
constexpr Command unpack_command = {first_unpack_cmd, 0, unpack_length, unpack};

// Commands that are in neither group stay null, which decode takes as unknown. The 32 codes from
// 0x60 share one entry, and unpack reads the format from the code itself.
constexpr std::array<const Command*, cmd_count> command_table = [] {
    std::array<const Command*, cmd_count> table{};
    for (const Command& c : commands)
        table[c.cmd] = &c;
    for (std::uint32_t cmd = first_unpack_cmd; cmd < cmd_count; ++cmd)
        table[cmd] = &unpack_command;
    return table;
}();

void decode(std::span<const std::uint8_t> stream) {
    std::size_t at = 0;
    // A command longer than what is left returns below, so at never passes the size and the
    // subtraction cannot wrap.
    while (stream.size() - at >= code_bytes) {
        std::uint32_t word;
        std::memcpy(&word, stream.data() + at, code_bytes);
        const VifCode code{word};
        const Command* command = command_table[code.cmd()];
        // An unknown code counts as one word, so decoding goes on at the next word.
        const std::size_t length = !command         ? code_bytes
                                   : command->bytes ? command->bytes
                                                    : command->length(code);
        // Checked before anything is counted or run. The kept command is decoded again from its
        // code word when more data comes, so it takes effect and is counted once.
        if (length > stream.size() - at) {
            pending.assign(stream.begin() + static_cast<std::ptrdiff_t>(at), stream.end());
            return;
        }
        ++vif1_stats.codes;
        // Raising only marks the cause, so the command itself still takes effect before a handler
        // runs. MARK is left out.
        if (code.irq() && code.cmd() != mark_cmd) [[unlikely]] {
            ++vif1_stats.interrupts;
            intc_raise(cause_vif1, IntcHandlers::wait);
        }
        if (!command) [[unlikely]] {
            if (unknown_codes_logged < unknown_code_lines) {
                ++unknown_codes_logged;
                log_line("hw: VIF1 stream: unknown code %08X at byte %zu of %zu", word, at, stream.size());
            }
        } else if (command->execute) {
            command->execute(code, stream, at);
        }
        at += length;
    }
}

// ---- UNPACK ----

struct UnpackFormat {
    std::uint32_t vn;   // elements a vector - 1
    std::uint32_t vl;   // element width 32 >> vl
    std::uint32_t bits; // bits a vector in the stream
};

// Command 0x65 gives vn 1 and vl 1, two 16-bit elements or 32 bits a vector; 0x6C gives four
// 32-bit elements, 128 bits.
UnpackFormat format_of(std::uint32_t command) {
    const std::uint32_t vn = (command >> 2) & 3;
    const std::uint32_t vl = command & 3;
    const bool v4_5 = vn == 3 && vl == 3;
    return {vn, vl, v4_5 ? 16 : (32u >> vl) * (vn + 1)};
}

struct Cycle {
    std::uint32_t cl;
    std::uint32_t wl;
};

Cycle cycle() {
    return {vif1_registers.cycle & 0xFF, (vif1_registers.cycle >> 8) & 0xFF};
}

// When WL exceeds CL, only the first CL rows of each block of WL take data. With CL 1, WL 4 and n
// 10 that is 2 for the whole blocks and 1 for the rest, so 3. In the other cases each row takes a
// vector, also with WL 0, which never reaches the division.
std::uint32_t vectors_read(Cycle c, std::uint32_t n) {
    if (c.wl > c.cl)
        return c.cl * (n / c.wl) + std::min(c.cl, n % c.wl);
    return n;
}

// Rounds up to whole words: three vectors of 24 bits are 72 bits and take 12 bytes.
std::size_t data_bytes(std::uint32_t vectors, std::uint32_t bits) {
    return (std::size_t{vectors} * bits + 31) / 32 * 4;
}

// Element j of vector k, of width 32 >> vl bits, sign-extended unless usn.
template <std::uint32_t vn, std::uint32_t vl, bool usn>
std::uint32_t element(const std::uint8_t* data, std::uint32_t k, std::uint32_t j) {
    constexpr std::uint32_t width = 32u >> vl;
    // For three 8-bit elements, element 1 of vector 2 starts at bit 2 x 24 + 8 = 56, byte 7.
    const std::size_t bit = std::size_t{k} * (width * (vn + 1)) + j * width;
    if constexpr (width == 32) {
        std::uint32_t w;
        std::memcpy(&w, data + bit / 8, 4);
        return w;
    } else if constexpr (width == 16) {
        std::uint16_t h;
        std::memcpy(&h, data + bit / 8, 2);
        return usn ? h : static_cast<std::uint32_t>(static_cast<std::int16_t>(h));
    } else if constexpr (width == 8) {
        return usn ? data[bit / 8] : static_cast<std::uint32_t>(static_cast<std::int8_t>(data[bit / 8]));
    } else {
        // The lower nibble of a byte comes first. Signed, 7 stays 7 and 8 becomes 0xFFFFFFF8.
        const std::uint32_t nibble = (data[bit / 8] >> (bit % 8)) & 0xF;
        return usn || nibble < 8 ? nibble : nibble | 0xFFFFFFF0u;
    }
}

// The four values of vector k of a format, from data that holds all of it.
template <std::uint32_t vn, std::uint32_t vl, bool usn>
void read_vector(const std::uint8_t* data, std::uint32_t k, std::uint32_t (&out)[4]) {
    if constexpr (vn == 3 && vl == 3) {
        std::uint16_t h;
        std::memcpy(&h, data + 2 * std::size_t{k}, 2);
        // Each 5-bit field moves to the top of a byte and bit 15 becomes 0x80, so 0x8001 gives 8,
        // 0, 0, 0x80. The sign option plays no part.
        out[0] = (h & 0x1Fu) << 3;
        out[1] = (h >> 2) & 0xF8u;
        out[2] = (h >> 7) & 0xF8u;
        out[3] = (h >> 8) & 0x80u;
    } else if constexpr (vn == 0) {
        // A single element fills all four fields.
        out[0] = out[1] = out[2] = out[3] = element<vn, vl, usn>(data, k, 0);
    } else {
        // Written out, so the vector stays in registers.
        out[0] = element<vn, vl, usn>(data, k, 0);
        out[1] = element<vn, vl, usn>(data, k, 1);
        out[2] = vn >= 2 ? element<vn, vl, usn>(data, k, 2) : 0;
        out[3] = vn == 3 ? element<vn, vl, usn>(data, k, 3) : 0;
    }
}

struct UnpackJob {
    const std::uint8_t* data; // holds every vector read
    std::uint32_t n;
    std::uint32_t start; // first destination quadword
    Cycle cycle;
};

// The mask bits of the first rows (up to 4, 8 bits a row) are all 0.
bool rows_unmasked(std::uint32_t rows) {
    // Rows after the fourth use the fourth row's mask bits, so four rows cover the register. Two
    // rows test the low 16 bits; four need their own case because a 32-bit value cannot be shifted
    // by 32.
    rows = std::min(rows, 4u);
    const std::uint32_t used = rows == 4 ? 0xFFFFFFFFu : (1u << (8 * rows)) - 1;
    return (vif1_registers.mask & used) == 0;
}

// The mask bits of the rows the unpack uses are all 0, and the mode adds nothing.
bool plain_writes(std::uint32_t wl1, std::uint32_t mode) {
    // Mode 3 counts as plain because write_masked adds only in modes 1 and 2.
    return rows_unmasked(wl1) && (mode == 0 || mode == 3);
}

void write_masked(std::uint8_t* to, const std::uint32_t (&v)[4], std::uint32_t r, std::uint32_t mode) {
    Vif1Registers& regs = vif1_registers;
    for (std::uint32_t f = 0; f < 4; ++f) {
        std::uint32_t value;
        // Two bits a field, eight a row: row 1, field 2 uses bits 12 and 13. 0 takes the data, 1
        // the ROW register of the field, 2 the COL register of the row, and 3 leaves memory as it
        // is.
        switch ((regs.mask >> (8 * r + 2 * f)) & 3) {
        case 0:
            value = v[f];
            if (mode == 1 || mode == 2)
                value += regs.row[f];
            // Mode 2 keeps a running sum: with row 10, the values 1 and 2 are written as 11 and
            // 13. The sum stays in the register for later unpacks.
            if (mode == 2)
                regs.row[f] = value;
            break;
        case 1:
            value = regs.row[f];
            break;
        case 2:
            value = regs.col[r];
            break;
        default:
            continue;
        }
        std::memcpy(to + 4 * f, &value, 4);
    }
}

// Plain writes keep the vector in registers; a vector that went through memory word by word stalls the
// quadword store that follows.
template <std::uint32_t vn, std::uint32_t vl, bool usn, bool plain> void unpack_rows(const UnpackJob& job) {
    const auto [cl, wl] = job.cycle;
    // WL 0 is handled as blocks of one row, so that pos reaches the end of a block.
    const std::uint32_t wl1 = wl == 0 ? 1 : wl;
    const std::uint32_t mode = vif1_registers.mode;
    if (plain && cl == wl) {
        // Every vector read, to its row in order: the loop of nearly every unpack.
        for (std::uint32_t i = 0; i < job.n; ++i) {
            std::uint32_t v[4];
            read_vector<vn, vl, usn>(job.data, i, v);
            std::memcpy(vu1_data + ((job.start + i) & (data_quadwords - 1)) * quadword, v, quadword);
        }
        return;
    }
    std::uint32_t k = 0;   // vectors read so far
    std::uint32_t pos = 0; // i mod WL'
    std::uint32_t block_row = 0;
    for (std::uint32_t i = 0; i < job.n; ++i) {
        std::uint32_t row = i;
        bool read = true;
        // CL 4 with WL 2 writes rows 0, 1, 4, 5 and skips the rest. With CL 1 and WL 4 the rows
        // follow each other, but only the first of each four reads a vector.
        if (cl > wl)
            row = block_row + pos;
        else if (wl > cl)
            read = pos < cl;
        // A row that reads nothing starts from zeros, and k stays put, so the next reading row
        // gets the next vector in the stream.
        std::uint32_t v[4] = {};
        if (read)
            read_vector<vn, vl, usn>(job.data, k++, v);
        std::uint8_t* to = vu1_data + ((job.start + row) & (data_quadwords - 1)) * quadword;
        if constexpr (plain)
            std::memcpy(to, v, quadword);
        else
            write_masked(to, v, std::min(pos, 3u), mode);
        if (++pos == wl1) {
            pos = 0;
            block_row += cl;
        }
    }
}

template <std::uint32_t vn, std::uint32_t vl, bool usn> void unpack_general(const UnpackJob& job) {
    const std::uint32_t wl = job.cycle.wl;
    // Decided once for the whole unpack: the mask and mode do not change during it.
    if (plain_writes(wl == 0 ? 1 : wl, vif1_registers.mode))
        unpack_rows<vn, vl, usn, true>(job);
    else
        unpack_rows<vn, vl, usn, false>(job);
}

using UnpackFn = void (*)(const UnpackJob& job);

// Entry 0 sign-extends and entry 1 does not, matching the USN bit used as index. Format 13 is vn
// 3, vl 1.
template <std::uint32_t format> constexpr std::array<UnpackFn, 2> unpackers_of() {
    constexpr std::uint32_t vn = format >> 2;
    constexpr std::uint32_t vl = format & 3;
    return {unpack_general<vn, vl, false>, unpack_general<vn, vl, true>};
}

// By vn x 4 + vl, then USN.
constexpr std::array<std::array<UnpackFn, 2>, 16> unpackers = [] {
    return [&]<std::size_t... f>(std::index_sequence<f...>) {
        return std::array<std::array<UnpackFn, 2>, 16>{unpackers_of<f>()...};
    }
    (std::make_index_sequence<16>{});
}();

// Straight quadwords: V4-32, nothing masked or added, every row written in order.
bool takes_fast_path(std::uint32_t command, std::uint32_t n, Cycle c, std::size_t available) {
    // With WL 0 only CL 0 or 1 writes rows in order; a larger CL skips rows.
    const bool in_order = c.cl == c.wl || (c.wl == 0 && c.cl <= 1);
    // Each row reads one vector here, so n quadwords is also the exact data length. The stream
    // must hold them all, because the copy reads it directly without padding.
    return (command & 0xF) == 0xC && vif1_registers.mode == 0 && in_order &&
           available >= std::size_t{n} * quadword && rows_unmasked(n);
}

// If only 2 of 5 quadwords fit before the end of data memory, 2 go there and the other 3 to its
// start.
void copy_quadwords(const std::uint8_t* from, std::uint32_t start, std::uint32_t n) {
    const std::uint32_t first = start & (data_quadwords - 1);
    const std::uint32_t before_end = std::min(n, data_quadwords - first);
    std::memcpy(vu1_data + first * quadword, from, std::size_t{before_end} * quadword);
    for (std::uint32_t i = before_end; i < n; i += data_quadwords) {
        const std::uint32_t run = std::min(n - i, data_quadwords);
        std::memcpy(vu1_data, from + std::size_t{i} * quadword, std::size_t{run} * quadword);
    }
}

} // namespace

std::size_t vif1_unpack_data_bytes(std::uint32_t command, std::uint32_t num) {
    return data_bytes(vectors_read(cycle(), count_or_256(num)), format_of(command).bits);
}

void vif1_unpack(std::uint32_t command, std::uint32_t num, std::uint32_t immediate,
                 std::span<const std::uint8_t> stream, std::size_t& position) {
    const std::uint32_t n = count_or_256(num);
    const bool usn = (immediate >> 14) & 1;
    const bool flg = (immediate >> 15) & 1;
    // FLG makes the address relative to TOPS. The sum may pass the end of data memory; the writers
    // wrap it.
    const std::uint32_t start = (immediate & address_mask_10) + (flg ? vif1_registers.tops : 0);
    const Cycle c = cycle();
    const std::size_t from = std::min(position, stream.size());
    const std::size_t available = stream.size() - from;
    const std::size_t bytes = data_bytes(vectors_read(c, n), format_of(command).bits);
    if (fast_path_allowed && takes_fast_path(command, n, c, available)) {
        copy_quadwords(stream.data() + from, start, n);
        position += std::size_t{n} * quadword;
        return;
    }
    // Data the stream does not hold whole is read from a copy, zero past the stream's end.
    std::uint8_t padded[256 * quadword];
    const std::uint8_t* data = stream.data() + from;
    // At most 256 vectors of 16 bytes are read, so the buffer is large enough for every format.
    if (available < bytes) {
        std::memset(padded, 0, bytes);
        std::memcpy(padded, data, available);
        data = padded;
    }
    unpackers[command & 0xF][usn]({data, n, start, c});
    // Moves by the full data length even when part of it was padding, so the position may end past
    // the stream.
    position += bytes;
}

void vif1_process(std::span<const std::uint8_t> transfer) {
    // With nothing kept, the transfer is decoded in place without a copy.
    if (pending.empty()) {
        decode(transfer);
        return;
    }
    // Emptied before decoding, because decode may fill pending again from this very stream; the
    // bytes must therefore live in a separate vector.
    std::vector<std::uint8_t> stream = std::exchange(pending, {});
    stream.insert(stream.end(), transfer.begin(), transfer.end());
    ++vif1_stats.continued;
    decode(stream);
}

std::size_t vif1_pending_bytes() {
    return pending.size();
}

namespace testing {
// VU1's memory and the GIF's paths keep their contents; the GIF has its own reset.
void reset_vif1() {
    vif1_registers = {};
    vif1_stats = {};
    vif1_mark = 0;
    pending.clear();
    unknown_codes_logged = 0;
    fast_path_allowed = true;
}

void use_unpack_fast_path(bool on) {
    fast_path_allowed = on;
}
} // namespace testing

} // namespace qor
