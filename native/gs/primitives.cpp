/*
 * Turns vertex writes into drawing work. VertexKick builds a vertex from the live registers,
 * gathers vertices until the type in PRIM is complete, and passes them to DrawSprite or
 * DrawTriangle. Those hand the primitive to the GPU path when it is active; otherwise they fill a
 * Job with its own copy of the pixel state, a box clipped to the scissor and the values to
 * interpolate. Submit then publishes the job to the workers or draws it before returning. The
 * vertex slots and the cached state are plain globals without a lock, so kicks must come from one
 * thread at a time.
 */
#include "native/gs/primitives.h"

#include "native/gs/gs_switches.h"
#include "native/gs/jobs.h"
#include "native/gs/raster/rasteriser.h"
#include "native/gs/registers.h"
#include "native/gs/stats.h"
#include "native/gs/texture_cache.h"
#include "native/gs/transfers.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace gs {

namespace {

// Vertices waiting for their primitive; registers.vertex_count says how many of them are valid.
Vertex slots[3];
// Decoded state of the last ordinary software primitive, reused until pixel_state_stale is set.
PixelState cached_state;
bool cached_valid = false;
bool psmt8h_sprite_skipped = false;

// Primitives smaller than this are drawn on the calling thread even when a pool could share them.
constexpr std::int64_t inline_pixels = 4096;

// The count must stay below 32, as shifting a 32-bit 1 by 32 is undefined. bits(0x250, 4, 4) gives
// 5.
std::uint32_t bits(std::uint64_t v, int first, int count) {
    return std::uint32_t(v >> first) & ((1u << count) - 1);
}

const Ctx& active_context() {
    return registers.ctx[bits(registers.prim, 9, 1)];
}

// Positions are in sixteenths of a pixel with the context's offset taken off, so they can be
// negative: X 0x8010 with offset 0x8000 gives 16, one pixel. Colour and texture coordinates are
// whatever the registers hold now, so they have to be written before the position.
Vertex make_vertex(bool fog_form, std::uint64_t w) {
    const Ctx& c = active_context();
    Vertex v;
    v.x = std::int32_t(w & 0xFFFF) - std::int32_t(c.xyoffset & 0xFFFF);
    v.y = std::int32_t((w >> 16) & 0xFFFF) - std::int32_t((c.xyoffset >> 32) & 0xFFFF);
    // The fog form carries 24 bits of depth, scaled to 32; its fog byte is not drawn.
    v.z = fog_form ? std::uint32_t((w >> 32) & 0xFFFFFF) << 8 : std::uint32_t(w >> 32);
    const std::uint64_t rgbaq = registers.rgbaq;
    v.r = float(rgbaq & 0xFF);
    v.g = float((rgbaq >> 8) & 0xFF);
    v.b = float((rgbaq >> 16) & 0xFF);
    v.a = float((rgbaq >> 24) & 0xFF);
    v.s = std::bit_cast<float>(std::uint32_t(registers.st));
    v.t = std::bit_cast<float>(std::uint32_t(registers.st >> 32));
    v.q = registers.q;
    v.u = float(registers.uv & 0x3FFF);
    v.v = float((registers.uv >> 16) & 0x3FFF);
    return v;
}

gpu::DrawRegs draw_regs() {
    const Ctx& c = active_context();
    const std::uint32_t index = bits(registers.prim, 9, 1);
    return {{registers.prim, c.frame, c.zbuf, c.test, c.alpha, c.tex0, c.tex1, c.clamp, c.scissor,
             registers.texa, registers.fba[index], registers.pabe}};
}

// Scales position and U, V from sixteenths to whole units: x of 24 becomes 1.5. The colour has its
// own parameter so that flat primitives can give one vertex's colour to all corners, while depth
// and S, T, Q stay with v.
gpu::DrawVertex gpu_vertex(const Vertex& v, const Vertex& colour) {
    return {float(v.x) / 16.0f, float(v.y) / 16.0f, v.z, colour.r, colour.g,
            colour.b,           colour.a,           v.s, v.t,      v.q,
            v.u / 16.0f,        v.v / 16.0f};
}

// The sprite kinds that draw depth or fog effects the software path does not reproduce.
bool skipped_sprite() {
    if (switches().keep_depth_fog)
        return false;
    const std::uint64_t prim = registers.prim;
    const Ctx& c = active_context();
    const std::uint32_t psm = bits(c.tex0, 20, 6);
    // Textured and blended sprites with this format. The statistic is a mark set to 1, not a
    // count, and the flag keeps later sprites from writing it again.
    if (bits(prim, 4, 1) && bits(prim, 6, 1) && psm == psm_t8h) {
        if (!psmt8h_sprite_skipped) {
            psmt8h_sprite_skipped = true;
            live_stats.skipped_psmt8h_sprites = 1;
        }
        return true;
    }
    // The masks read TEST: 0xF covers the alpha test's enable bit and its three-bit function, so 1
    // means enabled with function 0; 0x3000 covers the fail action, which has to be 1.
    const bool depth_texture = psm == psm_z32 || psm == psm_z24 || psm == psm_z16 || psm == psm_z16s;
    return bits(prim, 4, 1) && depth_texture && (c.test & 0xF) == 1 && (c.test & 0x3000) == 0x1000;
}

// A texture coordinate of a sprite vertex in texels.
void sprite_coordinates(const PixelState& s, const Vertex& v, float& u, float& t) {
    if (s.fst) {
        u = v.u / 16.0f;
        t = v.v / 16.0f;
    } else if (v.q == 0.0f) {
        // Avoids a division by zero; the triangle rows use texel (0, 0) for Q of 0 too.
        u = t = 0.0f;
    } else {
        u = v.s / v.q * float(s.tex_width);
        t = v.t / v.q * float(s.tex_height);
    }
}

void log_job(const char* name, const PixelState& s, std::int32_t x0, std::int32_t y0, std::int32_t x1,
             std::int32_t y1, std::uint64_t pixels) {
    // The context points at the live registers, so the line is right only while they still hold
    // this primitive's values. Submit therefore logs just the jobs it has drawn itself.
    const Ctx& c = *s.context;
    char line[512];
    std::snprintf(
        line, sizeof line,
        "%s %d,%d-%d,%d fb %u/%02X msk %08X z %u/%02X zte%d ztst%u zmsk%d tex%d %u/%02X %ux%u tfx%u "
        "tcc%d abe%d alpha %" PRIX64 " ate%d atst%u aref%u afail%u date%d datm%d fba%d px %" PRIu64 "\n",
        name, x0, y0, x1, y1, bits(c.frame, 0, 9), s.fpsm, s.fbmsk, bits(c.zbuf, 0, 9), s.zpsm, s.zte, s.ztst,
        s.zmsk, s.tme, bits(c.tex0, 0, 14), bits(c.tex0, 20, 6), s.tex_width, s.tex_height, s.tfx, s.tcc,
        s.abe, s.alpha, s.ate, s.atst, s.aref, unsigned(s.afail), s.date, s.datm, s.fba, pixels);
    AppendPrimLog(line, prim_log_limit);
}

// The pages of a buffer that a job's box covers, added to pages; returns how many were added.
std::size_t add_box_pages(const Layout& layout, const Job& job, std::vector<std::uint32_t>& pages) {
    // Submit puts frame and depth pages into one vector and needs this difference to know where
    // the first part ends.
    const std::size_t before = pages.size();
    AppendRectPages(layout, std::uint32_t(job.x0), std::uint32_t(job.x1), std::uint32_t(job.y0),
                    std::uint32_t(job.y1), pages);
    return pages.size() - before;
}

// The vertical texel coordinate of a sprite vertex, as the direct-copy test takes it.
float sprite_t(const Vertex& v, bool fst, std::uint32_t height) {
    // Repeats the vertical half of sprite_coordinates, because the choice of a direct copy is made
    // before there is a PixelState.
    if (fst)
        return v.v / 16.0f;
    return v.q == 0.0f ? 0.0f : v.t / v.q * float(height);
}

// A sprite that copies a PSMCT32 texture row for row while queued jobs still draw into it is drawn
// straight from memory: each texture row is then read by the worker that draws the same row, after
// the jobs before it, so the copy sees what they drew without waiting for them.
bool direct_copy(const Vertex& a, const Vertex& b) {
    const Ctx& c = active_context();
    // Without workers, or with the log on, Submit draws each job before it returns, so there is no
    // queue to avoid waiting for.
    if (!HasJobWorkers() || PrimLogOn() || !bits(registers.prim, 4, 1) || bits(c.tex0, 20, 6) != psm_ct32)
        return false;
    const bool fst = bits(registers.prim, 8, 1);
    const std::uint32_t width = TextureSize(bits(c.tex0, 26, 4)), height = TextureSize(bits(c.tex0, 30, 4));
    const float ta = sprite_t(a, fst, height), tb = sprite_t(b, fst, height);
    // Both ends must sample the middle of the texel row with their own number: y of 160 is row 10
    // and needs a coordinate within 0.01 of 10.5. The rows between then match as well. The tests
    // are negated so that a NaN coordinate also refuses the copy.
    if (!(a.y < b.y) || !(std::fabs(ta - float(a.y) / 16.0f - 0.5f) < 0.01f) ||
        !(std::fabs(tb - float(b.y) / 16.0f - 0.5f) < 0.01f))
        return false;
    const Layout l = MakeLayout(psm_ct32, bits(c.tex0, 0, 14), bits(c.tex0, 14, 6));
    std::uint64_t highest = 0;
    for (std::uint32_t page : TexturePages(l, width, height))
        highest = std::max(highest, page_pending_job[page]);
    // Zero means no pending job is recorded for the texture's pages. Once the lowest progress has
    // reached the highest job, the ordinary path through the texture cache is taken.
    return highest && LowestProgress(highest) < highest;
}

} // namespace

