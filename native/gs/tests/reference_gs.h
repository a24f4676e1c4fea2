// A reference GS for tests, written plainly from the console's published rules: its own 4 MiB of
// memory, every address computed per pixel from the block and column orders, one pixel at a time.
// The GS's own code is held against it.
#pragma once

#include <cstdint>
#include <vector>

namespace gs_reference {

class ReferenceGs {
public:
    ReferenceGs();

    // Byte address (4-bit formats: nibble address) of pixel (x, y) of a buffer.
    static std::uint32_t address(std::uint32_t psm, std::uint32_t base_block, std::uint32_t buffer_width,
                                 std::uint32_t x, std::uint32_t y);

    // The value of a pixel: an index for 8- and 4-bit formats, 24 bits for 24-bit ones.
    std::uint32_t pixel(std::uint32_t psm, std::uint32_t base_block, std::uint32_t buffer_width,
                        std::uint32_t x, std::uint32_t y) const;
    void set_pixel(std::uint32_t psm, std::uint32_t base_block, std::uint32_t buffer_width, std::uint32_t x,
                   std::uint32_t y, std::uint32_t value);

    // A whole host-to-local transfer given its registers and all its data at once.
    void upload(std::uint64_t bitbltbuf, std::uint64_t trxpos, std::uint64_t trxreg,
                const std::vector<std::uint8_t>& data);
    // The bytes a local-to-host transfer sends.
    std::vector<std::uint8_t> read_back(std::uint64_t bitbltbuf, std::uint64_t trxpos,
                                        std::uint64_t trxreg) const;

    std::vector<std::uint8_t> memory;
};

// Bits a pixel of the format takes in a transfer.
std::uint32_t transfer_bits(std::uint32_t psm);

} // namespace gs_reference
