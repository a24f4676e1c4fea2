// A small microprogram through the JIT and the VU1 bench as a table row: the image, the registers,
// state words and data memory set before, and the values after. The VU1 lower and timing tests share it.
#pragma once

#include "recomp/translate/tests/vu1_bench.h"
#include "recomp/translate/vu1/tests/vu1_loop_cases.h"
#include "recomp/translate/vu1/tests/vu_encoder.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qor::testing::vu {

using qor::bench::VuCallbackCall;
using qor::bench::VuMachine;

inline constexpr std::uint32_t xgkick_code = 0x8410, xtop_code = 0x8400, xitop_code = 0x8420;

inline std::uint32_t bits(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

struct Lanes {
    unsigned vf;
    std::array<float, 4> value;
};

using Words = std::vector<std::pair<std::uint32_t, std::uint32_t>>; // offset or byte, word

struct LowerCase {
    std::string name{};
    std::vector<std::uint32_t> words{}; // the image at address, run from there
    std::uint32_t address = 0;
    std::vector<std::pair<unsigned, std::uint32_t>> vi_before{};
    std::vector<Lanes> vf_before{};
    Words data_before{};
    std::uint32_t r_before = 0;
    std::uint32_t counter_before = 0; // the ring counter
    Words state_before{};             // VU1 state words by offset
    std::int32_t budget = 0;          // per call; 0 is the runtime's budget
    // A second microprogram of the same image, run after the first ends, on the same state.
    std::optional<std::uint32_t> then_start{};
    std::vector<std::pair<unsigned, std::uint32_t>> vi_after{};
    std::vector<std::pair<unsigned, std::array<std::uint32_t, 4>>> vf_bits_after{};
    Words data_after{};
    Words state_after{};
    std::optional<std::uint32_t> r_after{};
    std::optional<std::uint32_t> pc_after{};
    std::optional<std::vector<VuCallbackCall>> calls{};
    std::optional<std::uint32_t> xgkick_word{};
    std::optional<std::uint32_t> q_after{};
    std::optional<std::uint32_t> counter_after{};
};

// One pair, then E and its delay pair.
inline std::vector<std::uint32_t> one(std::uint32_t lower_word, std::uint32_t upper_word = upper_nop) {
    return Pairs()(lower_word, upper_word).nop(E).nop().words;
}

inline void run_case(const LowerCase& c) {
    SCOPED_TRACE(c.name);
    auto translator = qor::bench::package_vu_translator();
    std::vector<std::uint32_t> starts;
    if (c.then_start)
        starts.push_back(*c.then_start);
    translator->add_image(c.address, c.words, starts);
    ASSERT_FALSE(translator->block_starts(0).empty());
    translator->jit();
    const qor::bench::VuCode code = qor::bench::vu_code_from_jit(*translator);
    VuMachine m;
    m.upload(c.address, c.words);
    m.top = 0x123;
    m.itop = 0x45;
    if (c.budget != 0)
        m.budget = c.budget;
    for (const auto& [n, value] : c.vi_before)
        m.set_vi(n, value);
    for (const Lanes& l : c.vf_before)
        m.set_vf(l.vf, l.value);
    for (const auto& [byte, value] : c.data_before)
        m.set_data_word(byte, value);
    m.set_word(qor::package_layout.r, c.r_before);
    m.set_word(qor::package_layout.ring_counter, c.counter_before);
    for (const auto& [offset, value] : c.state_before)
        m.set_word(offset, value);
    qor::bench::VuRunResult r = m.run(c.address, code);
    EXPECT_FALSE(r.no_code);
    if (c.then_start) {
        r = m.run(*c.then_start, code);
        EXPECT_FALSE(r.no_code);
    }
    for (const auto& [n, value] : c.vi_after)
        EXPECT_EQ(m.vi(n), value) << "vi" << n;
    for (const auto& [n, lanes] : c.vf_bits_after)
        for (unsigned lane = 0; lane < 4; ++lane)
            EXPECT_EQ(bits(m.vf(n, lane)), lanes[lane]) << "vf" << n << " lane " << lane;
    for (const auto& [byte, value] : c.data_after)
        EXPECT_EQ(m.data_word(byte), value) << "data byte " << std::hex << byte;
    for (const auto& [offset, value] : c.state_after)
        EXPECT_EQ(m.word(offset), value) << "state word " << offset;
    if (c.r_after) {
        EXPECT_EQ(m.word(qor::package_layout.r), *c.r_after);
    }
    if (c.pc_after) {
        EXPECT_EQ(r.pc, *c.pc_after);
    }
    if (c.calls) {
        EXPECT_EQ(m.calls, *c.calls);
    }
    if (c.q_after) {
        EXPECT_EQ(m.word(qor::package_layout.q), *c.q_after);
    }
    if (c.xgkick_word) {
        EXPECT_EQ(m.word(qor::package_layout.vu_xgkick), *c.xgkick_word);
    }
    if (c.counter_after) {
        EXPECT_EQ(m.word(qor::package_layout.ring_counter), *c.counter_after);
    }
}

} // namespace qor::testing::vu
