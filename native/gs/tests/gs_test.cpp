/*
 * Drives the GS through its register and image-data calls and gathers the results as plain bytes,
 * pixels or strings that a test can compare. A transfer is written as registers 0x50, 0x51 and
 * 0x52 (buffers, position, size) and then 0x53, and only after that does data go in or come out.
 * The packing functions build the values of those writes. All helpers act on one process-wide GS,
 * so what one call sets up stays in force for the next, and threads must be settled before local
 * memory is looked at directly.
 */
#include "native/gs/tests/gs_test.h"

#include "frontkit/settings.h"
#include "host/sdl.h"
#include "native/gs/async_queue.h"
#include "native/gs/gpu/gpu.h"
#include "native/gs/gs.h"
#include "native/gs/jobs.h"
#include "native/gs/memory.h"
#include "native/gs/present/presenter.h"
#include "native/gs/window.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace gs_test {

std::string run(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 512> buffer;
        // A line longer than 511 characters comes in several pieces, which the appending joins
        // again. When the pipe can't be opened the result stays empty.
        while (std::fgets(buffer.data(), int(buffer.size()), pipe))
            out += buffer.data();
        pclose(pipe);
    }
    return out;
}

Bmp read_bmp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    Bmp bmp;
    // The fields at offsets 18 and 22 may be read only once the whole header is known to be there.
    if (bytes.size() < 54)
        return bmp;
    std::int32_t width = 0, minus_height = 0;
    std::memcpy(&width, bytes.data() + 18, 4);
    std::memcpy(&minus_height, bytes.data() + 22, 4);
    // A negative height marks rows stored top first. The size must match exactly: 2 x 3 pixels
    // need 54 + 2 * 3 * 4 = 78 bytes. Height is widened before it is negated, as the lowest 32-bit
    // value has no positive counterpart.
    if (width <= 0 || minus_height >= 0 ||
        bytes.size() != 54 + std::size_t(width) * std::size_t(-std::int64_t(minus_height)) * 4)
        return bmp;
    bmp.width = width;
    bmp.height = -minus_height;
    bmp.pixels.resize(std::size_t(width) * std::size_t(bmp.height));
    std::memcpy(bmp.pixels.data(), bytes.data() + 54, bmp.pixels.size() * 4);
    return bmp;
}

std::uint64_t bitbltbuf(std::uint32_t sbp, std::uint32_t sbw, std::uint32_t spsm, std::uint32_t dbp,
                        std::uint32_t dbw, std::uint32_t dpsm) {
    // Each field is widened before its shift, since shifting a 32-bit value by 32 or more is
    // undefined. Nothing is masked, so a value too wide for its field runs into the next one.
    return std::uint64_t(sbp) | std::uint64_t(sbw) << 16 | std::uint64_t(spsm) << 24 |
           std::uint64_t(dbp) << 32 | std::uint64_t(dbw) << 48 | std::uint64_t(dpsm) << 56;
}

std::uint64_t trxpos(std::uint32_t ssax, std::uint32_t ssay, std::uint32_t dsax, std::uint32_t dsay) {
    // A destination of (8, 2) with a zero source gives 0x0002000800000000.
    return std::uint64_t(ssax) | std::uint64_t(ssay) << 16 | std::uint64_t(dsax) << 32 |
           std::uint64_t(dsay) << 48;
}

std::uint64_t trxreg(std::uint32_t width, std::uint32_t height) {
    return std::uint64_t(width) | std::uint64_t(height) << 32;
}

void start_upload(std::uint32_t psm, std::uint32_t base_block, std::uint32_t buffer_width, std::uint32_t x,
                  std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    gs::WriteRegister(0x50, bitbltbuf(0, 0, 0, base_block, buffer_width, psm));
    gs::WriteRegister(0x51, trxpos(0, 0, x, y));
    gs::WriteRegister(0x52, trxreg(width, height));
    // This write starts the transfer from the three registers before it, so it has to come last.
    gs::WriteRegister(0x53, 0);
}

void send(const std::vector<std::uint8_t>& data, std::size_t piece) {
    // The step must not be zero or the loop would never advance, hence at least 1 even for empty
    // data, which sends nothing. Ten bytes in pieces of 4 go out as 4, 4 and 2.
    if (piece == 0)
        piece = std::max<std::size_t>(data.size(), 1);
    for (std::size_t i = 0; i < data.size(); i += piece)
        gs::WriteImageData(data.data() + i, std::min(piece, data.size() - i));
}

