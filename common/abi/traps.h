// When a trap instruction fires. Translated code tests the condition and, when it holds, hands back
// to the runtime at the trap's own address; the runtime tests it again there to tell a trap from any
// other hand-over, so both sides read the twelve forms from this one table.
#pragma once

#include "common/r5900.h"

#include <cstdint>

namespace qor {

// The comparison of rs (the low doubleword) with rt's low doubleword or the immediate sign-extended
// to 64 bits; the unsigned forms compare that sign-extended immediate unsigned.
enum class TrapTest : std::uint8_t { none, ge, geu, lt, ltu, eq, ne };

struct TrapForm {
    TrapTest test = TrapTest::none;
    bool immediate = false;
};

constexpr TrapForm trap_form(std::uint16_t op) {
    switch (op) {
    case op_tge:
        return {TrapTest::ge, false};
    case op_tgeu:
        return {TrapTest::geu, false};
    case op_tlt:
        return {TrapTest::lt, false};
    case op_tltu:
        return {TrapTest::ltu, false};
    case op_teq:
        return {TrapTest::eq, false};
    case op_tne:
        return {TrapTest::ne, false};
    case op_tgei:
        return {TrapTest::ge, true};
    case op_tgeiu:
        return {TrapTest::geu, true};
    case op_tlti:
        return {TrapTest::lt, true};
    case op_tltiu:
        return {TrapTest::ltu, true};
    case op_teqi:
        return {TrapTest::eq, true};
    case op_tnei:
        return {TrapTest::ne, true};
    default:
        return {};
    }
}

constexpr bool trap_fires(TrapTest test, std::uint64_t rs, std::uint64_t second) {
    const auto signed_rs = static_cast<std::int64_t>(rs);
    const auto signed_second = static_cast<std::int64_t>(second);
    switch (test) {
    case TrapTest::ge:
        return signed_rs >= signed_second;
    case TrapTest::geu:
        return rs >= second;
    case TrapTest::lt:
        return signed_rs < signed_second;
    case TrapTest::ltu:
        return rs < second;
    case TrapTest::eq:
        return rs == second;
    case TrapTest::ne:
        return rs != second;
    case TrapTest::none:
        break;
    }
    return false;
}

} // namespace qor
