/*
 * Picks a decoder by the first bytes and turns encoded bytes into a Picture that owns its Cairo
 * surface. The public functions meet in decode(); a header-only call takes the same path but stops
 * before a surface is made. The PNG and JPEG runs keep their state in a job owned by their caller,
 * so a library error can jump back, release the library's structures and abandon a half-filled
 * surface. DecodeResult::take then moves what is left into the Picture. The BMP path reads the
 * bytes itself, and checks the header's sizes against the buffer before it reads pixels.
 */
#include "launcher/pictures.h"

#include "host/file.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace qor {

namespace {

enum class Format { unknown, png, jpeg, bmp };

// Each test looks at the size before the bytes, so an empty or short span falls through to
// unknown.
Format format_of(std::span<const std::uint8_t> b) {
    static constexpr std::uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() >= 8 && std::memcmp(b.data(), png_signature, 8) == 0)
        return Format::png;
    // FF D8 starts a JPEG; the third FF begins the marker that follows it.
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return Format::jpeg;
    if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M')
        return Format::bmp;
    return Format::unknown;
}

// The status a header of that size gives: 0 is empty, beyond the caps too large.
PictureStatus size_status(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0)
        return PictureStatus::empty;
    // Both caps are needed: 16384 x 3906 is 63,995,904 pixels and passes, while 16384 x 3907 has
    // allowed sides but 64,012,288 pixels and is refused. The sides are tested first and the
    // product is 64-bit, so it does not overflow.
    if (width > picture_side_cap || height > picture_side_cap || width * height > picture_pixel_cap)
        return PictureStatus::too_large;
    return PictureStatus::decoded;
}

// A new surface for the decoder to fill; null when Cairo cannot make one.
cairo_surface_t* new_surface(int width, int height) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Cairo reports a failure through the status of the surface it returns, not through a null
    // pointer.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    // Cairo wants a flush before its memory is written directly, and a mark_dirty afterwards; the
    // second is done in take() or at the end of decode_bmp.
    cairo_surface_flush(s);
    return s;
}

// The 127 rounds to the nearest value: 101 at alpha 128 gives (12928 + 127) / 255 = 51, where a
// plain division gives 50. For 8-bit input the result is never above alpha, which premultiplied
// pixels require.
std::uint8_t premultiplied(std::uint32_t channel, std::uint32_t alpha) {
    return static_cast<std::uint8_t>((channel * alpha + 127) / 255);
}

// Pixels held as bytes B, G, R, A (Cairo's ARGB32 on this little-endian host) are premultiplied.
void premultiply_rows(cairo_surface_t* s) {
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    const int width = cairo_image_surface_get_width(s);
    const int height = cairo_image_surface_get_height(s);
    for (int y = 0; y < height; ++y) {
        unsigned char* p = data + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x, p += 4) {
            const std::uint32_t a = p[3];
            // At full alpha the multiplication would return the same bytes, so opaque pixels are
            // passed over.
            if (a == 255)
                continue;
            p[0] = premultiplied(p[0], a);
            p[1] = premultiplied(p[1], a);
            p[2] = premultiplied(p[2], a);
        }
    }
}

// What a library decoder fills in; it stays plain data, as the libraries leave through longjmp.
struct DecodeResult {
    // Set by the caller before the run; the run then ends once the header's size has been judged.
    bool header_only = false;
    // The starting value is the answer when a library fails before the header is read.
    PictureStatus status = PictureStatus::not_decodable;
    int width = 0, height = 0;
    // Owned here until take() moves it into a Picture or abandon() destroys it. A plain pointer is
    // used because longjmp runs no destructors.
    cairo_surface_t* surface = nullptr;

