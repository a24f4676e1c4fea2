// Picture files for the gallery's tests and bench: PNG through Cairo, JPEG through libjpeg, BMP by hand
// (the runtime's dump form and a bottom-up 24-bit one), from one pattern of pixels.
#pragma once

#include <cairo.h>
#include <jpeglib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace qor::testing {

// Opaque 0xRRGGBB of a pixel.
using Pattern = std::function<std::uint32_t(int x, int y)>;

// A pattern with detail everywhere, as a photo has.
inline std::uint32_t busy_pattern(int x, int y) {
    // Each channel wraps at 256 and keeps its low byte, so no channel spills into the next when
    // they are joined. At (10, 20) red is 70 + 60 = 130, green is 10 ^ 20 = 30 and blue is 200 /
    // 64 = 3, which gives 0x821E03.
    const auto r = static_cast<std::uint32_t>((x * 7 + y * 3) & 0xFF);
    const auto g = static_cast<std::uint32_t>((x ^ y) & 0xFF);
    const auto b = static_cast<std::uint32_t>((x * y / 64) & 0xFF);
    return r << 16 | g << 8 | b;
}

// An existing file is replaced, and an empty vector leaves an empty file. The stream is a
// temporary, so it is flushed and closed before the function returns and the file can be read at
// once.
inline void write_bytes_file(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A 24-bit PNG, as the runtime writes its screenshots.
inline void write_png_file(const std::filesystem::path& file, int width, int height, const Pattern& pattern) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            reinterpret_cast<std::uint32_t*>(data + y * stride)[x] = 0xFF000000u | pattern(x, y);
    // The pixels were written straight into memory, so Cairo has to be told before it uses the
    // surface again.
    cairo_surface_mark_dirty(s);
    cairo_surface_write_to_png(s, file.c_str());
    cairo_surface_destroy(s);
}

inline void write_jpeg_file(const std::filesystem::path& file, int width, int height, const Pattern& pattern,
                            int quality = 90) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    // The error handler must be in place before the compressor is created, since creation can
    // already report errors through it.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // From a null buffer and size 0 libjpeg allocates the output itself and enlarges it as needed;
    // the caller has to free it.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that is set first; they also set a
    // quality, so the wanted one follows them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = pattern(x, y);
            row[static_cast<std::size_t>(x) * 3] = static_cast<std::uint8_t>(p >> 16);
            row[static_cast<std::size_t>(x) * 3 + 1] = static_cast<std::uint8_t>(p >> 8);
            row[static_cast<std::size_t>(x) * 3 + 2] = static_cast<std::uint8_t>(p);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Finishing writes out the last data and sets the final buffer and size, so both are read only
    // after it.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    write_bytes_file(file, std::vector<std::uint8_t>(buffer, buffer + size));
    std::free(buffer);
}

// Little-endian, low byte first: 54 becomes 36 00 00 00 in hex. The vector must already reach at +
// 4 bytes.
inline void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A BMP with a 40-byte header: 32 bits top-down (the runtime's dump: alpha 255) or 24 bits bottom-up,
// with the height field and compression as given.
inline std::vector<std::uint8_t> bmp_bytes(int width, int height, int bits, const Pattern& pattern,
                                           std::uint32_t compression = 0) {
    const bool top_down = bits == 32;
    // Rows are padded to a multiple of 4 bytes: 321 pixels of 24 bits take 963 bytes and get a
    // stride of 964.
    const std::size_t stride =
        (static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 31) / 32 * 4;
    // 54 is the 14-byte file header plus the 40-byte one. Everything starts as zero, so padding
    // and unset fields need no writing, and a height of 0 leaves the headers alone.
    std::vector<std::uint8_t> b(54 + stride * static_cast<std::size_t>(height));
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, static_cast<std::uint32_t>(b.size()));
    put32(b, 10, 54);
    put32(b, 14, 40);
    put32(b, 18, static_cast<std::uint32_t>(width));
    // A negative height marks top-down rows; -180 is stored as 0xFFFFFF4C.
    put32(b, 22, static_cast<std::uint32_t>(top_down ? -height : height));
    b[26] = 1;
    b[28] = static_cast<std::uint8_t>(bits);
    // Only the header field changes; the pixels below are written uncompressed whatever the value.
    put32(b, 30, compression);
    for (int y = 0; y < height; ++y) {
        // Bottom-up, picture row 0 of 181 is stored as row 180.
        const int stored = top_down ? y : height - 1 - y;
        std::uint8_t* row = b.data() + 54 + stride * static_cast<std::size_t>(stored);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = pattern(x, y);
            std::uint8_t* px = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(bits / 8);
            px[0] = static_cast<std::uint8_t>(p);
            px[1] = static_cast<std::uint8_t>(p >> 8);
            px[2] = static_cast<std::uint8_t>(p >> 16);
            if (bits == 32)
                px[3] = 0xFF;
        }
    }
    return b;
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
inline std::vector<std::uint8_t> read_bytes_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Cairo's pixel at (x, y) as 0xAARRGGBB (premultiplied).
inline std::uint32_t pixel_at(cairo_surface_t* s, int x, int y) {
    // Drawing still pending must reach the memory before it is read directly. The surface has to
    // be an image surface with 32-bit pixels, and x and y must lie inside it.
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    return reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(s))[x];
}

} // namespace qor::testing
