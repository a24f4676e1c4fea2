// The whole image of a layout, assembled in the test from the layout and the host files alone.
#pragma once

#include "common/files.h"
#include "native/disc/iso_layout.h"

#include <vector>

namespace qor::testing {

inline std::vector<std::uint8_t> image_of(const IsoLayout& layout) {
    std::vector<std::uint8_t> image(std::uint64_t{layout.total_sectors} * iso_sector_bytes, 0);
    std::copy(layout.metadata.begin(), layout.metadata.end(), image.begin());
    for (const IsoFileEntry& e : layout.file_entries) {
        if (e.size == 0)
            continue;
        std::uint8_t* at = image.data() + std::uint64_t{e.sector} * iso_sector_bytes;
        ReadOnlyFile(e.host_path).read_at(0, std::span(at, e.size));
    }
    return image;
}

} // namespace qor::testing
