// The texture cache: textures decoded out of GS memory into RGBA8 arrays (R in the low byte), kept
// while the write counters of their pages, or the content of those pages, stay the same.
#pragma once

#include "native/gs/memory.h"
#include "native/gs/registers.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace gs {

struct TexCache {
    std::uint64_t tex0 = 0; // without CLD
    std::uint64_t texa = 0;
    std::uint32_t width = 0, height = 0;
    std::uint32_t clut_page = 0;
    std::vector<std::uint32_t> pages;
    std::uint64_t version = 0;
    std::uint64_t last_use = 0;
    std::shared_ptr<std::uint32_t[]> texels;
    std::uint64_t texel_count = 0;
    std::uint64_t content_hash = 0;
};

// The texture of a context's TEX0 with the current TEXA; valid until the next lookup (the texel array
// outlives the entry for whoever shares it).
const TexCache& GetTexture(const Ctx& context);
// Texture size exponents above 10 read as 10: no register value asks for more than 1024 texels a side.
inline std::uint32_t TextureSize(std::uint64_t field) {
    return 1u << (field > 10 ? 10 : field);
}
// The pages of a texture of a layout, row by row.
std::vector<std::uint32_t> TexturePages(const Layout& layout, std::uint32_t width, std::uint32_t height);
// The sum of the write counters of the pages.
std::uint64_t PageVersion(const std::vector<std::uint32_t>& pages);
// The version of a texture on the pages: their write counters, and for a palette format the CLUT's
// version too, so a new CLUT also makes the texture stale.
std::uint64_t TextureVersion(const std::vector<std::uint32_t>& pages, bool palette);
// A hash of the bytes of the pages.
std::uint64_t PageHash(const std::vector<std::uint32_t>& pages);

namespace testing {
// An empty cache with the standard budget.
void reset_texture_cache();
// The byte budget of decoded texels.
void set_texture_budget(std::uint64_t bytes);
// Entries in the cache and the texel bytes they hold.
std::size_t texture_cache_entries();
std::uint64_t texture_cache_bytes();
// Decoded texel arrays not yet freed, wherever they are held.
std::int64_t live_texel_arrays();
} // namespace testing

} // namespace gs