std::uint64_t VertexKick(bool fog_form, std::uint64_t xyz, bool drawing_kick) {
    // The interval covers everything up to the return, including waits and rows drawn on this
    // thread.
    const std::uint64_t start = __rdtsc();
    const Vertex v = make_vertex(fog_form, xyz);
    const std::uint32_t type = bits(registers.prim, 0, 3);
    if (!drawing_kick && PrimLogOn()) {
        char line[96];
        std::snprintf(line, sizeof line, "adc prim %u fb %u %d,%d z %08X\n", type,
                      bits(active_context().frame, 0, 9), v.x >> 4, v.y >> 4, v.z);
        AppendPrimLog(line, prim_log_limit - 1);
    }
    const bool flat = !bits(registers.prim, 3, 1);
    // Assembly carries over between kicks through this reference. The count has to go back to 0
    // when the type changes, since a strip or fan leaves it at 3, one past the last slot.
    std::int32_t& count = registers.vertex_count;
    switch (type) {
    case 0: { // point: a one-pixel sprite
        ++live_stats.points;
        if (drawing_kick) {
            // 16 sixteenths further on each axis makes the box one pixel: x from 160 to 176 gives
            // columns 10 to 10.
            Vertex corner = v;
            corner.x += 16;
            corner.y += 16;
            DrawSprite(v, corner);
        }
        break;
    }
    case 1:
    case 2: // lines are counted, never drawn
        ++live_stats.lines;
        if (gpu::Active())
            gpu::NoteNotRendered("lines");
        break;
    case 3:
        slots[count++] = v;
        if (count == 3) {
            // A kick without drawing still uses up the three vertices; the count restarts either
            // way.
            if (drawing_kick) {
                DrawTriangle(slots[0], slots[1], slots[2], flat);
                ++live_stats.triangles;
            }
            count = 0;
        }
        break;
    case 4:
    case 5: // strip and fan: the fan keeps its first vertex
        if (count < 3) {
            slots[count++] = v;
        } else {
            // After A, B, C a new D leaves B, C, D for a strip and A, C, D for a fan.
            if (type == 4)
                slots[0] = slots[1];
            slots[1] = slots[2];
            slots[2] = v;
        }
        // The slots have moved on even when nothing is drawn, so the next vertex joins onto this
        // one.
        if (count == 3 && drawing_kick) {
            DrawTriangle(slots[0], slots[1], slots[2], flat);
            ++live_stats.triangles;
        }
        break;
    case 6:
        slots[count++] = v;
        if (count == 2) {
            if (drawing_kick) {
                DrawSprite(slots[0], slots[1]);
                ++live_stats.sprites;
            }
            count = 0;
        }
        break;
    default:
        // Types 0 to 6 are handled above, so this is type 7.
        ++live_stats.unsupported;
        break;
    }
    const std::uint64_t elapsed = __rdtsc() - start;
    live_stats.setup_time += elapsed;
    return elapsed;
}

