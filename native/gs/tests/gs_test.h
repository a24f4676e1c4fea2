// Helpers of GS tests: transfers driven through the front doors as the GIF and the DMA drive them.
#pragma once

#include "native/gs/tests/reference_gs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gs_test {

// Runs a shell command; its standard output.
std::string run(const std::string& command);

// A 32-bit BMP file as the GS and the presenter dump it (rows top first, a 54-byte header); its pixels
// 0xAARRGGBB. Empty pixels when the file is missing, not whole, or bottom-up.
struct Bmp {
    std::int32_t width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(std::int32_t x, std::int32_t y) const {
        return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
    }
};
Bmp read_bmp(const std::string& path);

// Register words of a transfer.
std::uint64_t bitbltbuf(std::uint32_t sbp, std::uint32_t sbw, std::uint32_t spsm, std::uint32_t dbp,
                        std::uint32_t dbw, std::uint32_t dpsm);
std::uint64_t trxpos(std::uint32_t ssax, std::uint32_t ssay, std::uint32_t dsax, std::uint32_t dsay);
std::uint64_t trxreg(std::uint32_t width, std::uint32_t height);

// Starts a host-to-local transfer into (x, y) of a buffer; no data yet.
void start_upload(std::uint32_t psm, std::uint32_t base_block, std::uint32_t buffer_width, std::uint32_t x,
                  std::uint32_t y, std::uint32_t width, std::uint32_t height);
// Sends data through gs::WriteImageData in pieces of at most piece bytes (0: one block).
void send(const std::vector<std::uint8_t>& data, std::size_t piece = 0);
// Starts the transfer and sends its data.
void upload(std::uint32_t psm, std::uint32_t base_block, std::uint32_t buffer_width, std::uint32_t x,
            std::uint32_t y, std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& data,
            std::size_t piece = 0);
// Starts a local-to-host transfer of a rectangle; its bytes wait for gs::TakeReadBack.
void start_read_back(std::uint32_t psm, std::uint32_t base_block, std::uint32_t buffer_width, std::uint32_t x,
                     std::uint32_t y, std::uint32_t width, std::uint32_t height);
// A local-to-host transfer of a rectangle; returns every byte the read-back holds.
std::vector<std::uint8_t> read_back(std::uint32_t psm, std::uint32_t base_block, std::uint32_t buffer_width,
                                    std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                    std::uint32_t height);

// A script through the GS's front doors.
void play(const gs_reference::Script& script);

// Seeded bytes.
std::vector<std::uint8_t> random_bytes(std::size_t count, std::uint32_t seed);

// A copy of GS local memory, once everything queued is applied and drawn.
std::vector<std::uint8_t> memory_copy();

// The GS with these threads, started afresh (reset_gs) and presenting without the window.
void use_threads(int job_workers, int pool_threads, bool async);
// Until every queued command is applied and every job drawn.
void settle();

// The presentation as at process start, for a test that opens the first window or presenter of its
// process whatever ran before it: the GPU renderer forgotten, the presenter's share group gone and SDL's
// video stopped (so SDL_VIDEODRIVER counts again). No window or presenter may be open.
void fresh_presentation();

} // namespace gs_test

namespace gs_test {

// A TEX0 value from its fields.
struct Tex0 {
    std::uint32_t tbp = 0, tbw = 1, psm = 0, tw = 0, th = 0, tcc = 0, tfx = 0;
    std::uint32_t cbp = 0, cpsm = 0, csm = 0, csa = 0, cld = 0;
    std::uint64_t value() const;
};

} // namespace gs_test
