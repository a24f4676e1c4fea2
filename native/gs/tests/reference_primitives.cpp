// The reference GS's register file, primitives and transfers, written plainly: every pixel of a
// primitive's box is tested against the sprite's bounds or the triangle's three edges.
#include "native/gs/tests/reference_gs.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace gs_reference {

namespace {

// Takes bits up from bit first, counted from the low end: field(0x3000, 12, 2) gives 3. The width
// must stay below 64, and a result wider than 32 bits would be cut.
std::uint32_t field(std::uint64_t v, int first, int bits) {
    return std::uint32_t((v >> first) & ((1ull << bits) - 1));
}

// Low byte first, whatever the host's byte order. Two calls in a row make one 16-byte quadword,
// low half first.
void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

// A GIF tag: NLOOP, EOP, FLG (0 PACKED, 2 IMAGE), one register descriptor.
void gif_tag(std::vector<std::uint8_t>& out, std::uint64_t nloop, bool eop, std::uint64_t flg,
             std::uint64_t reg) {
    // NREG is 1, at bit 60, so one loop is one register. The loop count must stay below 0x8000,
    // because bit 15 carries EOP.
    put64(out, nloop | std::uint64_t(eop) << 15 | flg << 58 | 1ull << 60);
    put64(out, reg);
}

} // namespace

// Each step becomes a packet section of its own, a tag and then its payload, so steps of different
// modes can follow each other freely.
std::vector<std::uint8_t> gif_packets(const Script& script) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < script.size(); ++i) {
        const Step& step = script[i];
        const bool last = i + 1 == script.size();
        switch (step.kind) {
        case Step::Kind::write:
            // An A+D quadword holds the register's value in its low half and the register number
            // in its high half.
            gif_tag(out, 1, last, 0, 0xE); // A+D
            put64(out, step.value);
            put64(out, step.reg);
            break;
        case Step::Kind::stq:
            // The low half holds S and T as the step keeps them; Q is the low word of the high
            // half.
            gif_tag(out, 1, last, 0, 0x2); // ST with Q
            put64(out, step.value);
            put64(out, step.reg);
            break;
        case Step::Kind::image: {
            // Rounded up to whole quadwords, since IMAGE data is counted in them: 24 bytes give
            // (24 + 15) / 16 = 2.
            const std::size_t quadwords = (step.data.size() + 15) / 16;
            gif_tag(out, quadwords, last, 2, 0);
            out.insert(out.end(), step.data.begin(), step.data.end());
            // Fills the last quadword with zeros, so the next tag starts where the loop count
            // says. For 24 bytes that is 8 of padding.
            out.resize(out.size() + quadwords * 16 - step.data.size(), 0);
            break;
        }
        }
    }
    return out;
}

void ReferenceGs::run(const Script& script) {
    for (const Step& step : script) {
        switch (step.kind) {
        case Step::Kind::write:
            write(step.reg, step.value);
            break;
        case Step::Kind::stq:
            // Undoes the packing of an stq step: S in the low word, T in the high word, and Q in
            // the field that otherwise names a register.
            write_stq(std::uint32_t(step.value), std::uint32_t(step.value >> 32), step.reg);
            break;
        case Step::Kind::image:
            image(step.data);
            break;
        }
    }
}

// Sets Q along with S and T. Cases 0x01 and 0x02 of write() leave q_ alone, so a vertex that needs
// a new Q takes this step before its kick.
void ReferenceGs::write_stq(std::uint32_t s_bits, std::uint32_t t_bits, std::uint32_t q_bits) {
    st_ = std::uint64_t(t_bits) << 32 | s_bits;
    q_ = std::bit_cast<float>(q_bits);
}