void DrawSprite(const Vertex& a, const Vertex& b) {
    if (switches().no_gs || skipped_sprite())
        return;
    if (gpu::Active()) {
        // Both corners take the colour of b, the same vertex the software job below takes it from.
        gpu::DrawSprite(draw_regs(), TextureForGpu(), gpu_vertex(a, b), gpu_vertex(b, b));
        return;
    }
    const bool copy = direct_copy(a, b);
    // Taken before the box is known, because clipping needs the scissor from the job's state. The
    // early returns below leave it without submitting it.
    Job& job = TakeJob();
    job.kind = job_sprite;
    if (copy) {
        // CachedPixelState does this itself, and this branch goes round it.
        FinishUpload();
        job.state = MakePixelState(true, true);
        ++live_stats.direct_copies;
        // The state reading straight from memory is not put into cached_state; the next ordinary
        // primitive decodes the registers afresh.
        pixel_state_stale = true;
    } else {
        job.state = CachedPixelState(true);
    }
    const PixelState& s = job.state;
    const auto [minx, maxx] = std::minmax(a.x, b.x);
    const auto [miny, maxy] = std::minmax(a.y, b.y);
    if (minx == maxx || miny == maxy)
        return;
    // A pixel belongs to the sprite when 16 times its column lies from minx up to but not
    // including maxx. For 8 to 40 this gives (8 + 15) >> 4 = 1 and ((40 + 15) >> 4) - 1 = 2, so
    // sprites that share an edge do not overlap.
    job.x0 = std::max(s.scissor_x0, (minx + 15) >> 4);
    job.x1 = std::min(s.scissor_x1, ((maxx + 15) >> 4) - 1);
    job.y0 = std::max(s.scissor_y0, (miny + 15) >> 4);
    job.y1 = std::min(s.scissor_y1, ((maxy + 15) >> 4) - 1);
    if (job.x1 < job.x0 || job.y1 < job.y0)
        return;
    job.colour[0] = std::int32_t(b.r);
    job.colour[1] = std::int32_t(b.g);
    job.colour[2] = std::int32_t(b.b);
    job.colour[3] = std::int32_t(b.a);
    job.z = b.z;
    // Each edge takes the coordinates of the vertex on it, so a reversed sprite is drawn mirrored.
    float ua, va, ub, vb;
    sprite_coordinates(s, a, ua, va);
    sprite_coordinates(s, b, ub, vb);
    job.ua = a.x <= b.x ? ua : ub;
    job.ub = a.x <= b.x ? ub : ua;
    job.va = a.y <= b.y ? va : vb;
    job.vb = a.y <= b.y ? vb : va;
    // Size and origin stay unclipped, in sixteenths, so a sprite cut by the scissor keeps its
    // texture in place: with left at -160 and one texel per pixel, column 0 is already 10 texels
    // in.
    job.width = float(maxx - minx);
    job.height = float(maxy - miny);
    job.left = minx;
    job.top = miny;
    Submit(job, "sprite");
}

