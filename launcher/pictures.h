// The gallery's picture decoding: PNG (libpng), JPEG (libjpeg-turbo) and uncompressed 24- and 32-bit
// BMP (our own reader), told apart by their first bytes, into Cairo image surfaces (ARGB32,
// premultiplied). Width and height are read and checked before any pixel memory is allocated.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace qor {

struct SurfaceRelease {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceRelease>;

// Pictures wider or higher than this, or of more pixels than the second, are not decoded.
inline constexpr std::int64_t picture_side_cap = 16384;
inline constexpr std::int64_t picture_pixel_cap = 64'000'000;
// Files larger than this are not read.
inline constexpr std::uint64_t picture_file_cap = 512ull << 20;

enum class PictureStatus {
    decoded,
    unreadable,    // the file could not be read
    not_decodable, // no PNG, JPEG or supported BMP, or damaged
    empty,         // a width or height of 0
    too_large      // beyond the caps
};

struct Picture {
    PictureStatus status = PictureStatus::not_decodable;
    int width = 0, height = 0; // of the file's header, also when it was not decoded
    Surface surface;           // only when decoded
};

// Decodes a picture. With a cover size, a JPEG may be decoded at 1/2, 1/4 or 1/8 of its size when the
// result still covers cover_width x cover_height; other formats come at their full size.
Picture decode_picture(std::span<const std::uint8_t> bytes, int cover_width = 0, int cover_height = 0);
Picture decode_picture_file(const std::filesystem::path& file, int cover_width = 0, int cover_height = 0);
// Only the header: status is decoded when the picture would be decoded (no pixels are read).
Picture read_picture_header(std::span<const std::uint8_t> bytes);

} // namespace qor
