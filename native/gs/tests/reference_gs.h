// A reference GS for tests, written plainly from the console's published rules: its own 4 MiB of
// memory, every address computed per pixel from the block and column orders, one pixel at a time.
// The GS's own code is held against it.
#pragma once

#include <array>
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

    // The CLUT load a TEX0 with CLD asks for, from this memory.
    void load_clut(std::uint64_t tex0, std::uint64_t texclut);
    // A texel of the texture TEX0 describes, read from this memory and this CLUT: R, G, B, A.
    std::array<std::int32_t, 4> texel(std::uint64_t tex0, std::uint64_t texa, std::uint32_t u,
                                      std::uint32_t v) const;

    // One pixel through the whole pipeline, from the register words of the drawing context.
    struct Registers {
        std::uint64_t prim, tex0, tex1, clamp, alpha, test, frame, zbuf, texa, fba, pabe;
    };
    bool draw_pixel(const Registers& r, bool texture_in_memory, std::uint32_t x, std::uint32_t y,
                    std::uint32_t z, const std::int32_t colour[4], float u, float v);

    std::vector<std::uint8_t> memory;
    std::uint32_t clut[256] = {};
    bool clut_16bit = false;
};

// Bits a pixel of the format takes in a transfer.
std::uint32_t transfer_bits(std::uint32_t psm);

} // namespace gs_reference