void DrawTriangle(const Vertex& a, const Vertex& b_in, const Vertex& c_in, bool flat) {
    if (switches().no_gs)
        return;
    if (gpu::Active()) {
        const gpu::DrawVertex vertices[3] = {gpu_vertex(a, flat ? c_in : a),
                                             gpu_vertex(b_in, flat ? c_in : b_in), gpu_vertex(c_in, c_in)};
        gpu::DrawTriangle(draw_regs(), TextureForGpu(), vertices);
        return;
    }
    Job& job = TakeJob();
    job.kind = job_triangle;
    job.state = CachedPixelState(flat);
    const PixelState& s = job.state;
    // The difference o - m is twice the signed area in sixteenths squared; equal products mean the
    // corners lie on one line and there is nothing to fill.
    const std::int64_t m = std::int64_t(b_in.y - a.y) * (c_in.x - a.x);
    const std::int64_t o = std::int64_t(c_in.y - a.y) * (b_in.x - a.x);
    if (m == o)
        return;
    // Exchanging two corners makes the area positive, so the row code can test all three edges for
    // at least 0 whichever way the triangle was wound.
    const bool swap = o - m < 0;
    const Vertex& b = swap ? c_in : b_in;
    const Vertex& c = swap ? b_in : c_in;
    job.inverse_area = 1.0 / double(std::abs(o - m));

    const auto [min_x, max_x] = std::minmax({a.x, b.x, c.x});
    const auto [min_y, max_y] = std::minmax({a.y, b.y, c.y});
    // The box is rounded outwards, 24 to 40 giving columns 1 to 3; the edge functions settle which
    // of its pixels are drawn.
    job.x0 = std::max(s.scissor_x0, min_x >> 4);
    job.x1 = std::min(s.scissor_x1, (max_x + 15) >> 4);
    job.y0 = std::max(s.scissor_y0, min_y >> 4);
    job.y1 = std::min(s.scissor_y1, (max_y + 15) >> 4);
    if (job.x1 < job.x0 || job.y1 < job.y0) {
        if (PrimLogOn())
            log_job("offtri", s, min_x >> 4, min_y >> 4, max_x >> 4, max_y >> 4, 0);
        return;
    }

    // Edge k runs between the two vertices other than vertex k and is 0 on them. The top-left rule: an
    // edge that is neither a top nor a left edge loses 1, so a centre on a shared edge is drawn once. With
    // the area positive the vertices run clockwise on screen, so left edges rise and top edges run right.
    const std::int64_t px = std::int64_t(job.x0) * 16 + 8, py = std::int64_t(job.y0) * 16 + 8;
    const Vertex* ends[3][2] = {{&a, &b}, {&b, &c}, {&c, &a}};
    for (int k = 0; k < 3; ++k) {
        const Vertex &from = *ends[k][0], &to = *ends[k][1];
        const std::int64_t dx = std::int64_t(to.x) - from.x, dy = std::int64_t(to.y) - from.y;
        const std::int64_t bias = dy < 0 || (dy == 0 && dx > 0) ? 0 : -1;
        // Value at the centre of the box's first pixel, then the step per column and per row. From
        // (0, 0) to (160, 0) that is 160 * 8 = 1280, 0 and 2560. All terms are integers, so the
        // bias turns an exact 0 negative and changes no other sign.
        job.edges[k] = {dx * (py - from.y) - dy * (px - from.x) + bias, -dy * 16, dx * 16};
    }
    // Vertex k is the one opposite edge k, so edge k's value times inverse_area is its weight.
    // Changing either order alone would mix up the attributes.
    job.vertices[0] = c;
    job.vertices[1] = a;
    job.vertices[2] = b;
    // From c_in and not c, as the swap may have moved the last vertex.
    job.flat_colour[0] = std::int32_t(c_in.r);
    job.flat_colour[1] = std::int32_t(c_in.g);
    job.flat_colour[2] = std::int32_t(c_in.b);
    job.flat_colour[3] = std::int32_t(c_in.a);
    Submit(job, "tri");
}

