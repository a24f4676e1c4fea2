/*
 * Finds the MPG packets in the .vutext section, replays their words into an array that stands for
 * micro memory, and cuts that array into runs of written words. find_mpg_uploads records where a
 * packet's data lies and where it goes; build_vu_images then reads the words. A later upload
 * overwrites an earlier one at the same address, so the scan order decides the final contents.
 */
#include "recomp/translate/vu1/vu1_images.h"

#include "common/error.h"

#include <algorithm>

namespace qor {

namespace {

constexpr std::uint32_t mpg_command = 0x4A;
constexpr std::uint64_t address_space_end = std::uint64_t{1} << 32;

} // namespace

std::vector<MpgUpload> find_mpg_uploads(const ElfImage& elf) {
    const ElfSection* section = elf.find_section(".vutext");
    if (!section || section->size < 8)
        fail("the executable has no .vutext section");
    // Sums in 64 bits, so a section that ends at 2^32 is scanned and no sum wraps back into it; no
    // program data lies beyond 2^32.
    std::uint64_t a = section->addr;
    const std::uint64_t end = std::min(a + (section->size & ~3u), address_space_end);
    std::vector<MpgUpload> uploads;
    while (a + 4 <= end) {
        const std::uint32_t w = elf.read_u32(static_cast<std::uint32_t>(a));
        // Bit 31 is the interrupt bit, which does not change the command.
        if (((w >> 24) & 0x7F) != mpg_command) {
            a += 4;
            continue;
        }
        // The data begins at the first multiple of 8 after the command word: commands at 0x100 and
        // at 0x104 both have their data at 0x108.
        const std::uint64_t data = (a + 11) & ~std::uint64_t{7};
        const std::uint32_t pairs = ((w >> 16) & 0xFF) ? (w >> 16) & 0xFF : 256;
        const std::uint64_t next = data + std::uint64_t{pairs} * 8;
        if (next > end)
            break;
        uploads.push_back({static_cast<std::uint32_t>(data), (w & 0xFFFF) * 8, pairs});
        // Jumping over the data keeps microcode words from being taken for VIF commands.
        a = next;
    }
    return uploads;
}

std::vector<VuImage> build_vu_images(const ElfImage& elf, std::uint32_t size) {
    const std::uint32_t count = size / 4;
    std::vector<std::uint32_t> memory(count, 0);
    std::vector<bool> written(count, false);
    for (const MpgUpload& upload : find_mpg_uploads(elf)) {
        for (std::uint32_t j = 0; j < 2 * upload.pairs; ++j) {
            const std::uint32_t k = (upload.vu_addr / 4 + j) % count;
            memory[k] = elf.read_u32(upload.data_addr + 4 * j);
            written[k] = true;
        }
    }
    std::vector<VuImage> images;
    for (std::uint32_t k = 0; k < count;) {
        if (!written[k]) {
            ++k;
            continue;
        }
        std::uint32_t m = k;
        // A run also stops at the end of memory, so it never joins words at address 0.
        while (m < count && written[m])
            ++m;
        images.push_back({4 * k, {memory.begin() + k, memory.begin() + m}});
        k = m;
    }
    return images;
}

} // namespace qor
