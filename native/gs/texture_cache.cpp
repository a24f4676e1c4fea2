/*
 * Finds or builds the decoded form of the texture a context's TEX0 describes. A lookup first
 * compares write counters, which is cheap; if they moved it hashes the page bytes, and only a
 * changed hash leads to a new decode. Entries are keyed by TEX0 without CLD together with TEXA,
 * and a running byte total drives the eviction of the least recently used ones. Decoding fills a
 * fresh shared array, so whoever holds the previous one keeps its contents.
 */
#include "native/gs/texture_cache.h"

#include "native/gs/clut.h"
#include "native/gs/gs_switches.h"
#include "native/gs/jobs.h"
#include "native/gs/stats.h"
#include "native/gs/texels.h"
#include "native/gs/transfers.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <unordered_map>

namespace gs {

namespace {

// 512 MiB: a 1024 by 1024 texture takes 4 MiB, so 128 of the largest size fit.
constexpr std::uint64_t standard_budget = 0x20000000;
// The top three bits of TEX0. They are masked out of the key so that values differing only there
// share one entry.
constexpr std::uint64_t cld_bits = 0xE000000000000000ull;

struct Key {
    std::uint64_t tex0, texa;
    bool operator==(const Key&) const = default;
};

// Folds both words into one, then runs FNV-1a over its eight bytes.
struct KeyHash {
    std::size_t operator()(const Key& k) const {
        const std::uint64_t mixed = k.texa ^ (k.tex0 * 0x9E3779B97F4A7C15ull);
        std::uint64_t h = 0xcbf29ce484222325ull;
        for (int i = 0; i < 8; ++i)
            h = (h ^ ((mixed >> (8 * i)) & 0xFF)) * 0x100000001b3ull;
        return std::size_t(h);
    }
};

std::unordered_map<Key, TexCache, KeyHash> cache;
// Kept equal to the sum of width * height * 4 over the entries, so code that drops or replaces an
// entry must adjust it too.
std::uint64_t cached_bytes = 0;
std::uint64_t uses = 0;
std::uint64_t budget = standard_budget;

// Drops entries with the smallest last_use until the new bytes fit, scanning the whole map for
// each one. A texture larger than the budget empties the cache and is then stored all the same.
void evict_for(std::uint64_t bytes) {
    if (bytes + cached_bytes <= budget || cache.empty())
        return;
    do {
        auto oldest = cache.begin();
        for (auto it = cache.begin(); it != cache.end(); ++it)
            if (it->second.last_use < oldest->second.last_use)
                oldest = it;
        cached_bytes -= std::uint64_t(oldest->second.width) * oldest->second.height * 4;
        cache.erase(oldest);
    } while (bytes + cached_bytes > budget && !cache.empty());
}

// Texel arrays alive anywhere: in the cache, in queued jobs or in the primitives' cached state.
std::atomic<std::int64_t> live_arrays{0};

// The deleter does the counting down, so an array that outlives its cache entry still counts until
// its last holder lets go. The elements start uninitialised and the decode must write each of
// them.
std::shared_ptr<std::uint32_t[]> new_texels(std::size_t count) {
    live_arrays.fetch_add(1, std::memory_order_relaxed);
    return std::shared_ptr<std::uint32_t[]>(new std::uint32_t[count], [](std::uint32_t* p) {
        delete[] p;
        live_arrays.fetch_sub(1, std::memory_order_relaxed);
    });
}

// Expects width, height and pages of the entry to be set already, and the pages to be ready to
// read.
void decode(TexCache& e, std::uint64_t tex0, std::uint32_t psm, std::uint64_t clut_term) {
    ScopedTimer timer(live_stats.texture_time);
    ++live_stats.texture_decodes;
    const std::uint32_t width = e.width, height = e.height;
    e.texels = new_texels(std::size_t(width) * height);
    e.texel_count = std::uint64_t(width) * height;
    // A palette texture mixes the CLUT version in, so a new CLUT changes this value even when the
    // page bytes are the same.
    e.content_hash = PageHash(e.pages) ^ clut_term;
    const Layout l =
        MakeLayout(TextureLayoutPsm(psm), std::uint32_t(tex0) & 0x3FFF, std::uint32_t(tex0 >> 14) & 0x3F);
    std::uint32_t* texels = e.texels.get();
    auto pack = [](Rgba c) {
        return std::uint32_t(c.r) | std::uint32_t(c.g) << 8 | std::uint32_t(c.b) << 16 |
               std::uint32_t(c.a) << 24;
    };
    std::function<void(int)> row;
    std::uint32_t palette[256];
    if (IsPaletteFormat(psm)) {
        const std::uint32_t n = LayoutKind(psm) == kind_t8 ? 256 : 16;
        // The palette is resolved once here, leaving one array lookup per texel below.
        for (std::uint32_t i = 0; i < n; ++i)
            palette[i] = pack(PaletteColor(tex0, i));
        const std::uint32_t shift = PaletteIndexShift(psm);
        // n is a power of two, so n - 1 cuts off whatever lies above the index: with shift 24 and
        // n 16, only bits 24 to 27 remain.
        row = [&, n, shift](int y) {
            for (std::uint32_t x = 0; x < width; ++x)
                texels[std::size_t(y) * width + x] =
                    palette[(read_pixel(l, x, std::uint32_t(y)) >> shift) & (n - 1)];
        };
    } else if (psm == psm_ct32 || psm == psm_z32) {
        // Stored as the texel array holds them.
        const std::uint8_t* m = memory();
        row = [&, m](int y) {
            for (std::uint32_t x = 0; x < width; ++x)
                texels[std::size_t(y) * width + x] = load32(m, address_of(l, x, std::uint32_t(y)));
        };
    } else {
        row = [&](int y) {
            for (std::uint32_t x = 0; x < width; ++x)
                texels[std::size_t(y) * width + x] = pack(FetchTexel(l, tex0, psm, x, std::uint32_t(y)));
        };
    }
    // A 256 by 128 texture is decoded on this thread, and one of 256 by 256 reaches the limit and
    // is split by rows. Each row writes only its own slice of the array, so their order doesn't
    // matter. The row function refers to locals of this call and must not outlive it.
    if (std::uint64_t(width) * height < 0x10000) {
        for (std::uint32_t y = 0; y < height; ++y)
            row(int(y));
    } else {
        ParallelFor(0, int(height) - 1, row);
    }
}

} // namespace

namespace {

void append_texture_pages(const Layout& layout, std::uint32_t width, std::uint32_t height,
                          std::vector<std::uint32_t>& pages) {
    // The bounds are inclusive, so width and height must be at least 1; zero would wrap around.
    AppendRectPages(layout, 0, width - 1, 0, height - 1, pages);
}

} // namespace

std::vector<std::uint32_t> TexturePages(const Layout& layout, std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint32_t> pages;
    append_texture_pages(layout, width, height, pages);
    return pages;
}

std::uint64_t PageVersion(const std::vector<std::uint32_t>& pages) {
    std::uint64_t sum = 0;
    for (std::uint32_t page : pages)
        sum += page_writes[page & (page_count - 1)];
    return sum;
}

std::uint64_t TextureVersion(const std::vector<std::uint32_t>& pages, bool palette) {
    return PageVersion(pages) + (palette ? 7 * clut.version : 0);
}

// Deals the 64-bit words of the pages out to four lanes in turn and carries the lanes from page to
// page, so the order of the pages matters. An empty list gives a fixed value.
std::uint64_t PageHash(const std::vector<std::uint32_t>& pages) {
    if (pages.empty())
        return 0x4614CBC9133F06FAull;
    std::uint64_t lanes[4] = {0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull,
                              0x27D4EB2F165667C5ull};
    const std::uint8_t* m = memory();
    for (std::uint32_t page : pages) {
        const std::uint8_t* bytes = m + std::size_t(page & (page_count - 1)) * page_size;
        for (std::uint32_t k = 0; k < page_size / 8; ++k) {
            std::uint64_t w;
            std::memcpy(&w, bytes + k * 8, 8);
            std::uint64_t& lane = lanes[k & 3];
            // Multiplication carries changes only towards higher bits; adding the shifted lane
            // brings the high bits back down.
            lane = (lane ^ w) * 0x100000001b3ull + (lane >> 29);
        }
    }
    return lanes[0] * 961 + lanes[1] * 31 + lanes[2] * 7 + lanes[3];
}

const TexCache& GetTexture(const Ctx& context) {
    FinishUpload();
    const std::uint64_t t = context.tex0;
    const std::uint32_t psm = std::uint32_t(t >> 20) & 0x3F;
    const std::uint32_t width = TextureSize((t >> 26) & 0xF), height = TextureSize((t >> 30) & 0xF);
    const Layout l =
        MakeLayout(TextureLayoutPsm(psm), std::uint32_t(t) & 0x3FFF, std::uint32_t(t >> 14) & 0x3F);
    // The pages in a vector the thread keeps: a lookup that finds its texture allocates nothing.
    thread_local std::vector<std::uint32_t> pages;
    pages.clear();
    append_texture_pages(l, width, height, pages);
    const bool palette = IsPaletteFormat(psm);
    const std::uint64_t version = TextureVersion(pages, palette);
    const std::uint64_t clut_term = palette ? clut.version : 0;
    const bool no_cache = switches().no_texture_cache;
    const Key key{t & ~cld_bits, registers.texa};
    const std::uint64_t bytes = std::uint64_t(width) * height * 4;

    auto found = cache.find(key);
    if (found != cache.end()) {
        TexCache& e = found->second;
        // With the cache switched off entries are still stored, but neither shortcut is taken and
        // each lookup decodes again.
        if (e.version == version && !no_cache) {
            e.last_use = ++uses;
            return e;
        }
        // The hash reads GS memory, so the wait has to come before it.
        WaitTexturePages(pages);
        ++live_stats.textures_with_changed_pages;
        if ((PageHash(pages) ^ clut_term) == e.content_hash && !no_cache) {
            ++live_stats.unchanged_textures;
            // Storing the new version lets the next lookup succeed on the counters alone, without
            // hashing again.
            e.version = version;
            e.last_use = ++uses;
            return e;
        }
        // The stale entry's bytes come off here because the shared path below adds them again.
        cached_bytes -= std::uint64_t(e.width) * e.height * 4;
    } else {
        // Evicting before the insertion keeps the new entry, whose last_use is still 0, from being
        // picked as the oldest.
        evict_for(bytes);
        found = cache.emplace(key, TexCache{}).first;
    }
    TexCache& e = found->second;
    WaitTexturePages(pages);
    cached_bytes += bytes;
    e.tex0 = key.tex0;
    e.texa = key.texa;
    e.version = version;
    e.last_use = ++uses;
    e.width = width;
    e.height = height;
    e.pages = pages;
    // Turns the 14-bit CLUT block number into a page number at 32 blocks a page: 0x2345 becomes
    // 0x11A.
    e.clut_page = (std::uint32_t(t >> 37) & 0x3FFF) >> 5;
    decode(e, t, psm, clut_term);
    return e;
}

namespace testing {

// The count of live arrays is left alone, since arrays shared outside the cache survive the clear.
void reset_texture_cache() {
    cache.clear();
    cached_bytes = 0;
    uses = 0;
    budget = standard_budget;
}

// Lowering the budget frees nothing by itself; entries go when the next new texture is inserted.
void set_texture_budget(std::uint64_t bytes) {
    budget = bytes;
}

std::size_t texture_cache_entries() {
    return cache.size();
}

std::uint64_t texture_cache_bytes() {
    return cached_bytes;
}

std::int64_t live_texel_arrays() {
    return live_arrays.load();
}

} // namespace testing

} // namespace gs
