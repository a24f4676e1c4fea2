// VIF1 and VU1: the vector interface's code stream and the microprograms it starts.
#pragma once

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

// Decodes the VIF codes of one VIF1 DMA transfer.
void vif1_process(std::span<const std::uint8_t> transfer);

// Bytes of a VIF code that a transfer left incomplete, waiting for the next transfer.
std::size_t vif1_pending_bytes();

// Runs VU1 microcode from the micro-memory byte address until it stops.
void vu1_run(std::uint32_t address);

} // namespace qor
