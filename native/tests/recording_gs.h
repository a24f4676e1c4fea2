// A GS for tests, behind the front doors of native/gs/gs.h: it notes every call as a line of text and
// answers as the test steers it. While one exists the front doors go to it.
#pragma once

#include "native/gs/gs.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qor::testing {

class RecordingGs : public gs::FrontDoors {
public:
    RecordingGs();
    ~RecordingGs() override;
    RecordingGs(const RecordingGs&) = delete;
    RecordingGs& operator=(const RecordingGs&) = delete;

    // The calls since the last take, one line each: "reg 00 = 6", "stq 3F800000 0 3F800000", "image 16
    // bytes", "read 12001000 field 1", "write 12001010 = FF00 (8)", "read-back 32 bytes"; the diagnostics'
    // "dump <path>", "present-dump <path>", "primlog on", "dump-memory 128 8 512x448 psm 0 <path>",
    // "movie 2".
    std::string take_calls();

    // What ReadPrivileged answers by address: the value last written there, or what the test put.
    std::map<std::uint32_t, std::uint64_t> privileged;
    // The local-to-host data waiting to be taken.
    std::vector<std::uint8_t> read_back;
    // Every general-register write and every byte of image data, in order.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> registers;
    std::vector<std::uint8_t> image_data;
    // The window's answers to host input, and the edge masks posted to it.
    bool focused = false;
    bool overlay_visible = false;
    std::vector<std::uint16_t> posted_edges;
    // What the statistics and text calls answer.
    gs::Stats stats;
    std::string prim_log;
    std::string page_stats;

    void WriteRegister(std::uint32_t reg, std::uint64_t value) override;
    void WriteStq(std::uint32_t s_bits, std::uint32_t t_bits, std::uint32_t q_bits) override;
    void WriteImageData(const std::uint8_t* bytes, std::size_t length) override;
    std::uint64_t ReadPrivileged(std::uint32_t address, std::uint32_t field) override;
    void WritePrivileged(std::uint32_t address, std::uint64_t value, std::uint32_t size) override;
    std::size_t TakeReadBack(std::uint8_t* destination, std::size_t size) override;
    bool WindowFocused() override { return focused; }
    void PostPadEdges(std::uint16_t mask) override { posted_edges.push_back(mask); }
    bool OverlayVisible() override { return overlay_visible; }
    bool DumpFrameBmp(const std::string& path) override;
    void RequestPresentDump(const std::string& path) override;
    void SetPrimLog(bool on) override;
    bool DumpMemoryBmp(std::uint32_t page, std::uint32_t buffer_width, std::uint32_t width,
                       std::uint32_t height, std::uint32_t psm, const std::string& path) override;
    std::string PrimLogText() override { return prim_log; }
    const gs::Stats* GetStats() override { return &stats; }
    std::string PageStatsText() override { return page_stats; }
    void SetMovie(std::int32_t number) override;

private:
    std::string calls_;
};

// A GS behind the front doors that takes every call and does nothing, for transfers whose drawing no
// test looks at; it answers reads with 0.
class NullGs : public gs::FrontDoors {
public:
    NullGs() { gs::testing::install_front_doors(this); }
    ~NullGs() override { gs::testing::install_front_doors(nullptr); }
    NullGs(const NullGs&) = delete;
    NullGs& operator=(const NullGs&) = delete;

    void WriteRegister(std::uint32_t, std::uint64_t) override {}
    void WriteStq(std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void WriteImageData(const std::uint8_t*, std::size_t) override {}
    std::uint64_t ReadPrivileged(std::uint32_t, std::uint32_t) override { return 0; }
    void WritePrivileged(std::uint32_t, std::uint64_t, std::uint32_t) override {}
    std::size_t TakeReadBack(std::uint8_t* destination, std::size_t size) override;
};

} // namespace qor::testing
