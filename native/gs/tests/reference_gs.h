// A reference GS for tests, written plainly from the console's published rules: its own 4 MiB of
// memory, every address computed per pixel from the block and column orders, one pixel at a time.
// The GS's own code is held against it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace gs_reference {

// One step of a scene's script, as a GIF packet carries it: an A+D register write, the packed ST+Q
// write, or image data of the transfer that the writes before it started.
struct Step {
    enum class Kind { write, stq, image } kind = Kind::write;
    std::uint32_t reg = 0;   // write: the register; stq: the Q bits
    std::uint64_t value = 0; // write: the value; stq: T bits << 32 | S bits
    std::vector<std::uint8_t> data;
};
using Script = std::vector<Step>;

// The script as GIF packets: A+D writes and ST+Q in PACKED mode, image data in IMAGE mode, the last
// tag with EOP.
std::vector<std::uint8_t> gif_packets(const Script& script);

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

    // The whole GS driven by a script: registers, vertices and primitives, transfers, CLUT loads.
    void run(const Script& script);
    void write(std::uint32_t reg, std::uint64_t value);
    void write_stq(std::uint32_t s_bits, std::uint32_t t_bits, std::uint32_t q_bits);
    void image(const std::vector<std::uint8_t>& data);
    // The pixels a primitive drawn so far wrote, and the points, lines, sprites and triangles kicked.
    std::uint64_t pixels_written = 0;
    std::uint64_t primitives_kicked = 0;
    // Moves every nearest sample's coordinate by this many texels, to find what a sampler reads that
    // rounds the other way where a coordinate lies close to a texel edge.
    float nearest_shift_u = 0, nearest_shift_v = 0;
    // When set, says of a blend (its ALPHA value and C factor) whether another renderer only approximates
    // it; the frame addresses whose colour such a blend made, or a later blend read, are listed.
    // A write that is neither takes its address off the list.
    std::function<bool(std::uint64_t alpha, std::int32_t factor)> approximates;
    // The same for a depth test of a pixel's depth against the stored one, whatever its result.
    std::function<bool(std::uint32_t zpsm, std::uint32_t depth, std::uint32_t stored)> approximates_depth;
    std::set<std::uint32_t> approximated;

    std::vector<std::uint8_t> memory;
    std::uint32_t clut[256] = {};
    bool clut_16bit = false;

private:
    struct Vertex {
        std::int32_t x, y;
        std::uint32_t z;
        float r, g, b, a, s, t, q, u, v;
    };
    struct Context {
        std::uint64_t tex0 = 0, tex1 = 0, clamp = 0, xyoffset = 0, scissor = 0, alpha = 0, test = 0,
                      frame = 0, zbuf = 0;
    };
    Registers drawing_registers() const;
    // The texels a primitive samples: local memory as the primitive starts.
    std::uint32_t texture_pixel(std::uint32_t psm, std::uint32_t base_block, std::uint32_t buffer_width,
                                std::uint32_t x, std::uint32_t y) const;
    void kick(std::uint64_t xyz, bool fog, bool draw);
    void sprite(const Vertex& a, const Vertex& b);
    void triangle(const Vertex& a, const Vertex& b, const Vertex& c, bool flat);
    void local_copy();
    void snapshot_texture();

    std::uint64_t prim_ = 0, rgbaq_ = 0, st_ = 0, uv_ = 0, texa_ = 0, texclut_ = 0, pabe_ = 0;
    std::uint64_t fba_[2] = {}, bitbltbuf_ = 0, trxpos_ = 0, trxreg_ = 0;
    float q_ = 1.0f;
    Context ctx_[2];
    std::uint32_t cbp0_ = 0, cbp1_ = 0;
    Vertex queue_[3] = {};
    int count_ = 0;
    bool upload_open_ = false;
    std::vector<std::uint8_t> texture_memory_;
    bool sampling_snapshot_ = false;
};

// Bits a pixel of the format takes in a transfer.
std::uint32_t transfer_bits(std::uint32_t psm);

} // namespace gs_reference
