// Byte streams for VIF1 and the GIF as the game lays them out: VIF codes with their data, GIF tags and
// quadwords. Tests, benchmarks and the end-to-end programs build their transfers with these.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace qor::testing {

struct GifTag {
    std::uint32_t nloop = 0;
    bool eop = false;
    bool pre = false;
    std::uint32_t prim = 0;
    std::uint32_t flg = 0; // 0 PACKED, 1 REGLIST, 2 IMAGE
    std::uint32_t nreg = 1;
    std::uint64_t regs = 0;
};

class ByteStream {
public:
    ByteStream& word(std::uint32_t w) {
        append(&w, 4);
        return *this;
    }
    ByteStream& words(std::initializer_list<std::uint32_t> ws) {
        for (std::uint32_t w : ws)
            word(w);
        return *this;
    }
    ByteStream& qword(std::uint64_t lo, std::uint64_t hi) {
        append(&lo, 8);
        append(&hi, 8);
        return *this;
    }
    ByteStream& tag(const GifTag& t) {
        const std::uint64_t lo = (t.nloop & 0x7FFF) | std::uint64_t{t.eop} << 15 |
                                 std::uint64_t{t.pre} << 46 | std::uint64_t{t.prim & 0x7FF} << 47 |
                                 std::uint64_t{t.flg & 3} << 58 | std::uint64_t{t.nreg & 0xF} << 60;
        return qword(lo, t.regs);
    }
    // A+D: the value to the register.
    ByteStream& a_d(std::uint32_t reg, std::uint64_t value) { return qword(value, reg); }
    // A VIF code.
    ByteStream& code(std::uint32_t cmd, std::uint32_t num = 0, std::uint32_t immediate = 0,
                     bool irq = false) {
        return word((irq ? 0x80000000u : 0) | (cmd & 0x7F) << 24 | (num & 0xFF) << 16 | (immediate & 0xFFFF));
    }
    ByteStream& bytes(const std::vector<std::uint8_t>& more) {
        data.insert(data.end(), more.begin(), more.end());
        return *this;
    }
    // Zero bytes up to a multiple of the alignment.
    ByteStream& align(std::size_t alignment) {
        while (data.size() % alignment)
            data.push_back(0);
        return *this;
    }

    std::vector<std::uint8_t> data;

private:
    void append(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        data.insert(data.end(), b, b + n);
    }
};

// VIF code numbers.
enum VifCmd : std::uint32_t {
    vif_nop = 0x00,
    vif_stcycl = 0x01,
    vif_offset = 0x02,
    vif_base = 0x03,
    vif_itop = 0x04,
    vif_stmod = 0x05,
    vif_mskpath3 = 0x06,
    vif_mark = 0x07,
    vif_flushe = 0x10,
    vif_flush = 0x11,
    vif_flusha = 0x13,
    vif_mscal = 0x14,
    vif_mscalf = 0x15,
    vif_mscnt = 0x17,
    vif_stmask = 0x20,
    vif_strow = 0x30,
    vif_stcol = 0x31,
    vif_mpg = 0x4A,
    vif_direct = 0x50,
    vif_directhl = 0x51,
    vif_unpack = 0x60, // + vn << 2 | vl
};

} // namespace qor::testing
