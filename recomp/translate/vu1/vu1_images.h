// The static model of VU1 micro memory: every MPG upload of the program's ".vutext" VIF packets is
// written into it in file order, and each run of written words becomes one microcode image, the unit
// that the VU1 translator translates and the runtime checks against micro memory before running it.
#pragma once

#include "common/elf_image.h"

#include <cstdint>
#include <vector>

namespace qor {

// One MPG packet of ".vutext".
struct MpgUpload {
    std::uint32_t data_addr = 0; // guest address of the first microcode word
    std::uint32_t vu_addr = 0;   // micro-memory byte address the upload begins at
    std::uint32_t pairs = 0;     // 1-256
    bool operator==(const MpgUpload&) const = default;
};

// A run of written micro-memory words; address is a multiple of 8.
struct VuImage {
    std::uint32_t address = 0;
    std::vector<std::uint32_t> words;
    bool operator==(const VuImage&) const = default;
};

// The uploads in file order. A packet whose data would run past the section ends the scan there.
// Fails when there is no ".vutext" of 8 bytes or more, or when a scanned word is no program data.
std::vector<MpgUpload> find_mpg_uploads(const ElfImage& elf);

// The images in ascending address order; size is the micro-memory size in bytes, a positive
// multiple of 8. An upload that runs past the end of micro memory continues at address 0.
std::vector<VuImage> build_vu_images(const ElfImage& elf, std::uint32_t size);

} // namespace qor
