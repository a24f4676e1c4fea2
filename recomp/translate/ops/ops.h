// The instruction classes: one row per instruction, each naming the handler that emits it and the
// rule under which it translates. A handler sees only the guest emitter and the decoded instruction;
// it never makes blocks, stops or counts. The drivers find an instruction's row in the one table
// that merges the rows of every class; an id without a row has no translation.
#pragma once

#include "common/r5900.h"
#include "recomp/translate/guest_emitter.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <utility>

namespace qor {

using OpHandler = void (*)(GuestEmitter& e, const Insn& insn);

enum class Rule : std::uint8_t {
    always,
    system_ops,      // only with TranslatorConfig::system_ops
    control_register // cfc2 and ctc2, by the COP2 control register they name
};

struct OpRow {
    std::uint16_t op = op_invalid;
    OpHandler handler = nullptr;
    Rule rule = Rule::always;
};

// The rows of each class, one file each.
std::span<const OpRow> integer_rows();       // ops/integer.cpp
std::span<const OpRow> muldiv_rows();        // ops/muldiv.cpp
std::span<const OpRow> fpu_rows();           // ops/fpu.cpp
std::span<const OpRow> mmi_rows();           // ops/mmi.cpp
std::span<const OpRow> cop2_transfer_rows(); // ops/cop2_transfers.cpp
std::span<const OpRow> vu_rows();            // ops/vu.cpp

// A table from opcode id to row, merged from the rows of instruction classes; an id may have one row.
class OpTable {
public:
    explicit OpTable(std::initializer_list<std::span<const OpRow>> classes);

    // The row of the id, or null when the instruction has no translation.
    const OpRow* row(std::uint16_t op) const { return op < op_count ? rows_[op] : nullptr; }
    // Whether a straight-line instruction translates under the switch: it has a row, and the row's
    // rule allows it. Nothing else decides.
    bool is_translatable(const Insn& insn, bool system_ops) const;

private:
    std::array<const OpRow*, op_count> rows_{};
};

// The rows of every instruction class: the table of EE code.
const OpTable& ee_op_table();

inline bool is_translatable(const Insn& insn, bool system_ops) {
    return ee_op_table().is_translatable(insn, system_ops);
}

// Whether cfc2 and ctc2 of this COP2 control register translate (ops/cop2_transfers.cpp).
bool control_register_translates(unsigned reg, bool system_ops);

// Emits one vector-unit operation in the caller's form (EE macro code or VU1 microcode); false,
// emitting nothing, for an operation without a translation.
bool emit_vector_op(GuestEmitter& e, const Insn& insn, const VuForm& form);

// Vector-unit semantics that the COP2 transfers and the VU1 lower instructions share (ops/vu.cpp,
// ops/flags.cpp).
llvm::Value* clamp_vector(GuestEmitter& e, llvm::Value* lanes);
void start_q_operation(GuestEmitter& e, unsigned latency, llvm::Value* result, llvm::Value* zero_test);
// Q takes the pending result at once (WAITQ, and any divider op of a VU1 pair before it starts).
void complete_q_operation(GuestEmitter& e);
// Q takes the pending result when its ready time is reached at the VU1 pair's cycle.
void resolve_q_at(GuestEmitter& e, std::int32_t pair_cycle);
void set_mac_flags(GuestEmitter& e, llvm::Value* result, unsigned dest);
void set_clip_flag(GuestEmitter& e, llvm::Value* value);
// The clip word and every entry of the clip ring take the value, visible at once (ctc2, fcset).
void set_clip_word(GuestEmitter& e, llvm::Value* value);
// The MAC or clip word takes the newest value of its ring that is visible now.
void resolve_flag(GuestEmitter& e, FlagRing ring, std::uint32_t flag_word);
// The clip word takes the newest clip value visible at the pair's cycle.
void resolve_clip_at(GuestEmitter& e, std::int32_t pair_cycle);

struct VuPair; // recomp/translate/vu1/vu1_pairs.h

// What the VU1 driver hands a lower-op handler besides the emitter: the decoded pair, its address and
// cycle in the block, the VU1 state's own words and constants, and the hook through which branches
// and jumps set the block's next pc (the target; with a condition, the target where it holds and the
// value so far where it does not). The driver keeps every pc inside micro memory.
struct VuLowerInsn {
    const VuPair& pair;
    std::uint32_t address;
    std::int32_t cycle;
    const VuLayout& layout;
    const VuConstants& constants;
    std::function<void(llvm::Value* target, llvm::Value* condition)> set_next_address;
};

using VuLowerHandler = void (*)(GuestEmitter& e, const VuLowerInsn& insn);

struct VuLowerRow {
    std::uint8_t op = 0; // a VuLowerOp
    VuLowerHandler handler = nullptr;
};

// The VU1 lower ops, one row per op id (ops/vu_lower.cpp).
std::span<const VuLowerRow> vu_lower_rows();
// Emits the pair's lower op: nothing for an I pair (its lower word is the I value) or the lower no-op.
// Throws qor::Error for an op without a row.
void translate_vu_lower(GuestEmitter& e, const VuLowerInsn& insn);

// A table indexed by opcode id from (id, row) pairs; ids without a pair get a default row. The
// instruction classes keep their per-instruction details in such tables.
template <typename Row, std::size_t N>
constexpr std::array<Row, op_count> rows_by_op(const std::pair<std::uint16_t, Row> (&rows)[N]) {
    std::array<Row, op_count> table{};
    for (const auto& [op, row] : rows)
        table[op] = row;
    return table;
}

// The handler of each id from a class's rows; null for the ids without a row.
template <std::size_t Count, typename Row, std::size_t N>
constexpr auto handlers_by_op(const std::array<Row, N>& rows) {
    std::array<decltype(Row::handler), Count> handlers{};
    for (const Row& row : rows)
        handlers[row.op] = row.handler;
    return handlers;
}

// One handler's rows over its table of (id, detail) pairs.
template <typename Detail, std::size_t N>
constexpr std::array<OpRow, N> rows_for(const std::pair<std::uint16_t, Detail> (&details)[N],
                                        OpHandler handler) {
    std::array<OpRow, N> rows{};
    for (std::size_t i = 0; i < N; ++i)
        rows[i] = {details[i].first, handler, Rule::always};
    return rows;
}

// The rows of a class, joined in order.
template <std::size_t... N>
constexpr std::array<OpRow, (N + ...)> join_rows(const std::array<OpRow, N>&... parts) {
    std::array<OpRow, (N + ...)> rows{};
    std::size_t i = 0;
    ((std::copy(parts.begin(), parts.end(), rows.begin() + i), i += N), ...);
    return rows;
}

} // namespace qor