    // After a library error: no surface, and a picture that seemed good is damaged.
    void abandon() {
        if (surface)
            cairo_surface_destroy(surface);
        surface = nullptr;
        if (status == PictureStatus::decoded)
            status = PictureStatus::not_decodable;
    }
    // Call it once, after the run. The pixels are premultiplied before Cairo is told of the
    // change, and the pointer is cleared so that the surface has a single owner. Width and height
    // are passed on even without a surface.
    Picture take(bool premultiply) {
        Picture p;
        p.status = status;
        p.width = width;
        p.height = height;
        if (surface) {
            if (premultiply)
                premultiply_rows(surface);
            cairo_surface_mark_dirty(surface);
            p.surface.reset(surface);
            surface = nullptr;
        }
        return p;
    }
};

// ---- PNG

struct PngJob {
    // Borrowed from the caller, who keeps the bytes alive for the whole run.
    std::span<const std::uint8_t> bytes;
    // Never beyond bytes.size(), so the subtraction in png_read_bytes cannot wrap.
    std::size_t position = 0;
    DecodeResult out;
};

// libpng does not allow its error handler to return. The jump lands at the setjmp in run_png, and
// the message is dropped.
[[noreturn]] void png_fail(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// Warnings are dropped and decoding goes on.
void png_quiet(png_structp, png_const_charp) {}

void png_read_bytes(png_structp png, png_bytep out, png_size_t count) {
    auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
    // Compares against what is left instead of adding to the position, so a huge count cannot
    // overflow. png_error does not return, so the copy below runs only when all the bytes are
    // there.
    if (job->bytes.size() - job->position < count)
        png_error(png, "truncated");
    std::memcpy(out, job->bytes.data() + job->position, count);
    job->position += count;
}

// No object with a destructor lives here: libpng leaves through longjmp.
void run_png(PngJob* job) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (!png)
        return;
    png_infop info = png_create_info_struct(png);
    // One branch serves two cases: the info structure could not be made, or a later call failed
    // and jumped back here. png and info do not change between the setjmp and such a jump, so
    // their values still hold.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
        job->out.abandon();
        return;
    }
    png_set_read_fn(png, job, png_read_bytes);
    // Text and profile chunks are never shown; they get no large allocations either.
    png_set_chunk_malloc_max(png, 8u << 20);
    // Reads the chunks before the image data, which is enough for the size check.
    png_read_info(png, info);
    job->out.width = static_cast<int>(png_get_image_width(png, info));
    job->out.height = static_cast<int>(png_get_image_height(png, info));
    job->out.status = size_status(png_get_image_width(png, info), png_get_image_height(png, info));
    if (job->out.status != PictureStatus::decoded || job->out.header_only) {
        png_destroy_read_struct(&png, &info, nullptr);
        return;
    }
    // These steps bring each PNG kind to 8-bit B, G, R, A. Palettes, low-depth grey and
    // transparency chunks are expanded, 16-bit channels cut to 8, grey turned into three channels,
    // and 0xFF is added where a picture has no alpha.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    // Gives 7 passes for an interlaced picture and 1 otherwise. It has to be asked for before
    // png_read_update_info, which fixes the row layout.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // png_read_row writes this many bytes per row whatever the surface holds, so a picture 100
    // wide must give exactly 400.
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(job->out.width) * 4)
        png_error(png, "unexpected row size");
    // Stored in the job at once, so that an error in a later row can still release it through
    // abandon().
    job->out.surface = new_surface(job->out.width, job->out.height);
    if (!job->out.surface)
        png_error(png, "no surface");
    unsigned char* data = cairo_image_surface_get_data(job->out.surface);
    const int stride = cairo_image_surface_get_stride(job->out.surface);
    // Each pass of an interlaced picture fills in more pixels of the same rows, so every pass goes
    // over the whole surface again.
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < job->out.height; ++y)
            png_read_row(png, data + static_cast<std::ptrdiff_t>(y) * stride, nullptr);
    // Chunks after the last row are not read, so damage there does not refuse the picture.
    png_destroy_read_struct(&png, &info, nullptr);
}

// The job lives in this frame, outside the one that is jumped within. PNG stores straight alpha,
// hence the premultiplying take.
Picture decode_png(std::span<const std::uint8_t> bytes, bool header_only) {
    PngJob job;
    job.bytes = bytes;
    job.out.header_only = header_only;
    run_png(&job);
    return job.out.take(true);
}