// Most registers are only stored and take effect when a later primitive or transfer reads them.
// PRIM, TEX0, the vertex registers and TRXDIR act at once, so whatever they depend on must be
// written before them.
void ReferenceGs::write(std::uint32_t reg, std::uint64_t value) {
    Context& c1 = ctx_[0];
    Context& c2 = ctx_[1];
    // Stores TEX0 and then obeys its CLD field. The load uses TEXCLUT and memory as they stand
    // now, so the palette must be uploaded first. cbp0_ and cbp1_ are shared by both contexts.
    auto tex0_write = [&](std::uint64_t& tex0) {
        tex0 = value;
        const std::uint32_t cbp = field(value, 37, 14);
        switch (field(value, 61, 3)) {
        case 1:
            load_clut(value, texclut_);
            break;
        case 2:
            cbp0_ = cbp;
            load_clut(value, texclut_);
            break;
        case 3:
            cbp1_ = cbp;
            load_clut(value, texclut_);
            break;
        // Loads only when the CLUT base differs from the remembered one. A second TEX0 with the
        // same base keeps the old palette, even if its memory has changed since.
        case 4:
            if (cbp != cbp0_) {
                cbp0_ = cbp;
                load_clut(value, texclut_);
            }
            break;
        case 5:
            if (cbp != cbp1_) {
                cbp1_ = cbp;
                load_clut(value, texclut_);
            }
            break;
        default:
            break;
        }
    };
    switch (reg) {
    case 0x00:
        // PRIM has 11 bits. Writing it also drops the vertices of an unfinished primitive, so they
        // can't join the next one.
        prim_ = value & 0x7FF;
        count_ = 0;
        break;
    case 0x01:
        rgbaq_ = value;
        break;
    case 0x02:
        st_ = value;
        break;
    case 0x03:
        uv_ = value;
        break;
    // The first flag says that the depth word is in the fogged layout, the second whether a
    // completed primitive is drawn. Registers 0x0C and 0x0D queue the vertex without drawing.
    case 0x04:
        kick(value, true, true);
        break;
    case 0x05:
        kick(value, false, true);
        break;
    case 0x0C:
        kick(value, true, false);
        break;
    case 0x0D:
        kick(value, false, false);
        break;
    case 0x06:
        tex0_write(c1.tex0);
        break;
    case 0x07:
        tex0_write(c2.tex0);
        break;
    case 0x08:
        c1.clamp = value;
        break;
    case 0x09:
        c2.clamp = value;
        break;
    case 0x14:
        c1.tex1 = value;
        break;
    case 0x15:
        c2.tex1 = value;
        break;
    case 0x18:
        c1.xyoffset = value;
        break;
    case 0x19:
        c2.xyoffset = value;
        break;
    case 0x1C:
        texclut_ = value;
        break;
    case 0x3B:
        texa_ = value;
        break;
    case 0x40:
        c1.scissor = value;
        break;
    case 0x41:
        c2.scissor = value;
        break;
    case 0x42:
        c1.alpha = value;
        break;
    case 0x43:
        c2.alpha = value;
        break;
    case 0x47:
        c1.test = value;
        break;
    case 0x48:
        c2.test = value;
        break;
    case 0x49:
        pabe_ = value;
        break;
    case 0x4A:
        fba_[0] = value;
        break;
    case 0x4B:
        fba_[1] = value;
        break;
    case 0x4C:
        c1.frame = value;
        break;
    case 0x4D:
        c2.frame = value;
        break;
    case 0x4E:
        c1.zbuf = value;
        break;
    case 0x4F:
        c2.zbuf = value;
        break;
    case 0x50:
        bitbltbuf_ = value;
        break;
    case 0x51:
        trxpos_ = value;
        break;
    case 0x52:
        trxreg_ = value;
        break;
    case 0x53:
        // Direction 0 waits for image data, and any other direction closes an upload still
        // waiting. Direction 2 copies right here, so the three transfer registers must already be
        // set.
        upload_open_ = (value & 3) == 0;
        if ((value & 3) == 2)
            local_copy();
        break;
    default:
        break;
    }
}

// One image step carries the whole transfer: the upload is closed afterwards, and data that
// arrives with none open is dropped.
void ReferenceGs::image(const std::vector<std::uint8_t>& data) {
    if (upload_open_)
        upload(bitbltbuf_, trxpos_, trxreg_, data);
    upload_open_ = false;
}

