// Support for the vector-unit tests: the VU registers, flag words and rings of the bench's context, and
// many short snippets translated and compiled together as one program.
#pragma once

#include "recomp/translate/ops/ops.h"
#include "recomp/translate/tests/guest_bench.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace qor::vu_test {

using bench::GuestMachine;
using Lanes = std::array<std::uint32_t, 4>; // x, y, z, w as bits

// Gives the vector-unit tests named access to the guest context and runs many small pieces of
// guest code from one compiled program. A test builds a Snippets set from instruction texts, takes
// its machine, writes inputs through the set_ helpers, runs one snippet by index and reads
// registers or flag rings back. Values travel as 32-bit patterns, so signed zeros and NaNs are
// compared exactly. The set owns one machine that its runs share, so inputs must be written after
// machine() has zeroed the context.
inline constexpr const ContextLayout& layout = package_layout;

constexpr std::uint32_t bits(float value) {
    return std::bit_cast<std::uint32_t>(value);
}
constexpr Lanes splat(std::uint32_t value) {
    return {value, value, value, value};
}
constexpr Lanes floats(float x, float y, float z, float w) {
    return {bits(x), bits(y), bits(z), bits(w)};
}

constexpr std::uint32_t plus_zero = 0x00000000, minus_zero = 0x80000000;
constexpr std::uint32_t plus_inf = 0x7F800000, minus_inf = 0xFF800000;
constexpr std::uint32_t plus_fmax = 0x7F7FFFFF, minus_fmax = 0xFF7FFFFF;
constexpr std::uint32_t plus_nan = 0x7FC00000, minus_nan = 0xFFC00000;
constexpr std::uint32_t plus_denormal = 0x00000001, minus_denormal = 0x80000001;
constexpr std::uint32_t one = 0x3F800000;

inline Lanes lanes_at(const GuestMachine& m, std::uint32_t offset) {
    return {m.word(offset), m.word(offset + 4), m.word(offset + 8), m.word(offset + 12)};
}
inline void set_lanes_at(GuestMachine& m, std::uint32_t offset, const Lanes& lanes) {
    for (unsigned lane = 0; lane < 4; ++lane)
        m.set_word(offset + 4 * lane, lanes[lane]);
}
inline Lanes vf(const GuestMachine& m, unsigned n) {
    return lanes_at(m, layout.vf_base + 16 * n);
}
inline void set_vf(GuestMachine& m, unsigned n, const Lanes& lanes) {
    set_lanes_at(m, layout.vf_base + 16 * n, lanes);
}
inline Lanes acc(const GuestMachine& m) {
    return lanes_at(m, layout.vu_acc);
}
inline void set_acc(GuestMachine& m, const Lanes& lanes) {
    set_lanes_at(m, layout.vu_acc, lanes);
}
inline std::uint32_t vi(const GuestMachine& m, unsigned n) {
    return m.word(layout.vi_base + 4 * n);
}
inline void set_vi(GuestMachine& m, unsigned n, std::uint32_t value) {
    m.set_word(layout.vi_base + 4 * n, value);
}

// A ring is laid out as a head word, eight value words from +4 and eight time words from +36. The
// table is indexed by the enumerator's number, so its order must follow that of FlagRing.
inline std::uint32_t ring_base(FlagRing ring) {
    const std::uint32_t offsets[] = {layout.mac_ring, layout.status_ring, layout.clip_ring};
    return offsets[static_cast<unsigned>(ring)];
}
inline std::uint32_t ring_head(const GuestMachine& m, FlagRing ring) {
    return m.word(ring_base(ring));
}
inline std::uint32_t ring_value(const GuestMachine& m, FlagRing ring, unsigned slot) {
    return m.word(ring_base(ring) + 4 + 4 * slot);
}
inline std::int32_t ring_time(const GuestMachine& m, FlagRing ring, unsigned slot) {
    return static_cast<std::int32_t>(m.word(ring_base(ring) + 36 + 4 * slot));
}
inline void set_ring_entry(GuestMachine& m, FlagRing ring, unsigned slot, std::uint32_t value,
                           std::uint32_t time) {
    m.set_word(ring_base(ring) + 4 + 4 * slot, value);
    m.set_word(ring_base(ring) + 36 + 4 * slot, time);
}
// The value a reader resolves last: values[(head - 1) & 7].
inline std::uint32_t newest(const GuestMachine& m, FlagRing ring) {
    // The subtraction is unsigned and the mask brings it back into the ring: a head of 0 gives
    // slot 7.
    return ring_value(m, ring, (ring_head(m, ring) - 1) & 7);
}

// Snippets of a few instructions, each a function of its own ending in "jr $31", translated and
// compiled once; a run returns to address 0, where the bench finds no code.
class Snippets {
public:
    explicit Snippets(const std::vector<std::string>& bodies, const bench::TranslateOptions& options = {});

    // Must agree with the .org offsets in the constructor: snippet 2 starts at 0x00100200.
    std::uint32_t start(std::size_t i) const { return 0x00100000 + spacing * static_cast<std::uint32_t>(i); }
    void run(std::size_t i, GuestMachine& m) const;
    // A machine of the set's own with every context word 0 again; guest RAM keeps what it holds.
    GuestMachine& machine();
    const bench::TranslatedProgram& program() const { return *program_; }

private:
    // Room for 64 instructions, including the closing jr and its delay slot; a longer body would
    // run into the next snippet's start.
    static constexpr std::uint32_t spacing = 0x100;
    std::unique_ptr<bench::TranslatedProgram> program_;
    bench::CodeLookup code_;
    std::unique_ptr<GuestMachine> machine_ = std::make_unique<GuestMachine>();
};

inline Snippets::Snippets(const std::vector<std::string>& bodies, const bench::TranslateOptions& options) {
    std::string source;
    bench::TranslateOptions with_starts = options;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        // The return goes to address 0 because $31 is 0 in a zeroed context, so a body must leave
        // $31 alone.
        source += fmt::format(".org 0x{:X}\n{}\n jr $31\n vnop\n", spacing * i, bodies[i]);
        // No snippet falls through or branches into the next, so each start is handed to the
        // translator as a hint.
        with_starts.hints.push_back(start(i));
    }
    program_ = bench::translate_snippet(source, with_starts);
    // Stops the test at construction, naming just the first rejected address, instead of letting a
    // later run fail less clearly.
    if (!program_->rejected.empty())
        fail("snippet at {:08X} not translated: {}", program_->rejected.begin()->first,
             program_->rejected.begin()->second);
    code_ = program_->jit();
}

inline GuestMachine& Snippets::machine() {
    // In bytes, so 440 words are cleared; this has to follow the size of the context, or state
    // leaks from one run into the next.
    constexpr std::uint32_t context_size = 1760;
    for (std::uint32_t offset = 0; offset < context_size; offset += 4)
        machine_->set_word(offset, 0);
    machine_->hw_log.clear();
    machine_->cop0_log.clear();
    // The same object comes back each time, so results have to be read before the next call wipes
    // them.
    return *machine_;
}

inline void Snippets::run(std::size_t i, GuestMachine& m) const {
    // A snippet that stops at an instruction leaves a nonzero pc; the expectation reports it and
    // the caller's own checks still run.
    bench::RunResult result = m.run(start(i), code_);
    EXPECT_EQ(result.pc, 0u) << "the snippet at " << fmt::format("{:08X}", start(i)) << " stopped early";
}

} // namespace qor::vu_test
