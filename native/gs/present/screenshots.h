// Screenshots (PNG files named by the local time, written by a thread of their own) and picture dumps
// (32-bit BMP files) of the presented picture, served by present::Frame from its one capture of the
// back buffer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace present {

// Writes the picture (B, G, R, A words, top row first) as a top-down 32-bit BMP file; the folder is
// never made. A write that fails midway removes the file. False when no file was written.
bool DumpBmp(const std::string& path, const std::uint32_t* pixels, std::int32_t width, std::int32_t height);

// The 54-byte header of such a file.
std::vector<std::uint8_t> BmpHeader(std::int32_t width, std::int32_t height);

// Starts a screenshot of the picture into the folder (made with its parents): the name from the local
// time, " (2)", " (3)" ... when it is taken, the file written by a detached thread (on this thread when
// none can start). Returns the path chosen, empty when the name could not be made.
// The pixels are B, G, R, A words, top row first; the writer turns them into BGR bytes.
std::filesystem::path SaveScreenshot(const std::filesystem::path& folder, std::vector<std::uint32_t> pixels,
                                     std::int32_t width, std::int32_t height);

// The writer: 8-bit RGB PNG from BGRA words (alpha dropped) into "<path>.part", synced and renamed to the
// path without replacing (a name taken meanwhile moves the shot to the next free suffix). Any failure leaves
// no file. Returns the file written, empty on failure.
std::filesystem::path WritePng(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                               std::vector<std::uint32_t> pixels);

// The PNG file's bytes of BGR rows; empty when libpng fails.
std::vector<std::uint8_t> EncodePng(const std::uint8_t* bgr, std::uint32_t width, std::uint32_t height);

// "name.png" with " (n)" before ".png" for n > 1.
std::filesystem::path WithSuffix(const std::filesystem::path& path, int n);

namespace testing {
// The clock the names come from (seconds since 1970); null: the wall clock.
void set_clock(std::function<std::int64_t()> clock);
// Writer threads fail to start.
void fail_writer_threads(bool fail);
// Waits until no screenshot is being written.
void wait_for_writers();
} // namespace testing

} // namespace present