void Submit(Job& job, const char* name) {
    const PixelState& s = job.state;
    // The frame's pages, then the depth buffer's, in one vector the thread keeps: a job allocates nothing.
    thread_local std::vector<std::uint32_t> written;
    static const std::vector<std::uint32_t> none;
    written.clear();
    const std::size_t frame_count = add_box_pages(s.frame_layout, job, written);
    if (s.zte)
        add_box_pages(s.depth_layout, job, written);
    // A masked depth buffer is tested but not written, so its pages are left out of the write
    // counts. They stay in the list for the waits and for PublishJob.
    const std::size_t counted = s.zte && !s.zmsk ? written.size() : frame_count;
    for (std::size_t k = 0; k < counted; ++k)
        ++page_writes[written[k]];
    const bool workers = HasJobWorkers();
    if (workers && !PrimLogOn()) {
        WaitOtherLayoutWriters(s.frame_layout, written.data(), frame_count);
        if (s.zte)
            WaitOtherLayoutWriters(s.depth_layout, written.data() + frame_count,
                                   written.size() - frame_count);
        // Cached texels are an array the job shares ownership of; a texture read straight from
        // memory depends on pages that earlier jobs may still be drawing.
        if (s.texture_in_memory)
            PublishJob(written, TexturePages(s.texture_layout, s.tex_width, s.tex_height));
        else
            PublishJob(written, none);
        return;
    }
    // With workers, this point is reached only while the log is on. The queue is emptied first so
    // that this job sees the pixels of those before it.
    if (workers)
        WaitAll();
    std::uint64_t pixels = 0;
    const std::int64_t area = std::int64_t(job.x1 - job.x0 + 1) * (job.y1 - job.y0 + 1);
    // The area is that of the box, not of the covered pixels: 63 by 64 is 4032 and stays on this
    // thread, 64 by 64 is shared out.
    if (area < inline_pixels) {
        pixels = RenderRows(job, job.y0, job.y1);
        AccountPixels(job, pixels);
    } else {
        std::atomic<std::uint64_t> total{0};
        // Each row is accounted on the thread that drew it, as the rasteriser keeps its shaded
        // count per thread. Reading the total afterwards relies on ParallelFor returning after the
        // last row.
        ParallelFor(job.y0, job.y1, [&](int row) {
            const std::uint64_t n = RenderRows(job, row, row);
            AccountPixels(job, n);
            total.fetch_add(n, std::memory_order_relaxed);
        });
        pixels = total.load();
    }
    if (PrimLogOn())
        log_job(name, s, job.x0, job.y0, job.x1, job.y1, pixels);
    // A job drawn at once holds no texture any longer than a queued one would.
    job.state.texels_owner.reset();
}

