// The frame read-out: once a refresh the rectangle the display circuit shows is read out of local
// memory into a picture handed to the game window under the frame lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace gs {

// What the display circuit shows, decoded from PMODE, DISPFB and DISPLAY.
struct DisplayArea {
    bool shown = false; // PMODE enables a circuit
    std::uint32_t fbp = 0, fbw = 0, psm = 0, dbx = 0, dby = 0;
    std::int32_t width = 1, height = 1; // 1..1024
};
DisplayArea ReadDisplay(std::uint64_t pmode, std::uint64_t dispfb1, std::uint64_t display1,
                        std::uint64_t dispfb2, std::uint64_t display2);
// A frame pixel as read out: B in bits 0-7, G in 8-15, R in 16-23, the top byte 0.
std::uint32_t ReadOutPixel(std::uint32_t psm, std::uint32_t value);

// The hand-off to the window, guarded by frame_lock.
struct ShownFrame {
    std::vector<std::uint32_t> pixels; // rows top to bottom
    std::int32_t width = 0, height = 0;
    std::uint64_t frames_handed = 0;
    bool from_gpu = false;
    std::string dump_path; // the next presented picture is written there
};
extern std::mutex frame_lock;
extern ShownFrame shown_frame;

// The present itself.
void DoPresent();
// The window writes the next presented picture to the path.
void RequestPresentDump(const std::string& path);
// Forgets the last software frame, so nothing shows memory that no longer holds it.
void DropSoftwareFrame();

} // namespace gs
