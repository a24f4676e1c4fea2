// The gallery's picture reading: any bytes give a status without a crash; a header that says the picture
// decodes agrees with the decode on its size, BMP files are decoded whole (our own reader), and PNG and
// JPEG files of up to a megapixel too.
#include "fuzz/fuzz_check.h"
#include "launcher/pictures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const qor::Picture header = qor::read_picture_header(bytes);
    QOR_FUZZ_CHECK(!header.surface);
    const bool bmp = size >= 2 && data[0] == 'B' && data[1] == 'M';
    const bool small = static_cast<std::int64_t>(header.width) * header.height <= 1'000'000;
    if (header.status != qor::PictureStatus::decoded || (!bmp && !small))
        return 0;
    QOR_FUZZ_CHECK(header.width > 0 && header.height > 0);
    const qor::Picture picture = qor::decode_picture(bytes);
    if (bmp)
        QOR_FUZZ_CHECK(picture.surface);
    if (picture.surface) {
        QOR_FUZZ_CHECK(picture.status == qor::PictureStatus::decoded);
        QOR_FUZZ_CHECK(cairo_image_surface_get_width(picture.surface.get()) == header.width);
        QOR_FUZZ_CHECK(cairo_image_surface_get_height(picture.surface.get()) == header.height);
    }
    return 0;
}
