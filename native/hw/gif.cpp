/*
 * Turns GIF packets into GS register writes and image data. gif_process cuts a transfer into
 * quadwords, and parse_quadword takes each as image data, a tag or register data, as the path's
 * GifPathState says; vu1_xgkick feeds the same parser from VU1 data memory. The state outlives the
 * call, so a packet may break off after one quadword and go on in the next transfer. Register
 * writes go through gs_write_reg, which also keeps the counters, while image data and the S, T, Q
 * triple go to the GS directly.
 */
#include "native/hw/gif.h"

#include "common/abi/context_layout.h"
#include "native/base/log.h"
#include "native/gs/gs.h"
#include "native/hw/vu_memory.h"

#include <cstring>

namespace qor {

GifStats gif_stats;
GsRegisterWrites gs_register_writes;
std::array<GifPathState, gif_path_count> gif_paths;

namespace {

constexpr std::size_t quadword = 16;
constexpr std::uint32_t tag_lines_per_path = 6;
constexpr std::uint32_t large_image_loops = 2000;
constexpr std::uint32_t large_image_lines = 12;

std::int32_t tag_lines[gif_path_count] = {};
std::int32_t large_image_tags = 0;

enum GsReg : std::uint32_t {
    prim = 0x00,
    rgbaq = 0x01,
    st = 0x02,
    uv = 0x03,
    xyzf2 = 0x04,
    xyz2 = 0x05,
    tex0_1 = 0x06,
    tex0_2 = 0x07,
    clamp_1 = 0x08,
    clamp_2 = 0x09,
    fog = 0x0A,
    xyzf3 = 0x0C,
    xyz3 = 0x0D,
};

struct Quadword {
    std::uint64_t lo;
    std::uint64_t hi;
    std::uint32_t w[4];
};

// Copied with memcpy, so the bytes need no alignment; lo, hi and w are views of the same 16 bytes.
Quadword quadword_at(const std::uint8_t* bytes) {
    Quadword q;
    std::memcpy(&q.lo, bytes, 8);
    std::memcpy(&q.hi, bytes + 8, 8);
    std::memcpy(q.w, bytes, 16);
    return q;
}

// The count must stay below 64, since a shift by the full width is undefined.
std::uint64_t bits(std::uint64_t value, unsigned first, unsigned count) {
    return (value >> first) & ((std::uint64_t{1} << count) - 1);
}

bool adc(const Quadword& q) {
    return bits(q.hi, 111 - 64, 1) != 0;
}

// Gathers X from bits 0-15, Y from 32-47, Z from 68-91 and F from 100-107 into one register value
// with X at 0, Y at 16, Z at 32 and F at 56. Taking 64 off a bit number gives its place in hi.
std::uint64_t packed_xyzf(const Quadword& q) {
    return bits(q.lo, 0, 16) | bits(q.lo, 32, 16) << 16 | bits(q.hi, 68 - 64, 24) << 32 |
           bits(q.hi, 100 - 64, 8) << 56;
}

std::uint64_t packed_xyz(const Quadword& q) {
    return bits(q.lo, 0, 16) | bits(q.lo, 32, 16) << 16 | bits(q.hi, 0, 32) << 32;
}

// One PACKED quadword by its register descriptor.
void write_packed(std::uint32_t d, const Quadword& q) {
    switch (d) {
    case 0:
        gs_write_reg(prim, q.lo & 0x7FF);
        break;
    case 1:
        gs_write_reg(rgbaq, (q.w[0] & 0xFF) | (q.w[1] & 0xFF) << 8 | (q.w[2] & 0xFF) << 16 |
                                std::uint64_t{q.w[3] & 0xFF} << 24);
        break;
    case 2:
        // The 64-bit register value has room for S and T only, so Q, the third word, goes with the
        // extra call.
        gs_write_reg(st, q.lo);
        gs::WriteStq(q.w[0], q.w[1], q.w[2]);
        break;
    case 3:
        gs_write_reg(uv, (q.w[0] & 0x3FFF) | (q.w[1] & 0x3FFF) << 16);
        break;
    case 4:
        gs_write_reg(adc(q) ? xyzf3 : xyzf2, packed_xyzf(q));
        break;
    case 5:
        gs_write_reg(adc(q) ? xyz3 : xyz2, packed_xyz(q));
        break;
    case 6:
    case 7:
        gs_write_reg(tex0_1 + (d - 6), q.lo);
        break;
    case 8:
    case 9:
        gs_write_reg(clamp_1 + (d - 8), q.lo);
        break;
    case 10:
        gs_write_reg(fog, bits(q.hi, 100 - 64, 8) << 56);
        break;
    case 12:
        gs_write_reg(xyzf3, packed_xyzf(q));
        break;
    case 13:
        gs_write_reg(xyz3, packed_xyz(q));
        break;
    case 14: // A+D
        gs_write_reg(static_cast<std::uint32_t>(q.hi & 0x7F), q.lo);
        break;
    default: // 11 and 15 write nothing
        break;
    }
}

// With regs 0x51, index 0 gives 1 and index 1 gives 5. The index stays below nreg, at most 16, so
// the shift never passes 60.
std::uint32_t descriptor(const GifPathState& s) {
    return static_cast<std::uint32_t>(s.regs >> (4 * s.index)) & 0xF;
}

// The next descriptor; after the last one a loop is done.
void advance(GifPathState& s) {
    if (++s.index == s.nreg) {
        s.index = 0;
        --s.loops_left;
    }
}

// The counters stop where they no longer change what is logged, so a long run never overflows them.
void log_tag(std::uint32_t path, const GifPathState& s, std::uint32_t nloop) {
    // The first six tags of each path are logged whatever they hold; after them only large image
    // tags are, and those share one budget of twelve over all paths.
    const bool large = s.flg >= 2 && nloop > large_image_loops;
    const bool first_tags = tag_lines[path] < static_cast<std::int32_t>(tag_lines_per_path);
    bool logged = first_tags;
    if (!first_tags && large && large_image_tags < static_cast<std::int32_t>(large_image_lines)) {
        ++large_image_tags;
        logged = true;
    }
    if (first_tags)
        ++tag_lines[path];
    if (logged)
        log_line("gif: path %d tag nloop=%u eop=%d flg=%u nreg=%u regs=%016llX", static_cast<int>(path + 1),
                 nloop, s.eop, s.flg, static_cast<unsigned>(s.nreg), static_cast<unsigned long long>(s.regs));
}

void read_tag(std::uint32_t path, GifPathState& s, const Quadword& q) {
    const auto nloop = static_cast<std::uint32_t>(bits(q.lo, 0, 15));
    const auto nreg = static_cast<std::int32_t>(bits(q.lo, 60, 4));
    s.eop = static_cast<std::uint8_t>(bits(q.lo, 15, 1));
    s.flg = static_cast<std::uint32_t>(bits(q.lo, 58, 2));
    // Four bits cannot hold 16, so 0 stands for it. This also keeps nreg from being 0, a value
    // advance would never meet.
    s.nreg = nreg == 0 ? 16 : nreg;
    s.regs = q.hi;
    s.index = 0;
    s.loops_left = static_cast<std::int32_t>(nloop);
    ++gif_stats.tags;
    log_tag(path, s, nloop);
    // Written while the tag is read, so the new PRIM is in force before the packet's first vertex.
    if (bits(q.lo, 46, 1) && s.flg == 0)
        gs_write_reg(prim, bits(q.lo, 47, 11));
    // For images NLOOP counts quadwords, not register loops. With NLOOP 3 the next three quadwords
    // are pixels and, loops_left being 0, the fourth is a tag.
    if (nloop != 0 && s.flg >= 2) {
        s.image_left = nloop;
        s.loops_left = 0;
    }
}

void parse_quadword(std::uint32_t path, const std::uint8_t* bytes) {
    GifPathState& s = gif_paths[path];
    // Must come before the tag test: loops_left is 0 during an image, so its pixels would be read
    // as tags.
    if (s.image_left != 0) {
        gif_stats.image_bytes += quadword;
        --s.image_left;
        gs::WriteImageData(bytes, quadword);
        return;
    }
    const Quadword q = quadword_at(bytes);
    if (s.loops_left <= 0) {
        read_tag(path, s, q);
        return;
    }
    if (s.flg == 1) {
        // REGLIST: two registers a quadword, named by their descriptors; a high half past the last
        // loop is ignored.
        gs_write_reg(descriptor(s), q.lo);
        advance(s);
        // With nreg 3 and NLOOP 1 the second quadword holds the last register in its low half;
        // loops_left is then 0 and the high half is dropped.
        if (s.loops_left > 0) {
            gs_write_reg(descriptor(s), q.hi);
            advance(s);
        }
        return;
    }
    write_packed(descriptor(s), q);
    advance(s);
}

} // namespace

void gs_write_reg(std::uint32_t number, std::uint64_t value) {
    // Seven bits keep the number inside the 128 entries of both arrays.
    const std::uint32_t r = number & 0x7F;
    gs::WriteRegister(r, value);
    ++gs_register_writes.counts[r];
    gs_register_writes.last[r] = value;
    switch (r) {
    case prim:
        ++gif_stats.prim_writes;
        break;
    case xyzf2:
    case xyz2:
        ++gif_stats.vertices;
        ++gif_stats.kicks;
        break;
    case xyzf3:
    case xyz3:
        ++gif_stats.vertices;
        break;
    default:
        break;
    }
}

void gif_process(std::uint32_t path, const std::uint8_t* bytes, std::size_t length) {
    if (path >= gif_path_count)
        return;
    // The offset never passes the length, so the unsigned subtraction cannot wrap; 40 bytes give
    // two quadwords.
    for (std::size_t at = 0; length - at >= quadword; at += quadword)
        parse_quadword(path, bytes + at);
}

void vu1_xgkick(GuestContextPtr, std::uint32_t code, std::uint32_t vi_value) noexcept {
    if (code != package_layout.xgkick_code)
        return;
    ++gif_stats.xgkicks;
    std::uint32_t a = (vi_value & 0x3FF) * quadword;
    // A reference, so the loop sees what parse_quadword changes.
    const GifPathState& s = gif_paths[gif_path_xgkick];
    for (std::uint32_t i = 0; i < xgkick_quadword_limit; ++i) {
        parse_quadword(gif_path_xgkick, vu1_data + a);
        a = (a + quadword) & (vu1_memory_size - 1);
        // Tested after the parse, because the state left by a finished packet has eop set and
        // would end this one before its first tag. A packet without EOP stops at the quadword
        // limit.
        if (s.loops_left <= 0 && s.image_left == 0 && s.eop)
            break;
    }
}

namespace testing {
void reset_gif() {
    gif_stats = {};
    gs_register_writes = {};
    gif_paths = {};
    for (std::int32_t& n : tag_lines)
        n = 0;
    large_image_tags = 0;
}
} // namespace testing

} // namespace qor