// The low half of BITBLTBUF and TRXPOS describes the source, the high half the destination. In a
// copy from (0, 0) to (8, 4), for example, pixel (16, 8) is read from (8, 4), which by then holds
// what was at (0, 0).
void ReferenceGs::local_copy() {
    const std::uint32_t sbp = field(bitbltbuf_, 0, 14), sbw = field(bitbltbuf_, 16, 6);
    const std::uint32_t spsm = field(bitbltbuf_, 24, 6);
    const std::uint32_t dbp = field(bitbltbuf_, 32, 14), dbw = field(bitbltbuf_, 48, 6);
    const std::uint32_t dpsm = field(bitbltbuf_, 56, 6);
    const std::uint32_t ssax = field(trxpos_, 0, 11), ssay = field(trxpos_, 16, 11);
    const std::uint32_t dsax = field(trxpos_, 32, 11), dsay = field(trxpos_, 48, 11);
    const std::uint32_t w = field(trxreg_, 0, 12), h = field(trxreg_, 32, 12);
    // Pixel by pixel in row order: an overlapping copy reads what it has already written.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            set_pixel(dpsm, dbp, dbw, dsax + x, dsay + y, pixel(spsm, sbp, sbw, ssax + x, ssay + y));
}

// Picks the context by PRIM bit 9. The values must stay in the order in which Registers declares
// its fields: they share one type, so a swap would still compile.
ReferenceGs::Registers ReferenceGs::drawing_registers() const {
    const std::uint32_t i = field(prim_, 9, 1);
    const Context& c = ctx_[i];
    return {prim_, c.tex0, c.tex1, c.clamp, c.alpha, c.test, c.frame, c.zbuf, texa_, fba_[i], pabe_};
}

// Keeps a copy of all memory, so a primitive that samples the buffer it draws into doesn't see its
// own pixels. The caller clears the flag when it has finished.
void ReferenceGs::snapshot_texture() {
    texture_memory_ = memory;
    sampling_snapshot_ = true;
}

void ReferenceGs::kick(std::uint64_t xyz, bool fog, bool draw) {
    const Context& c = ctx_[field(prim_, 9, 1)];
    Vertex v;
    // Positions are in sixteenths of a pixel and may turn negative: 2030 pixels with an offset of
    // 2040 gives -160, ten pixels left of the frame.
    v.x = std::int32_t(field(xyz, 0, 16)) - std::int32_t(field(c.xyoffset, 0, 16));
    v.y = std::int32_t(field(xyz, 16, 16)) - std::int32_t(field(c.xyoffset, 32, 16));
    v.z = fog ? field(xyz, 32, 24) * 256u : std::uint32_t(xyz >> 32);
    v.r = float(field(rgbaq_, 0, 8));
    v.g = float(field(rgbaq_, 8, 8));
    v.b = float(field(rgbaq_, 16, 8));
    v.a = float(field(rgbaq_, 24, 8));
    v.s = std::bit_cast<float>(std::uint32_t(st_));
    v.t = std::bit_cast<float>(std::uint32_t(st_ >> 32));
    v.q = q_;
    v.u = float(field(uv_, 0, 14));
    v.v = float(field(uv_, 16, 14));
    const bool flat = !field(prim_, 3, 1);
    switch (field(prim_, 0, 3)) {
    // A point is a sprite 16 units wide and high. A half-open span of that length holds exactly
    // one multiple of 16, so it covers one pixel: x = 69 spans 69 to 84 and hits 80, pixel 5. The
    // queue isn't touched.
    case 0: {
        if (!draw)
            return;
        ++primitives_kicked;
        Vertex corner = v;
        corner.x += 16;
        corner.y += 16;
        sprite(v, corner);
        return;
    }
    case 3:
    case 4:
    case 5: {
        // A list starts again after three vertices; a strip drops its oldest, a fan its second.
        if (count_ == 3) {
            if (field(prim_, 0, 3) == 3)
                count_ = 0;
            else {
                // A strip turns vertices 1, 2, 3 into 2, 3 and the new one; a fan keeps its centre
                // in slot 0. A strip's winding alternates this way, which triangle() evens out.
                if (field(prim_, 0, 3) == 4)
                    queue_[0] = queue_[1];
                queue_[1] = queue_[2];
                count_ = 2;
            }
        }
        queue_[count_++] = v;
        // A vertex that doesn't draw has still been queued, so a strip or fan goes on across the
        // gap.
        if (count_ == 3 && draw) {
            ++primitives_kicked;
            triangle(queue_[0], queue_[1], queue_[2], flat);
        }
        // Done even when nothing was drawn, which keeps a list grouped in threes.
        if (count_ == 3 && field(prim_, 0, 3) == 3)
            count_ = 0;
        return;
    }
    case 6:
        queue_[count_++] = v;
        if (count_ == 2) {
            if (draw) {
                ++primitives_kicked;
                sprite(queue_[0], queue_[1]);
            }
            count_ = 0;
        }
        return;
    default: // lines draw nothing
        return;
    }
}

