// The GS register file: general registers written by GIF packets, the packed ST+Q write, and the
// privileged registers the EE maps at 0x12000000, with the event history of CSR and IMR accesses.
#pragma once

#include <cstdint>

namespace gs {

// The registers of one drawing context, in the order of the register map.
struct Ctx {
    std::uint64_t tex0, tex1, clamp, xyoffset, scissor, alpha, test, frame, zbuf;
};

// CSR event bits.
inline constexpr std::uint64_t event_signal = 1 << 0;
inline constexpr std::uint64_t event_finish = 1 << 1;
inline constexpr std::uint64_t event_hsint = 1 << 2;
inline constexpr std::uint64_t event_vsint = 1 << 3;
inline constexpr std::uint64_t event_edwint = 1 << 4;
inline constexpr std::uint64_t imr_sigmsk = 1 << 8;
inline constexpr std::uint64_t imr_finishmsk = 1 << 9;

struct Registers {
    std::uint64_t prim = 0; // 11 bits kept
    std::int32_t vertex_count = 0;
    Ctx ctx[2] = {};
    std::uint64_t rgbaq = 0;
    std::uint64_t st = 0;
    float q = 1.0f;
    std::uint64_t uv = 0, texa = 0, fogcol = 0, pabe = 0;
    std::uint64_t fba[2] = {};
    std::uint64_t texclut = 0;
    std::uint64_t colclamp = 1;
    std::uint64_t bitbltbuf = 0, trxpos = 0, trxreg = 0, trxdir = 0;
    std::uint32_t cbp0 = 0, cbp1 = 0;
    std::uint64_t csr_events = 0;
    std::uint64_t imr = 0;
    std::uint64_t siglblid = 0;
    std::uint64_t pmode = 0, smode2 = 0;
    std::uint64_t dispfb1 = 0, display1 = 0, dispfb2 = 0, display2 = 0;
};

extern Registers registers;

struct FrontDoors;
// The doors tests put in front of the GS; null in a run.
extern FrontDoors* front_doors;

// Set by every write that can change how pixels are drawn; the primitives rebuild their state then.
extern bool pixel_state_stale;

// Applies one general-register write (the front door hands over all but SIGNAL, FINISH and LABEL).
void ApplyRegister(std::uint32_t number, std::uint64_t value);
// Applies one write of a display register.
void ApplyPrivileged(std::uint32_t address, std::uint64_t value, std::uint32_t size);

namespace testing {
// Every register at its start value, an empty history and no interrupt callback.
void reset_registers();
} // namespace testing

} // namespace gs