// ---- JPEG

// More scans than any encoder writes: a file made to take minutes of decoding is refused.
constexpr int most_jpeg_scans = 500;

struct JpegJob {
    // Must stay the first member: jpeg_fail casts the library's error pointer back to the whole
    // job.
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    // Filled by the setjmp in run_jpeg before the first library call that can fail.
    std::jmp_buf jump;
    std::span<const std::uint8_t> bytes;
    // Zero or less in either one means no cover size, and so no reduction.
    int cover_width = 0, cover_height = 0;
    DecodeResult out;
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegJob*>(cinfo->err)->jump, 1);
}

// Replaces the library's printing to stderr. Damage that libjpeg only warns about does not stop
// the decoding.
void jpeg_quiet(j_common_ptr) {}

// The library calls this as it works. A progressive file can hold very many scans, each costing a
// pass over the picture; the 501st ends the run as an error.
void jpeg_watch_scans(j_common_ptr cinfo) {
    if (cinfo->is_decompressor &&
        reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > most_jpeg_scans)
        jpeg_fail(cinfo);
}

// The largest reduction (1/8, 1/4, 1/2) whose picture still covers the size; 1 without one.
unsigned jpeg_reduction(const JpegJob& job) {
    if (job.cover_width <= 0 || job.cover_height <= 0)
        return 1;
    // Tried from the strongest reduction down, so the first that covers is taken. For 4000 x 3000
    // and a cover of 600 x 300, 1/8 gives 500 x 375 and is too narrow; 1/4 gives 1000 x 750 and is
    // chosen.
    for (unsigned denominator : {8u, 4u, 2u}) {
        const auto reduced = [denominator](int side) {
            // Rounded up, as libjpeg does for its output size: 1001 at 1/8 is 126.
            return (static_cast<std::int64_t>(side) + denominator - 1) / denominator;
        };
        if (reduced(job.out.width) >= job.cover_width && reduced(job.out.height) >= job.cover_height)
            return denominator;
    }
    return 1;
}

