// The working state of one discovery and its passes; discarded when the code map is complete.
#pragma once

#include "recomp/discovery/code_map.h"

#include <map>
#include <optional>
#include <set>

namespace qor {

// addiu and ori complete a value that lui began; both discovery passes that track values use them.
inline bool adds_immediate(const Insn& insn) {
    return insn.op == op_addiu || insn.op == op_ori;
}
inline std::uint32_t apply_immediate(const Insn& insn, std::uint32_t base) {
    return insn.op == op_addiu ? base + static_cast<std::uint32_t>(std::int32_t{insn.simm()})
                               : base | insn.uimm();
}

class Discoverer {
public:
    explicit Discoverer(const ElfImage& elf) : elf_(elf) {}

    // Every pass in order; the order matters (pointer roots skip switch cases, the walk needs the
    // finished function list).
    CodeMap run(std::span<const std::uint32_t> hints);

private:
    using Edge = std::pair<std::uint32_t, std::uint32_t>;

    // Code map and passes.
    void find_code_section();
    void decode_all();
    void walk(FunctionInfo& function, std::uint32_t from);
    void add_target(FunctionInfo& function, std::uint32_t at, std::uint32_t target,
                    std::vector<std::uint32_t>& work);
    void set_flag(std::uint32_t address, std::uint8_t flag);

    // Function starts.
    void scan_address_taken();
    void scan_data_words(std::uint32_t address, std::uint64_t length);
    void scan_code_constants();
    void take_address(std::uint32_t address);
    void add_roots(std::span<const std::uint32_t> hints);
    void add_pointer_roots();
    void classify_jumps();
    void add_orphan_roots();
    bool at_run_boundary(std::size_t index) const;
    bool is_start(std::uint32_t address) const { return starts_.count(address) != 0; }
    bool start_within(std::uint32_t from, std::uint32_t to, std::uint32_t other_than) const;
    void make_start(std::uint32_t address, Origin origin) { starts_[address] = origin; }
    void make_start_if_new(std::uint32_t address, Origin origin) { starts_.emplace(address, origin); }

    // Jump tables.
    void find_switches();
    std::optional<SwitchTable> match_switch(std::uint32_t jr_address) const;
    std::optional<std::uint32_t> const_value(std::uint32_t address, unsigned reg, int depth) const;
    std::optional<std::uint32_t> stack_slot_value(std::uint32_t load_at, std::int16_t offset,
                                                  int depth) const;

    const Insn& insn_at(std::uint32_t address) const { return map_.insns[map_.index_of(address)]; }

    const ElfImage& elf_;
    CodeMap map_;
    std::vector<std::uint8_t> visited_;
    std::set<std::uint32_t> address_taken_;
    std::map<std::uint32_t, Origin> starts_;
    std::map<std::uint32_t, SwitchTable> switches_;
    std::vector<Edge> edges_;
};

} // namespace qor
