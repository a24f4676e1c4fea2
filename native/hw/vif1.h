// VIF1: the vector interface in front of VU1. Channel 1's display lists are streams of VIF codes that
// upload microprograms, unpack vertex data into VU1 data memory, set VIF registers, send GIF packets
// past VU1 and start microprograms, which run to their end inside the code that started them.
#pragma once

// The microprograms VIF1 starts run through vu1_run.
#include "native/hw/vu1.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace qor {

struct Vif1Stats {
    std::uint64_t codes = 0;               // VIF codes decoded
    std::uint64_t interrupts = 0;          // interrupt requests of codes with the IRQ bit
    std::uint64_t microprogram_starts = 0; // MSCAL, MSCALF and MSCNT
    std::uint64_t continued = 0;           // transfers whose decoding continued pending bytes
    std::uint64_t vu1_runs = 0;
    std::uint64_t vu1_translated_calls = 0;
    std::uint64_t vu1_untranslated_runs = 0; // runs without translated microcode
    std::uint64_t vu1_ticks = 0;             // VU1 time in time-stamp-counter ticks
};

extern Vif1Stats vif1_stats;

// The MARK value of VIF1's last MARK code.
extern std::uint32_t vif1_mark;

struct Vif1Registers {
    std::uint32_t cycle = 0x0101; // CL in bits 0-7, WL in bits 8-15
    std::uint32_t offset = 0;     // 10 bits
    std::uint32_t base = 0;       // 10 bits
    std::uint32_t tops = 0;
    std::uint32_t top = 0;
    std::uint32_t itops = 0; // 10 bits
    std::uint32_t itop = 0;
    std::uint32_t dbf = 0; // which half of the double buffer the next start takes
    std::uint32_t mode = 0;
    std::uint32_t mask = 0;
    std::uint32_t row[4] = {};
    std::uint32_t col[4] = {};
};

extern Vif1Registers vif1_registers;

// Decodes the VIF codes of one VIF1 DMA transfer. A command the transfer ends inside waits for the
// next transfer, which completes it.
void vif1_process(std::span<const std::uint8_t> transfer);

// Bytes of a VIF code that a transfer left incomplete, waiting for the next transfer.
std::size_t vif1_pending_bytes();

// Runs one UNPACK of the command byte (0x60-0x7F) with its NUM and IMMEDIATE from the stream at the
// position (just past the code), which it advances past the data. Words past the stream's end read as 0.
void vif1_unpack(std::uint32_t command, std::uint32_t num, std::uint32_t immediate,
                 std::span<const std::uint8_t> stream, std::size_t& position);

// The bytes an UNPACK takes from the stream, its code not included.
std::size_t vif1_unpack_data_bytes(std::uint32_t command, std::uint32_t num);

namespace testing {
// VIF1's registers, its pending bytes, the MARK and the counters as at start.
void reset_vif1();
// Whether UNPACK may take its straight copy (on at start), so tests can hold both paths side by side.
void use_unpack_fast_path(bool on);
} // namespace testing

} // namespace qor