void upload(std::uint32_t psm, std::uint32_t base_block, std::uint32_t buffer_width, std::uint32_t x,
            std::uint32_t y, std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& data,
            std::size_t piece) {
    start_upload(psm, base_block, buffer_width, x, y, width, height);
    send(data, piece);
}

void start_read_back(std::uint32_t psm, std::uint32_t base_block, std::uint32_t buffer_width, std::uint32_t x,
                     std::uint32_t y, std::uint32_t width, std::uint32_t height) {
    // Here the buffer fills the source half of the register, where an upload fills the destination
    // half.
    gs::WriteRegister(0x50, bitbltbuf(base_block, buffer_width, psm, 0, 0, 0));
    gs::WriteRegister(0x51, trxpos(x, y, 0, 0));
    gs::WriteRegister(0x52, trxreg(width, height));
    gs::WriteRegister(0x53, 1);
}

std::vector<std::uint8_t> read_back(std::uint32_t psm, std::uint32_t base_block, std::uint32_t buffer_width,
                                    std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                    std::uint32_t height) {
    start_read_back(psm, base_block, buffer_width, x, y, width, height);
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[4096];
    // A chunk may come back partly filled, so only its first n bytes are kept; zero ends the loop.
    while (std::size_t n = gs::TakeReadBack(chunk, sizeof chunk))
        bytes.insert(bytes.end(), chunk, chunk + n);
    return bytes;
}

std::vector<std::uint8_t> random_bytes(std::size_t count, std::uint32_t seed) {
    // The standard fixes this generator's sequence, so a seed gives the same bytes on every
    // platform.
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(count);
    for (std::uint8_t& b : bytes)
        b = std::uint8_t(random());
    return bytes;
}

std::vector<std::uint8_t> memory_copy() {
    settle();
    const std::uint8_t* m = gs::memory();
    return {m, m + gs::memory_size};
}

void play(const gs_reference::Script& script) {
    using gs_reference::Step;
    for (const Step& step : script) {
        switch (step.kind) {
        case Step::Kind::write:
            gs::WriteRegister(step.reg, step.value);
            break;
        case Step::Kind::stq:
            // The step's value packs two 32-bit words, the low one passed first, and reg carries
            // the third argument.
            gs::WriteStq(std::uint32_t(step.value), std::uint32_t(step.value >> 32), step.reg);
            break;
        case Step::Kind::image:
            gs::WriteImageData(step.data.data(), step.data.size());
            break;
        }
    }
}

void use_threads(int job_workers, int pool_threads, bool async) {
    // The queue is first put in its synchronous mode, so no queued command runs while the job
    // threads are replaced and the GS is reset. The mode asked for comes after that.
    gs::testing::restart_queue(false);
    gs::testing::restart_job_threads(job_workers, pool_threads);
    gs::testing::reset_gs();
    gs::testing::restart_queue(async);
    gs::testing::present_without_window(true);
    gs::ApplySwitches(qor::Settings{.renderer = 0});
}

void settle() {
    // The queue goes first because applying its commands can make new jobs; waiting for jobs first
    // could miss those.
    gs::DrainQueue();
    gs::WaitAll();
}

void fresh_presentation() {
    gpu::testing::reset();
    present::testing::forget_share_group();
    host::testing::stop_sdl(SDL_INIT_VIDEO);
}

} // namespace gs_test

namespace gs_test {

std::uint64_t Tex0::value() const {
    // The size field th crosses the 32-bit boundary: th = 8 becomes bit 33, which a 32-bit shift
    // would lose.
    return std::uint64_t(tbp) | std::uint64_t(tbw) << 14 | std::uint64_t(psm) << 20 |
           std::uint64_t(tw) << 26 | std::uint64_t(th) << 30 | std::uint64_t(tcc) << 34 |
           std::uint64_t(tfx) << 35 | std::uint64_t(cbp) << 37 | std::uint64_t(cpsm) << 51 |
           std::uint64_t(csm) << 55 | std::uint64_t(csa) << 56 | std::uint64_t(cld) << 61;
}

} // namespace gs_test