// No object with a destructor lives here: libjpeg leaves through longjmp.
void run_jpeg(JpegJob* job) {
    jpeg_decompress_struct cinfo{};
    // Set before the create call, which keeps this pointer and can already fail through it.
    cinfo.err = jpeg_std_error(&job->errors);
    job->errors.error_exit = jpeg_fail;
    job->errors.output_message = jpeg_quiet;
    job->progress.progress_monitor = jpeg_watch_scans;
    if (setjmp(job->jump)) {
        jpeg_destroy_decompress(&cinfo);
        job->out.abandon();
        return;
    }
    jpeg_create_decompress(&cinfo);
    // Only possible after the create call, which clears the rest of the structure.
    cinfo.progress = &job->progress;
    cinfo.mem->max_memory_to_use = 1024L << 20;
    jpeg_mem_src(&cinfo, job->bytes.data(), static_cast<unsigned long>(job->bytes.size()));
    // TRUE makes a file that holds only tables, without a picture, an error.
    jpeg_read_header(&cinfo, TRUE);
    job->out.width = static_cast<int>(cinfo.image_width);
    job->out.height = static_cast<int>(cinfo.image_height);
    job->out.status = size_status(cinfo.image_width, cinfo.image_height);
    if (job->out.status != PictureStatus::decoded || job->out.header_only) {
        jpeg_destroy_decompress(&cinfo);
        return;
    }
    // A libjpeg-turbo layout that matches Cairo's bytes and sets the fourth to 0xFF. The picture
    // is opaque, so take() need not premultiply.
    cinfo.out_color_space = JCS_EXT_BGRA;
    cinfo.scale_num = 1;
    cinfo.scale_denom = jpeg_reduction(*job);
    jpeg_start_decompress(&cinfo);
    // The surface has the reduced size, while out.width and out.height keep the header's: a 4000
    // wide file at 1/8 has a surface 500 wide.
    job->out.surface =
        new_surface(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
    if (!job->out.surface)
        jpeg_fail(reinterpret_cast<j_common_ptr>(&cinfo));
    unsigned char* data = cairo_image_surface_get_data(job->out.surface);
    const int stride = cairo_image_surface_get_stride(job->out.surface);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = data + static_cast<std::ptrdiff_t>(cinfo.output_scanline) * stride;
        // The library advances output_scanline itself; a call that delivers no row would otherwise
        // repeat this loop for ever.
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1)
            jpeg_fail(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    jpeg_destroy_decompress(&cinfo);
}

Picture decode_jpeg(std::span<const std::uint8_t> bytes, bool header_only, int cover_width,
                    int cover_height) {
    // Owned outside run_jpeg, so the jump there does not skip this destructor.
    auto job = std::make_unique<JpegJob>();
    job->bytes = bytes;
    job->out.header_only = header_only;
    job->cover_width = cover_width;
    job->cover_height = cover_height;
    run_jpeg(job.get());
    return job->out.take(false);
}

// ---- BMP

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    // Does no range check: the caller makes sure that at + 3 lies inside the span.
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

constexpr std::uint32_t bi_rgb = 0;
constexpr std::uint32_t bi_bitfields = 3;

// Uncompressed 24- and 32-bit pictures with a header of 40 bytes or more (BI_RGB, or BI_BITFIELDS with
// the standard masks); 32-bit BI_RGB is opaque, as its fourth byte is no alpha by the format.
Picture decode_bmp(std::span<const std::uint8_t> b, bool header_only) {
    Picture p;
    constexpr std::size_t file_header = 14;
    // With 54 bytes present, the fixed fields read below, which end at byte 33, are all in range.
    if (b.size() < file_header + 40)
        return p;
    const std::uint64_t pixel_offset = le32(b, 10);
    const std::uint64_t header_size = le32(b, 14);
    if (header_size < 40 || file_header + header_size > b.size())
        return p;
    const auto width = static_cast<std::int32_t>(le32(b, 18));
    const auto stored_height = static_cast<std::int32_t>(le32(b, 22));
    const std::uint16_t planes = le16(b, 26);
    const std::uint16_t bits = le16(b, 28);
    const std::uint32_t compression = le32(b, 30);
    const bool top_down = stored_height < 0;
    // Negated in 64 bits, because -2147483648 has no positive 32-bit counterpart. A negative
    // height means that the top row is stored first.
    const std::int64_t height = top_down ? -static_cast<std::int64_t>(stored_height) : stored_height;
    p.width = width;
    p.height = static_cast<int>(std::min<std::int64_t>(height, INT32_MAX));
    // Leaves the status at not_decodable, where size_status would call a negative width empty.
    if (width < 0)
        return p;
    p.status = size_status(width, height);
    if (p.status != PictureStatus::decoded)
        return p;
    // Back to failure until the remaining checks have passed, so each early return below reports
    // it.
    p.status = PictureStatus::not_decodable;
    if (planes != 1 || (bits != 24 && bits != 32))
        return p;
    bool use_alpha = false;
    if (compression == bi_bitfields) {
        // The masks follow a 40-byte header, or are its own fields in the longer ones.
        const std::size_t masks = file_header + 40;
        // From 56 bytes on, the header has a fourth mask for alpha. The masks start at byte 54, so
        // the file must reach byte 70 with it and 66 without.
        const bool alpha_field = header_size >= 56;
        if (bits != 32 || masks + (alpha_field ? 16 : 12) > b.size())
            return p;
        if (le32(b, masks) != 0x00FF0000 || le32(b, masks + 4) != 0x0000FF00 ||
            le32(b, masks + 8) != 0x000000FF)
            return p;
        const std::uint32_t alpha_mask = alpha_field ? le32(b, masks + 12) : 0;
        if (alpha_mask != 0 && alpha_mask != 0xFF000000)
            return p;
        // An alpha mask of 0 means the fourth byte is not alpha, and the picture is drawn opaque.
        use_alpha = alpha_mask != 0;
    } else if (compression != bi_rgb) {
        return p;
    }
    const std::uint64_t row_bytes = static_cast<std::uint64_t>(width) * (bits / 8);
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 15 bytes, and (120 + 31) / 32 * 4 gives
    // a stride of 16.
    const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
    // At least 1, as size_status refused a height of 0, so rows - 1 does not wrap below. Three
    // rows of that width need 16 * 2 + 15 = 47 bytes.
    const auto rows = static_cast<std::uint64_t>(height);
    // The last row may come without its padding.
    if (pixel_offset > b.size() || (b.size() - pixel_offset) < stride * (rows - 1) + row_bytes)
        return p;
    p.status = PictureStatus::decoded;
    if (header_only)
        return p;
    cairo_surface_t* s = new_surface(width, static_cast<int>(height));
    if (!s) {
        p.status = PictureStatus::not_decodable;
        return p;
    }
    unsigned char* data = cairo_image_surface_get_data(s);
    const int out_stride = cairo_image_surface_get_stride(s);
    for (std::int64_t y = 0; y < height; ++y) {
        // Bottom-up files store the last row first: with 3 rows, y = 0 reads stored row 2.
        const std::uint64_t stored_row =
            top_down ? static_cast<std::uint64_t>(y) : rows - 1 - static_cast<std::uint64_t>(y);
        const std::uint8_t* in = b.data() + pixel_offset + stored_row * stride;
        auto* out = reinterpret_cast<std::uint32_t*>(data + y * out_stride);
        for (std::int32_t x = 0; x < width; ++x, in += bits / 8) {
            // A 24-bit pixel has no fourth byte; in[3] would belong to its neighbour or lie past
            // the end.
            const std::uint32_t alpha = bits == 32 && use_alpha ? in[3] : 0xFF;
            out[x] = alpha << 24 | std::uint32_t{premultiplied(in[2], alpha)} << 16 |
                     std::uint32_t{premultiplied(in[1], alpha)} << 8 | premultiplied(in[0], alpha);
        }
    }
    cairo_surface_mark_dirty(s);
    p.surface.reset(s);
    return p;
}

// Unknown bytes give a default Picture: not_decodable, with no size and no surface.
Picture decode(std::span<const std::uint8_t> bytes, bool header_only, int cover_width, int cover_height) {
    switch (format_of(bytes)) {
    case Format::png:
        return decode_png(bytes, header_only);
    case Format::jpeg:
        return decode_jpeg(bytes, header_only, cover_width, cover_height);
    case Format::bmp:
        return decode_bmp(bytes, header_only);
    default:
        return {};
    }
}

} // namespace

