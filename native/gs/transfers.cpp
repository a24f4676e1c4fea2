/*
 * Moves rectangles of pixels into, out of and within the GS's local memory. Starting an upload
 * only records its rectangle and cursor in the shared upload state; later pieces of image data go
 * through unpack and write_pixels, which advance that cursor until the rectangle is full.
 * FinishUpload then turns the changes into page versions and GPU updates, and runs again before
 * the next upload replaces the state. Read-backs and local copies run to their end within the
 * starting call. A read-back fills a byte buffer that TakeReadBack hands out piece by piece, so it
 * must come first.
 */
#include "native/gs/transfers.h"

#include "native/gs/async_queue.h"
#include "native/gs/gpu/gpu.h"
#include "native/gs/gs.h"
#include "native/gs/gs_switches.h"
#include "native/gs/jobs.h"
#include "native/gs/memory.h"
#include "native/gs/registers.h"
#include "native/gs/stats.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

namespace gs {

namespace {

// How one pixel of a format travels between the EE and local memory.
enum class Unit : std::uint8_t { u32, u24, u16, u8, u4 };

// Describes where a pixel value sits: a stored word holds (value << shift) & mask, so shift must
// name the lowest bit of mask. Shift and mask apply to 32-bit layouts only.
struct TransferFormat {
    Unit unit;
    std::uint32_t layout_psm; // PSMT8H, PSMT4HL and PSMT4HH live in the top bits of 32-bit words
    std::uint32_t shift;
    std::uint32_t mask; // of the 32-bit word
};

// The three formats kept in the top bits borrow the 32-bit layout, so their pixel addresses are
// those of whole words. For psm_t4hh a value of 0xA becomes 0xA0000000 in the word.
TransferFormat transfer_format(std::uint32_t psm) {
    switch (psm) {
    case psm_t8h:
        return {Unit::u8, psm_ct32, 24, 0xFF000000};
    case psm_t4hl:
        return {Unit::u4, psm_ct32, 24, 0x0F000000};
    case psm_t4hh:
        return {Unit::u4, psm_ct32, 28, 0xF0000000};
    case psm_ct24:
    case psm_z24:
        return {Unit::u24, psm, 0, 0x00FFFFFF};
    default:
        break;
    }
    // A kind that is neither 32-bit, 8-bit nor 4-bit counts as 16-bit, so an unknown psm ends up
    // wherever LayoutKind puts it.
    const std::uint32_t kind = LayoutKind(psm);
    const Unit unit = is_32bit_kind(kind) ? Unit::u32
                      : kind == kind_t8   ? Unit::u8
                      : kind == kind_t4   ? Unit::u4
                                          : Unit::u16;
    return {unit, psm, 0, 0xFFFFFFFF};
}

// Half-bytes a pixel of the unit takes on the way.
std::uint32_t nibbles_per_pixel(Unit unit) {
    // Indexed by the enumerator's value, so the order must match Unit. Counting half-bytes keeps
    // the 4-bit formats in whole numbers.
    constexpr std::uint32_t nibbles[] = {8, 6, 4, 2, 1};
    return nibbles[std::size_t(unit)];
}

// The pixel value of a format at an address of its layout.
std::uint32_t load_pixel(const TransferFormat& f, const Layout& l, std::uint32_t address) {
    const std::uint32_t v = read_at(l, address);
    // Narrower kinds hold nothing but the pixel, so their value needs no masking. With psm_t8h a
    // word of 0x5A112233 gives 0x5A.
    return is_32bit_kind(l.kind) ? (v & f.mask) >> f.shift : v;
}

// Stores a pixel value of a format at an address of a layout of kind K; false when memory already held
// it. 32-bit kinds keep the bits outside the format's mask.
template <std::uint32_t K>
bool store_kind(std::uint8_t* m, const TransferFormat& f, std::uint32_t address, std::uint32_t value) {
    if constexpr (K == kind_ct32) {
        const std::uint32_t old = load32(m, address);
        // The mask also cuts off value bits too wide for the format. Storing 7 as psm_t4hl over
        // 0xAB123456 gives 0xA7123456.
        const std::uint32_t stored = (f.mask & (value << f.shift)) | (~f.mask & old);
        store32(m, address, stored);
        return stored != old;
    } else if constexpr (K == kind_t8) {
        std::uint8_t& byte = m[address & memory_mask];
        const bool changed = byte != std::uint8_t(value);
        byte = std::uint8_t(value);
        return changed;
    } else if constexpr (K == kind_t4) {
        const bool changed = load_nibble(m, address) != (value & 0xF);
        store_nibble(m, address, value);
        return changed;
    } else {
        const bool changed = load16(m, address) != std::uint16_t(value);
        store16(m, address, std::uint16_t(value));
        return changed;
    }
}

// Calls f with the kind whose stores a layout kind takes, as a constant.
template <class F> void with_store_kind(std::uint32_t kind, F f) {
    // Picking the kind here lets store_kind be compiled per kind, with no test of it for each
    // pixel. Kinds of equal pixel size can share a store because the address already carries their
    // differences in layout.
    if (is_32bit_kind(kind))
        f(std::integral_constant<std::uint32_t, kind_ct32>{});
    else if (kind == kind_t8)
        f(std::integral_constant<std::uint32_t, kind_t8>{});
    else if (kind == kind_t4)
        f(std::integral_constant<std::uint32_t, kind_t4>{});
    else
        f(std::integral_constant<std::uint32_t, kind_ct16>{});
}

// The one host-to-local transfer and its cursor. active means the rectangle still takes data;
// dirty means memory has changed since the last FinishUpload. They are independent: a full upload
// may be dirty, and a running one may be clean.
struct Upload {
    bool active = false;
    bool dirty = false;
    std::uint32_t dpsm = 0, dbp = 0, dbw = 0, dsax = 0, dsay = 0, rrw = 0, rrh = 0;
    std::uint32_t x = 0, y = 0;
    TransferFormat format{};
    Layout layout{};
    // The bytes of a 24-bit pixel that the last data ended inside.
    std::uint8_t partial[3] = {};
    std::uint32_t partial_length = 0;
};
Upload upload;

std::vector<std::uint8_t> read_back_buffer;
// Bytes of the buffer already handed out; it never exceeds the buffer's size, because both are
// reset together.
std::size_t read_back_taken = 0;
std::uint32_t read_backs_logged = 0;
constexpr std::uint32_t read_back_log_limit = 2000;

// Rectangle of a transfer register pair.
struct Rect {
    std::uint32_t width, height;
};
Rect transfer_size() {
    return {std::uint32_t(registers.trxreg) & 0xFFF, std::uint32_t(registers.trxreg >> 32) & 0xFFF};
}

// The source and destination buffers of BITBLTBUF and the positions of TRXPOS.
struct TransferRegisters {
    std::uint32_t sbp, sbw, spsm, dbp, dbw, dpsm;
    std::uint32_t ssax, ssay, dsax, dsay;
};
TransferRegisters transfer_registers() {
    const std::uint64_t b = registers.bitbltbuf, p = registers.trxpos;
    // The low half of BITBLTBUF describes the source and the high half the destination; TRXPOS is
    // split the same way.
    return {std::uint32_t(b) & 0x3FFF,       std::uint32_t(b >> 16) & 0x3F,  std::uint32_t(b >> 24) & 0x3F,
            std::uint32_t(b >> 32) & 0x3FFF, std::uint32_t(b >> 48) & 0x3F,  std::uint32_t(b >> 56) & 0x3F,
            std::uint32_t(p) & 0x7FF,        std::uint32_t(p >> 16) & 0x7FF, std::uint32_t(p >> 32) & 0x7FF,
            std::uint32_t(p >> 48) & 0x7FF};
}

void start_upload() {
    // Must come before the fields change, since it works out the changed pages from the old layout
    // and rectangle.
    FinishUpload();
    const TransferRegisters t = transfer_registers();
    Upload& u = upload;
    u.dbp = t.dbp;
    u.dbw = t.dbw;
    u.dpsm = t.dpsm;
    u.dsax = t.dsax;
    u.dsay = t.dsay;
    const Rect size = transfer_size();
    u.rrw = size.width;
    u.rrh = size.height;
    u.x = u.dsax;
    u.y = u.dsay;
    u.active = true;
    u.dirty = false;
    u.partial_length = 0;
    u.format = transfer_format(u.dpsm);
    u.layout = MakeLayout(u.format.layout_psm, u.dbp, u.dbw);
    ++live_stats.transfers;
    // An empty rectangle would make the size minus one wrap round, so it ends the transfer at once
    // and its data is dropped.
    if (u.rrw && u.rrh)
        WaitUploadRect(u.layout, u.dsax, u.dsax + u.rrw - 1, u.dsay, u.dsay + u.rrh - 1);
    else
        u.active = false;
}

// Stores pixel values at the cursor, a run along one row of one page at a time, and moves the cursor
// on; stops when the rectangle is full. values(i) is pixel i; store(page start, offset in the page, value)
// says whether the value changed memory.
template <class Values, class Store> void write_pixels(Values values, std::size_t count, Store store) {
    Upload& u = upload;
    const Layout& l = u.layout;
    std::size_t done = 0;
    while (done < count && u.active) {
        const std::uint32_t column = u.x & (l.page_width - 1);
        // A span ends at the first of three limits: the data, the row of the rectangle, or the
        // page. With pages 64 pixels wide, a row of 16 pixels from x = 60 goes as 4 and then 12,
        // so page_start and the row of offsets hold for the whole span.
        const std::uint32_t span =
            std::uint32_t(std::min<std::size_t>({count - done, u.dsax + u.rrw - u.x, l.page_width - column}));
        const std::uint32_t page = (u.y >> l.log2_page_height) * l.pages_per_row + (u.x >> l.log2_page_width);
        const std::uint32_t page_start = l.base + page * page_size;
        const std::uint32_t* offsets = l.table + ((u.y & (l.page_height - 1)) << l.log2_page_width) + column;
        bool changed = false;
        for (std::uint32_t k = 0; k < span; ++k)
            changed |= store(page_start, offsets[k], values(done + k));
        // Stays set until FinishUpload, so an upload that rewrites what memory already held
        // changes no page version.
        u.dirty |= changed;
        done += span;
        u.x += span;
        if (u.x == u.dsax + u.rrw) {
            u.x = u.dsax;
            if (++u.y == u.dsay + u.rrh)
                u.active = false;
        }
    }
}

template <class Values> void write_pixels(Values values, std::size_t count) {
    const TransferFormat f = upload.format;
    std::uint8_t* m = memory();
    with_store_kind(upload.layout.kind, [&](auto kind) {
        // The page start counts bytes, so it is doubled for 4-bit kinds: page start 8192 with
        // offset 5 is nibble 16389.
        write_pixels(values, count, [&](std::uint32_t page, std::uint32_t offset, std::uint32_t v) {
            // 4-bit offsets count nibbles.
            return store_kind<kind>(m, f, kind == kind_t4 ? page * 2 + offset : page + offset, v);
        });
    });
}

// Unpacks the whole pixels of the data, a chunk at a time, while the transfer runs; trailing bytes that
// do not fill a pixel are left. Returns the bytes used.
std::size_t unpack(const std::uint8_t* bytes, std::size_t length) {
    // Must be even, because a byte of 4-bit data fills two values.
    constexpr std::size_t chunk = 64;
    std::uint32_t values[chunk];
    const Unit unit = upload.format.unit;
    const std::size_t size = nibbles_per_pixel(unit) / 2; // bytes; 0 for 4-bit pixels
    std::size_t used = 0;
    while (upload.active) {
        std::size_t n = 0;
        if (unit == Unit::u4) {
            for (; n < chunk && used < length; n += 2, ++used) {
                // The low half-byte is the left pixel: 0x21 gives 1, then 2.
                values[n] = bytes[used] & 0xF;
                values[n + 1] = bytes[used] >> 4;
            }
        } else if (unit == Unit::u32) {
            // Whole words go straight from the data.
            const std::uint8_t* words = bytes + used;
            // All whole words are taken in one call; write_pixels stops by itself when the
            // rectangle fills, and the words beyond it still count as used.
            n = (length - used) / 4;
            used += n * 4;
            if (n)
                write_pixels(
                    [words](std::size_t i) {
                        std::uint32_t v;
                        // Copied rather than read through a pointer cast, as the data need not be
                        // aligned.
                        std::memcpy(&v, words + i * 4, 4);
                        return v;
                    },
                    n);
            break;
        } else {
            for (; n < chunk && used + size <= length; ++n, used += size) {
                // The copy fills just the low 2 or 3 bytes, or 1, so the rest must be cleared
                // first.
                values[n] = 0;
                std::memcpy(&values[n], bytes + used, size);
            }
        }
        // Less than a pixel is left. The upload may still be active, so without this the loop
        // would never end.
        if (n == 0)
            break;
        write_pixels([&values](std::size_t i) { return values[i]; }, n);
    }
    return used;
}

void apply_image_data(const std::uint8_t* bytes, std::size_t length) {
    Upload& u = upload;
    // Completes the split pixel before anything else, to keep the pixels in order. If 4 bytes
    // arrive and then 5, the first call stores one pixel and keeps 1 byte; the second takes 2
    // bytes to finish the second pixel and unpacks the other 3 as the third.
    if (u.format.unit == Unit::u24 && u.partial_length) {
        const std::size_t take = std::min<std::size_t>(3 - u.partial_length, length);
        std::memcpy(u.partial + u.partial_length, bytes, take);
        u.partial_length += std::uint32_t(take);
        bytes += take;
        length -= take;
        if (u.partial_length < 3)
            return;
        u.partial_length = 0;
        unpack(u.partial, 3);
    }
    const std::size_t used = unpack(bytes, length);
    // The rectangle filled up in either unpack call. Finishing now, with active already false,
    // lets the complete picture go to a GPU target; surplus bytes are dropped.
    if (!u.active)
        return FinishUpload();
    if (u.format.unit == Unit::u24) {
        u.partial_length = std::uint32_t(length - used);
        std::memcpy(u.partial, bytes + used, u.partial_length);
    }
}

// The first entry logged truncates the file and later ones append. pixels must not be empty, since
// the minimum and maximum are dereferenced; ReadBack returns early for an empty rectangle.
void log_read_back(const char* source, std::uint32_t psm, std::uint32_t x, std::uint32_t y, Rect size,
                   const std::vector<std::uint32_t>& pixels) {
    if (!switches().readback_log || read_backs_logged >= read_back_log_limit)
        return;
    std::FILE* file = std::fopen(".cache/native/gs_readback.txt", read_backs_logged ? "a" : "w");
    if (!file)
        return;
    ++read_backs_logged;
    const auto [low, high] = std::minmax_element(pixels.begin(), pixels.end());
    const auto zeros = std::count(pixels.begin(), pixels.end(), 0u);
    std::fprintf(file, "%s psm %02X at %u,%u %ux%u: min %08X max %08X zeros %u\n", source, psm, x, y,
                 size.width, size.height, *low, *high, unsigned(zeros));
    std::fclose(file);
}

void local_copy() {
    if (gpu::Active())
        gpu::NoteNotRendered("local copy");
    const TransferRegisters t = transfer_registers();
    const TransferFormat source_format = transfer_format(t.spsm);
    const TransferFormat dest_format = transfer_format(t.dpsm);
    const Layout source = MakeLayout(source_format.layout_psm, t.sbp, t.sbw);
    const Layout dest = MakeLayout(dest_format.layout_psm, t.dbp, t.dbw);
    const std::uint32_t ssax = t.ssax, ssay = t.ssay, dsax = t.dsax, dsay = t.dsay;
    const Rect size = transfer_size();
    ++live_stats.transfers;
    // Comes before the first load, so that the copy reads memory with the pending work done.
    WaitAll();
    for (std::uint32_t y = dsay; y < dsay + size.height; ++y)
        for (std::uint32_t x = dsax; x < dsax + size.width; ++x) {
            // Adding before subtracting keeps the unsigned sum from wrapping, as x is at least
            // dsax: with ssax 10 and dsax 100, x = 103 reads column 13.
            const std::uint32_t value =
                load_pixel(source_format, source, address_of(source, x + ssax - dsax, y + ssay - dsay));
            const std::uint32_t address = address_of(dest, x, y);
            // 4-bit addresses count nibbles and are halved to find the page. Unlike an upload, the
            // copy counts a write for each pixel, even if the value stays the same.
            ++page_writes[page_of(dest.kind == kind_t4 ? address >> 1 : address)];
            with_store_kind(dest.kind,
                            [&](auto kind) { store_kind<kind>(memory(), dest_format, address, value); });
        }
}

} // namespace

void StartTransfer(std::uint32_t direction) {
    switch (direction) {
    case 0:
        start_upload();
        break;
    case 1:
        ReadBack();
        break;
    case 2:
        local_copy();
        break;
    default:
        break;
    }
}

// Front doors take precedence, then a running queue; otherwise the data is unpacked right here on
// the calling thread.
void WriteImageData(const std::uint8_t* bytes, std::size_t length) {
    if (front_doors) [[unlikely]]
        return front_doors->WriteImageData(bytes, length);
    if (AsyncQueue* q = RunningQueue())
        return q->image_data(bytes, length);
    ApplyImageData(bytes, length);
}

void ApplyImageData(const std::uint8_t* bytes, std::size_t length) {
    if (!upload.active)
        return;
    ensure_memory();
    live_stats.transfer_bytes += length;
    ScopedTimer timer(live_stats.transfer_time);
    apply_image_data(bytes, length);
}

void FinishUpload() {
    Upload& u = upload;
    if (!u.dirty)
        return;
    // Cleared while the upload may still be running; data that changes memory afterwards sets it
    // again, and the next call counts the pages once more.
    u.dirty = false;
    // Covers the whole rectangle, including rows not yet written. A dirty upload has a non-zero
    // size, so the subtractions cannot wrap.
    const std::vector<std::uint32_t> pages =
        RectPages(u.layout, u.dsax, u.dsax + u.rrw - 1, u.dsay, u.dsay + u.rrh - 1);
    for (std::uint32_t page : pages)
        ++page_writes[page];
    if (!gpu::Active())
        return;
    // A target receives the pixels directly only when the rectangle is complete, in a 32-bit or
    // 24-bit colour format, and a target exists at that base and width. In other cases the pages
    // are just invalidated.
    if (u.active || (u.dpsm != psm_ct32 && u.dpsm != psm_ct24) || !gpu::HasTarget(u.dbp, u.dbw))
        return gpu::InvalidatePages(pages);
    std::vector<std::uint32_t> pixels;
    pixels.reserve(std::size_t(u.rrw) * u.rrh);
    for (std::uint32_t y = u.dsay; y < u.dsay + u.rrh; ++y)
        for (std::uint32_t x = u.dsax; x < u.dsax + u.rrw; ++x)
            pixels.push_back(read_pixel(u.layout, x, y));
    gpu::UploadToTarget(u.dbp, u.dbw, u.dsax, u.dsay, u.rrw, u.rrh, pixels);
}

void ReadBack() {
    const TransferRegisters t = transfer_registers();
    const std::uint32_t sbp = t.sbp, sbw = t.sbw, spsm = t.spsm, ssax = t.ssax, ssay = t.ssay;
    const Rect size = transfer_size();
    read_back_buffer.clear();
    read_back_taken = 0;
    const std::size_t count = std::size_t(size.width) * size.height;
    // Above 1,048,576 pixels, as for an empty rectangle, the buffer stays empty and TakeReadBack
    // delivers zeros.
    if (count == 0 || count > 0x100000)
        return;

    std::vector<std::uint32_t> pixels;
    const char* source = "memory";
    // When ReadDepth fails, the branch below reads the same rectangle from memory instead.
    if (gpu::Active() && (spsm == psm_z32 || spsm == psm_z24) &&
        gpu::ReadDepth(sbp, ssax, ssay, size.width, size.height, pixels)) {
        source = "gpu";
        if (spsm == psm_z24)
            for (std::uint32_t& v : pixels)
                v >>= 8;
    } else {
        if (gpu::Active())
            gpu::NoteNotRendered("local to host from GS memory");
        WaitAll();
        const TransferFormat format = transfer_format(spsm);
        const Layout layout = MakeLayout(format.layout_psm, sbp, sbw);
        pixels.resize(count);
        for (std::uint32_t j = 0; j < size.height; ++j)
            for (std::uint32_t k = 0; k < size.width; ++k)
                pixels[std::size_t(j) * size.width + k] =
                    load_pixel(format, layout, address_of(layout, ssax + k, ssay + j));
    }
    // Makes the length exactly count whatever ReadDepth delivered, as the packing loops below
    // index up to it.
    pixels.resize(count);

    const std::uint32_t nibbles = nibbles_per_pixel(transfer_format(spsm).unit);
    // Rounds up to whole bytes: three 4-bit pixels take 2. The buffer was cleared above, so the
    // new bytes are zero, which the OR below relies on.
    read_back_buffer.resize((count * nibbles + 1) / 2);
    std::uint8_t* out = read_back_buffer.data();
    if (nibbles == 1) {
        for (std::size_t i = 0; i < count; ++i)
            out[i / 2] |= std::uint8_t((pixels[i] & 0xF) << (i & 1 ? 4 : 0));
    } else {
        // Copies the low bytes of each value, back to back: 24-bit pixel 2 starts at byte 6.
        for (std::size_t i = 0; i < count; ++i)
            std::memcpy(out + i * nibbles / 2, &pixels[i], nibbles / 2);
    }
    log_read_back(source, spsm, ssax, ssay, size, pixels);
}

// Successive calls continue where the last one stopped. With 10 bytes buffered, two calls for 8
// return 8 and then 2, the second filling its last 6 bytes with zeros.
std::size_t TakeReadBack(std::uint8_t* destination, std::size_t size) {
    if (front_doors) [[unlikely]]
        return front_doors->TakeReadBack(destination, size);
    // Comes before the buffer's size is read, since a read-back still in the queue would replace
    // the buffer.
    DrainQueue();
    const std::size_t n = std::min(size, read_back_buffer.size() - read_back_taken);
    if (n)
        std::memcpy(destination, read_back_buffer.data() + read_back_taken, n);
    if (size > n)
        std::memset(destination + n, 0, size - n);
    read_back_taken += n;
    return n;
}

namespace testing {

// Drops a running upload without FinishUpload, so changes not yet counted never reach the page
// versions.
void reset_transfers() {
    upload = Upload{};
    read_back_buffer.clear();
    read_back_taken = 0;
    read_backs_logged = 0;
}

} // namespace testing

} // namespace gs