void ReferenceGs::sprite(const Vertex& a, const Vertex& b) {
    const Registers r = drawing_registers();
    const Context& c = ctx_[field(prim_, 9, 1)];
    const bool tme = field(prim_, 4, 1);
    const std::uint32_t psm = field(c.tex0, 20, 6);
    // Blended PSMT8H sprites and alpha-failing sprites from depth textures are not drawn.
    if (tme && field(prim_, 6, 1) && psm == 0x1B)
        return;
    // These are the depth formats. A low nibble of 1 is ATE with ATST 0, so no pixel passes, and
    // AFAIL 1 lets failing pixels write the frame only.
    if (tme && (psm == 0x30 || psm == 0x31 || psm == 0x32 || psm == 0x3A) && (c.test & 0xF) == 1 &&
        (c.test & 0x3000) == 0x1000)
        return;
    // Must come after the early returns above: they would leave the sampling flag set.
    if (tme)
        snapshot_texture();
    const std::int32_t left = std::min(a.x, b.x), right = std::max(a.x, b.x);
    const std::int32_t top = std::min(a.y, b.y), bottom = std::max(a.y, b.y);
    // The size exponent is capped at 10, so a side is at most 1024 texels; TW 5 gives 32.
    const float width_scale = float(1u << std::min(field(c.tex0, 26, 4), 10u));
    const float height_scale = float(1u << std::min(field(c.tex0, 30, 4), 10u));
    // UV comes in sixteenths of a texel. S and T are divided by Q here, at the corners, so a
    // sprite has no perspective inside. A Q of zero gives coordinate 0 instead of dividing.
    auto coordinates = [&](const Vertex& v, float& u, float& t) {
        if (field(prim_, 8, 1)) {
            u = v.u / 16.0f;
            t = v.v / 16.0f;
        } else if (v.q == 0.0f) {
            u = t = 0.0f;
        } else {
            u = v.s / v.q * width_scale;
            t = v.t / v.q * height_scale;
        }
    };
    float au, av, bu, bv;
    coordinates(a, au, av);
    coordinates(b, bu, bv);
    // The left edge samples the vertex on the left, the top edge the vertex on top.
    const float u_left = a.x <= b.x ? au : bu, u_right = a.x <= b.x ? bu : au;
    const float v_top = a.y <= b.y ? av : bv, v_bottom = a.y <= b.y ? bv : av;
    const float width = float(right - left), height = float(bottom - top);
    // Colour and depth both come from the second vertex, whatever PRIM says about shading.
    const std::int32_t colour[4] = {std::int32_t(b.r), std::int32_t(b.g), std::int32_t(b.b),
                                    std::int32_t(b.a)};
    const std::int32_t sx0 = field(c.scissor, 0, 11), sx1 = field(c.scissor, 16, 11);
    const std::int32_t sy0 = field(c.scissor, 32, 11), sy1 = field(c.scissor, 48, 11);
    // The box is a generous one, and the test inside decides. The shift rounds negative positions
    // down, and the scissor's upper bounds are inclusive.
    for (std::int32_t y = std::max(sy0, top >> 4); y <= std::min(sy1, bottom >> 4); ++y)
        for (std::int32_t x = std::max(sx0, left >> 4); x <= std::min(sx1, right >> 4); ++x) {
            // Tests the pixel's top left corner, not its centre, and leaves out the right and
            // bottom edges, so touching sprites share no pixel. From 22.75 to 40.5 the bounds are
            // 364 and 648, which gives columns 23 to 40. An empty sprite stops here, before a
            // division by its zero width or height.
            if (!(left <= 16 * x && 16 * x < right && top <= 16 * y && 16 * y < bottom))
                continue;
            // The two axes are worked out in different orders, which can round differently.
            // Writing one like the other may move a sample across a texel edge.
            const float v = v_top + (float(16 * y - top) / height) * (v_bottom - v_top);
            const float u = float(16 * x - left) * ((u_right - u_left) / width) + u_left;
            pixels_written += draw_pixel(r, false, std::uint32_t(x), std::uint32_t(y), b.z, colour, u, v);
        }
    sampling_snapshot_ = false;
}

