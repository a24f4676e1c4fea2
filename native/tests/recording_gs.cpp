/*
 * Each call that reaches the recorder appends one line to a shared text, which the test takes and
 * thereby empties. Register writes and image bytes are also kept as data, which taking the text
 * leaves alone. Reads are answered from what the test or earlier writes left in the public
 * members.
 */
#include "native/tests/recording_gs.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace qor::testing {

RecordingGs::RecordingGs() {
    gs::testing::install_front_doors(this);
}

// Passes null, not an earlier recorder: none is remembered.
RecordingGs::~RecordingGs() {
    gs::testing::install_front_doors(nullptr);
}

std::string RecordingGs::take_calls() {
    return std::exchange(calls_, {});
}

void RecordingGs::WriteRegister(std::uint32_t reg, std::uint64_t value) {
    calls_ += fmt::format("reg {:02X} = {:X}\n", reg, value);
    registers.emplace_back(reg, value);
}

void RecordingGs::WriteStq(std::uint32_t s_bits, std::uint32_t t_bits, std::uint32_t q_bits) {
    calls_ += fmt::format("stq {:X} {:X} {:X}\n", s_bits, t_bits, q_bits);
}

void RecordingGs::WriteImageData(const std::uint8_t* bytes, std::size_t length) {
    calls_ += fmt::format("image {} bytes\n", length);
    image_data.insert(image_data.end(), bytes, bytes + length);
}

// The field is only noted and does not affect the answer. An address without an entry reads as 0,
// and find adds none.
std::uint64_t RecordingGs::ReadPrivileged(std::uint32_t address, std::uint32_t field) {
    calls_ += fmt::format("read {:08X} field {}\n", address, field);
    auto it = privileged.find(address);
    return it == privileged.end() ? 0 : it->second;
}

// The size is only noted; the whole value is stored.
void RecordingGs::WritePrivileged(std::uint32_t address, std::uint64_t value, std::uint32_t size) {
    calls_ += fmt::format("write {:08X} = {:X} ({})\n", address, value, size);
    privileged[address] = value;
}

// Takes from the front, so the next call goes on where this one ended. With 20 bytes waiting and
// 32 asked for, it copies 20, zeroes the other 12 and returns 20.
std::size_t RecordingGs::TakeReadBack(std::uint8_t* destination, std::size_t size) {
    calls_ += fmt::format("read-back {} bytes\n", size);
    const std::size_t taken = std::min(size, read_back.size());
    std::copy_n(read_back.begin(), taken, destination);
    std::fill(destination + taken, destination + size, 0);
    read_back.erase(read_back.begin(), read_back.begin() + static_cast<std::ptrdiff_t>(taken));
    return taken;
}

bool RecordingGs::DumpFrameBmp(const std::string& path) {
    calls_ += fmt::format("dump {}\n", path);
    return false;
}

void RecordingGs::RequestPresentDump(const std::string& path) {
    calls_ += fmt::format("present-dump {}\n", path);
}

void RecordingGs::SetPrimLog(bool on) {
    calls_ += on ? "primlog on\n" : "primlog off\n";
}

// Notes the request and reports failure, since no picture is written.
bool RecordingGs::DumpMemoryBmp(std::uint32_t page, std::uint32_t buffer_width, std::uint32_t width,
                                std::uint32_t height, std::uint32_t psm, const std::string& path) {
    calls_ +=
        fmt::format("dump-memory {} {} {}x{} psm {} {}\n", page, buffer_width, width, height, psm, path);
    return false;
}

void RecordingGs::SetMovie(std::int32_t number) {
    calls_ += fmt::format("movie {}\n", number);
}

// Zeroes the destination so that the caller never reads stale bytes, and reports that none were
// taken.
std::size_t NullGs::TakeReadBack(std::uint8_t* destination, std::size_t size) {
    std::fill(destination, destination + size, 0);
    return 0;
}

} // namespace qor::testing