Picture decode_picture(std::span<const std::uint8_t> bytes, int cover_width, int cover_height) {
    return decode(bytes, false, cover_width, cover_height);
}

// The cover size does not matter here, as run_jpeg returns before it chooses a reduction.
Picture read_picture_header(std::span<const std::uint8_t> bytes) {
    return decode(bytes, true, 0, 0);
}

Picture decode_picture_file(const std::filesystem::path& file, int cover_width, int cover_height) {
    Picture p;
    // Stands for the early returns below; a file above the cap changes it to too_large.
    p.status = PictureStatus::unreadable;
    int fd = -1;
    if (host::open_for_read(file, fd) != 0)
        return p;
    std::uint64_t size = 0;
    if (host::file_size(fd, size) != 0 || size > picture_file_cap) {
        if (size > picture_file_cap)
            p.status = PictureStatus::too_large;
        host::close_file(fd);
        return p;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::size_t done = 0;
    // A read may return less than was asked for, so the loop goes on from where the last one
    // ended. It stops at an error or at the end of the file.
    while (done < bytes.size()) {
        const host::IoResult r = host::read_at(fd, bytes.data() + done, bytes.size() - done, done);
        if (r.error || r.bytes == 0)
            break;
        done += r.bytes;
    }
    host::close_file(fd);
    // A file that shrank while it was read is decoded as far as it goes.
    bytes.resize(done);
    return decode_picture(bytes, cover_width, cover_height);
}

} // namespace qor
