// Recognition of compiled switch statements: an indirect jump through a table of code addresses in
// the program's data. Register values are worked out backwards by address order only; branches are not
// followed and function boundaries do not stop the search.
#include "recomp/discovery/discoverer.h"

namespace qor {

namespace {

constexpr unsigned writer_search_words = 24;
constexpr unsigned case_count_search_words = 48;
constexpr std::uint32_t max_cases = 4096;
constexpr int max_const_depth = 2;
// How far back from a reload the stores to its stack slot are looked for: to the frame set-up of the
// function, which large functions place a few thousand words away at most.
constexpr unsigned stack_slot_search_words = 8192;
constexpr unsigned stack_pointer = 29;

// addiu sp, sp, -n: the frame set-up at the head of a function.
bool opens_frame(const Insn& insn) {
    return insn.op == op_addiu && insn.rs() == stack_pointer && insn.rt() == stack_pointer && insn.simm() < 0;
}

// addiu sp, sp, n: the frame released before a return.
bool closes_frame(const Insn& insn) {
    return insn.op == op_addiu && insn.rs() == stack_pointer && insn.rt() == stack_pointer && insn.simm() > 0;
}

bool is_store(std::uint16_t op) {
    switch (op) {
    case op_sb:
    case op_sh:
    case op_sw:
    case op_sd:
    case op_sq:
    case op_swl:
    case op_swr:
    case op_sdl:
    case op_sdr:
    case op_swc1:
    case op_sqc2:
        return true;
    default:
        return false;
    }
}

// Looks back from address over at most `words` words for the nearest word that matches; the search ends
// below the code or at a word that does not decode.
template <typename Match>
std::optional<std::uint32_t> look_back(const CodeMap& map, std::uint32_t address, unsigned words,
                                       Match match) {
    std::uint64_t a = address;
    for (unsigned examined = 0; examined < words; ++examined) {
        if (a < std::uint64_t{map.code_start} + 4)
            return std::nullopt;
        a -= 4;
        const Insn& insn = map.insns[map.index_of(a)];
        if (insn.op == op_invalid)
            return std::nullopt;
        if (match(insn))
            return static_cast<std::uint32_t>(a);
    }
    return std::nullopt;
}

// The nearest earlier word that writes reg (r0 never has a writer).
std::optional<std::uint32_t> writer_of(const CodeMap& map, std::uint32_t address, unsigned reg) {
    return look_back(map, address, writer_search_words,
                     [reg](const Insn& insn) { return insn.written_gpr() == static_cast<int>(reg); });
}

} // namespace

std::optional<std::uint32_t> Discoverer::const_value(std::uint32_t address, unsigned reg, int depth) const {
    const auto at = writer_of(map_, address, reg);
    if (!at)
        return std::nullopt;
    const Insn& writer = insn_at(*at);
    if (writer.op == op_lui)
        return std::uint32_t{writer.uimm()} << 16;
    if (writer.op == op_lw && writer.rs() == stack_pointer && depth <= max_const_depth)
        return stack_slot_value(*at, writer.simm(), depth + 1);
    if (!adds_immediate(writer) || depth > max_const_depth)
        return std::nullopt;
    const auto base = const_value(*at, writer.rs(), depth + 1);
    if (!base)
        return std::nullopt;
    return apply_immediate(writer, *base);
}

// A large function keeps the table's address in a stack slot and reloads it at the jump. The slot
// holds a known value when every store to it between the function's frame set-up and the reload is a
// word of the same known value; any other store to it, or another change of the stack pointer than an
// epilogue, gives nothing.
std::optional<std::uint32_t> Discoverer::stack_slot_value(std::uint32_t load_at, std::int16_t offset,
                                                          int depth) const {
    std::optional<std::uint32_t> value;
    bool unknown = false;
    const auto frame_at = look_back(map_, load_at, stack_slot_search_words, [&](const Insn& insn) {
        if (opens_frame(insn))
            return true;
        // An epilogue on an earlier way out releases the frame only on that way.
        if (insn.written_gpr() == static_cast<int>(stack_pointer) && !closes_frame(insn))
            unknown = true;
        else if (is_store(insn.op) && insn.rs() == stack_pointer && insn.simm() == offset)
            unknown = unknown || insn.op != op_sw;
        return unknown;
    });
    if (!frame_at || unknown)
        return std::nullopt;
    for (std::uint32_t a = *frame_at + 4; a < load_at; a += 4) {
        const Insn& insn = insn_at(a);
        if (insn.op != op_sw || insn.rs() != stack_pointer || insn.simm() != offset)
            continue;
        const auto stored = const_value(a, insn.rt(), depth);
        if (!stored || (value && *value != *stored))
            return std::nullopt;
        value = stored;
    }
    return value;
}

std::optional<SwitchTable> Discoverer::match_switch(std::uint32_t jr_address) const {
    const Insn& jr = insn_at(jr_address);
    // jr J, J loaded by lw L from B + D, B = addu U of S and T, one of them the table's address.
    const auto load_at = writer_of(map_, jr_address, jr.rs());
    if (!load_at || insn_at(*load_at).op != op_lw)
        return std::nullopt;
    const Insn& load = insn_at(*load_at);
    const auto add_at = writer_of(map_, *load_at, load.rs());
    if (!add_at || insn_at(*add_at).op != op_addu)
        return std::nullopt;
    const Insn& add = insn_at(*add_at);

    const std::optional<std::uint32_t> cs = const_value(*add_at, add.rs(), 0);
    std::optional<std::uint32_t> ct;
    if (const auto t_at = writer_of(map_, *add_at, add.rt())) {
        const Insn& t = insn_at(*t_at);
        if (t.op == op_lui) {
            ct = std::uint32_t{t.uimm()} << 16;
        } else if (t.op == op_lw && t.rs() == stack_pointer) {
            ct = stack_slot_value(*t_at, t.simm(), 1);
        } else if (adds_immediate(t)) {
            if (const auto base = const_value(*t_at, t.rs(), 1))
                ct = apply_immediate(t, *base);
        }
    }
    if (cs.has_value() == ct.has_value())
        return std::nullopt;
    const std::uint32_t table = (cs ? *cs : *ct) + static_cast<std::uint32_t>(std::int32_t{load.simm()});
    if (table % 4 != 0)
        return std::nullopt;

    // The bound check before the jump gives the number of cases; its registers are not compared.
    const auto bound_at = look_back(map_, jr_address, case_count_search_words,
                                    [](const Insn& insn) { return insn.op == op_sltiu && insn.simm() > 0; });
    if (!bound_at)
        return std::nullopt;
    const auto count = static_cast<std::uint32_t>(insn_at(*bound_at).simm());
    if (count > max_cases)
        return std::nullopt;

    SwitchTable result{jr_address, table, {}};
    result.targets.reserve(count);
    for (std::uint32_t m = 0; m < count; ++m) {
        // The table may not run past the end of the address space.
        const std::uint64_t entry = std::uint64_t{table} + 4ull * m;
        if (entry > 0xFFFFFFFCull)
            return std::nullopt;
        const auto target = elf_.try_read_u32(static_cast<std::uint32_t>(entry));
        if (!target || !map_.in_code(*target))
            return std::nullopt;
        result.targets.push_back(*target);
    }
    return result;
}

void Discoverer::find_switches() {
    for (std::size_t i = 0; i < map_.insns.size(); ++i) {
        const Insn& insn = map_.insns[i];
        if (insn.flow != Flow::JumpReg || insn.rs() == 31)
            continue;
        const std::uint32_t jr = map_.address_of(i);
        if (auto table = match_switch(jr)) {
            for (std::uint32_t t : table->targets)
                map_.flags[map_.index_of(t)] |= CodeFlag::SwitchCase;
            switches_.emplace(jr, std::move(*table));
        } else {
            map_.unresolved_jumps.push_back(jr);
        }
    }
}

} // namespace qor