void ReferenceGs::triangle(const Vertex& a, const Vertex& b_in, const Vertex& c_in, bool flat) {
    const Registers r = drawing_registers();
    const Context& ctx = ctx_[field(prim_, 9, 1)];
    // Turned so that the doubled area is positive.
    const std::int64_t doubled_area =
        std::int64_t(b_in.x - a.x) * (c_in.y - a.y) - std::int64_t(b_in.y - a.y) * (c_in.x - a.x);
    // Without area there is no inside, and the inverse below would be infinite.
    if (doubled_area == 0)
        return;
    // Swapping the last two vertices reverses the winding, so "inside" means three edge values of
    // zero or more for both windings.
    const Vertex& b = doubled_area > 0 ? b_in : c_in;
    const Vertex& c = doubled_area > 0 ? c_in : b_in;
    const double inverse_area = 1.0 / double(std::llabs(doubled_area));
    if (field(prim_, 4, 1))
        snapshot_texture();

    // The edge from p to q at a pixel centre. Only top and left edges keep the centres on them: the
    // vertices run clockwise on screen, so a left edge goes up and a top edge goes right.
    auto edge = [](const Vertex& p, const Vertex& q, std::int64_t x, std::int64_t y) {
        // Pixel centres lie at 16 * x + 8. The values are whole numbers, so a bias of -1 rejects
        // just the centres exactly on the edge. Two triangles that share an edge then draw each
        // such centre once: it is a left edge for one and a right edge for the other.
        const std::int64_t dx = q.x - p.x, dy = q.y - p.y;
        const bool top_or_left = dy < 0 || (dy == 0 && dx > 0);
        const std::int64_t bias = top_or_left ? 0 : -1;
        return dx * (16 * y + 8 - p.y) - dy * (16 * x + 8 - p.x) + bias;
    };
    const std::int32_t sx0 = field(ctx.scissor, 0, 11), sx1 = field(ctx.scissor, 16, 11);
    const std::int32_t sy0 = field(ctx.scissor, 32, 11), sy1 = field(ctx.scissor, 48, 11);
    const std::int32_t min_x = std::min({a.x, b.x, c.x}), max_x = std::max({a.x, b.x, c.x});
    const std::int32_t min_y = std::min({a.y, b.y, c.y}), max_y = std::max({a.y, b.y, c.y});
    const std::int32_t tex_w = std::int32_t(1u << std::min(field(ctx.tex0, 26, 4), 10u));
    const std::int32_t tex_h = std::int32_t(1u << std::min(field(ctx.tex0, 30, 4), 10u));
    const bool fst = field(prim_, 8, 1);
    // Taken from the vertex given last, not from the turned c, so a flat colour doesn't depend on
    // the winding.
    const std::int32_t flat_colour[4] = {std::int32_t(c_in.r), std::int32_t(c_in.g), std::int32_t(c_in.b),
                                         std::int32_t(c_in.a)};

    for (std::int32_t y = std::max(sy0, min_y >> 4); y <= std::min(sy1, (max_y + 15) >> 4); ++y) {
        // Values are worked out in full at the first covered pixel of a row and stepped from
        // there. Rounding errors therefore start afresh on each row.
        bool started = false;
        double z = 0, z_step = 0;
        float colour[4] = {}, colour_step[4] = {}, tex[3] = {}, tex_step[3] = {};
        for (std::int32_t x = std::max(sx0, min_x >> 4); x <= std::min(sx1, (max_x + 15) >> 4); ++x) {
            // The weight of c is the edge a-b opposite it, the weight of a the edge b-c.
            const std::int64_t e_ab = edge(a, b, x, y), e_bc = edge(b, c, x, y), e_ca = edge(c, a, x, y);
            const bool inside = e_ab >= 0 && e_bc >= 0 && e_ca >= 0;
            if (!started) {
                if (!inside)
                    continue;
                started = true;
                // The third weight, that of b, is what remains of 1, so start() adds to b's value
                // the weighted differences from it.
                const double wc = double(e_ab) * inverse_area, wa = double(e_bc) * inverse_area;
                // The change of the two weights for one pixel to the right, which is 16 units.
                // With a at (64, 0), b at (64, 64) and c at (0, 64), the weight of c falls by 1/64
                // per pixel.
                const double sc = double(-(b.y - a.y) * 16) * inverse_area;
                const double sa = double(-(c.y - b.y) * 16) * inverse_area;
                auto start = [&](double at_c, double at_a, double at_b) {
                    return at_b + wc * (at_c - at_b) + wa * (at_a - at_b);
                };
                auto step = [&](double at_c, double at_a, double at_b) {
                    return sc * (at_c - at_b) + sa * (at_a - at_b);
                };
                z = start(c.z, a.z, b.z);
                z_step = step(c.z, a.z, b.z);
                const float Vertex::*channels[4] = {&Vertex::r, &Vertex::g, &Vertex::b, &Vertex::a};
                for (int k = 0; k < 4; ++k) {
                    colour[k] = float(start(c.*channels[k], a.*channels[k], b.*channels[k]));
                    colour_step[k] = float(step(c.*channels[k], a.*channels[k], b.*channels[k]));
                }
                const float Vertex::*coords_fst[3] = {&Vertex::u, &Vertex::v, &Vertex::q};
                const float Vertex::*coords_stq[3] = {&Vertex::s, &Vertex::t, &Vertex::q};
                for (int k = 0; k < 3; ++k) {
                    const float Vertex::*m = fst ? coords_fst[k] : coords_stq[k];
                    tex[k] = float(start(c.*m, a.*m, b.*m));
                    tex_step[k] = float(step(c.*m, a.*m, b.*m));
                }
            }
            // A triangle is convex, so the first pixel outside after the span has begun ends the
            // row.
            if (!inside)
                break;
            // Stepping can carry the depth slightly past either end, and converting a double
            // outside the 32-bit range is undefined.
            const double clamped = std::min(std::max(z, 0.0), 4294967295.0);
            std::int32_t pixel_colour[4];
            for (int k = 0; k < 4; ++k)
                pixel_colour[k] = flat ? flat_colour[k] : std::int32_t(colour[k]);
            float u = 0, v = 0;
            if (fst) {
                u = tex[0] * 0.0625f;
                v = tex[1] * 0.0625f;
            } else if (tex[2] != 0.0f) {
                // S, T and Q run linearly across the screen and are divided at each pixel, which
                // gives the perspective that sprites lack.
                u = (1.0f / tex[2]) * tex[0] * float(tex_w);
                v = (1.0f / tex[2]) * tex[1] * float(tex_h);
            }
            pixels_written += draw_pixel(r, false, std::uint32_t(x), std::uint32_t(y), std::uint32_t(clamped),
                                         pixel_colour, u, v);
            // Stepped after the draw, so the first covered pixel uses the starting values
            // unchanged.
            z += z_step;
            for (int k = 0; k < 4; ++k)
                colour[k] += colour_step[k];
            for (int k = 0; k < 3; ++k)
                tex[k] += tex_step[k];
        }
    }
    sampling_snapshot_ = false;
}

} // namespace gs_reference