PixelState CachedPixelState(bool flat) {
    // Has to come before the version check and the texture lookup, so that both take the upload
    // into account.
    FinishUpload();
    if (pixel_state_stale || !cached_valid) {
        cached_state = MakePixelState(flat, false);
        cached_valid = true;
        pixel_state_stale = false;
    } else if (cached_state.tme) {
        // The registers are unchanged, but the texture's memory or palette may not be. A new
        // version replaces just the texels and keeps the rest of the decoded state.
        if (TextureVersion(bound_texture.pages, bound_texture.palette) != bound_texture.version)
            BindTexture(cached_state);
    }
    // Shading is not part of what makes the cache stale, so it is set on every call; a sprite asks
    // for flat whatever the triangle before it used.
    cached_state.flat = flat;
    return cached_state;
}

gpu::TextureSource TextureForGpu() {
    gpu::TextureSource source;
    if (!bits(registers.prim, 4, 1))
        return source;
    const Ctx& c = active_context();
    // A texture the GPU itself has drawn is passed on as a mark without texels, and the texture
    // cache is not asked.
    if (gpu::TextureIsTarget(c.tex0)) {
        source.is_target = true;
        return source;
    }
    const TexCache& t = GetTexture(c);
    // An overlap is just noted; the cached texels are still used.
    if (gpu::PagesOverlapTargets(t.pages)) {
        char note[96];
        std::snprintf(note, sizeof note, "texture %u/%02X %ux%u from GPU-drawn memory", bits(c.tex0, 0, 14),
                      bits(c.tex0, 20, 6), t.width, t.height);
        gpu::NoteNotRendered(note);
    }
    source.texels = t.texels;
    source.width = t.width;
    source.height = t.height;
    return source;
}

namespace testing {

void reset_primitives() {
    // Also drops the cached state's share of its texel array.
    cached_state = PixelState{};
    cached_valid = false;
    psmt8h_sprite_skipped = false;
}

} // namespace testing

} // namespace gs
