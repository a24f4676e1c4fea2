// The passes that decide where functions begin: taken addresses, call targets and the entry, taken
// addresses at the start of a run of code, jumps that cross into another function, and every other
// run of code after an unconditional transfer. Also the edges that leave their function and the list
// of functions.
#include "recomp/discovery/discoverer.h"

#include <algorithm>
#include <array>

namespace qor {

namespace {

// Registers a call may change (at, v0, v1, a0-a3, t0-t7, t8, t9): a value built before it is gone.
constexpr std::array<unsigned, 17> call_clobbered = {1,  2,  3,  4,  5,  6,  7,  8, 9,
                                                     10, 11, 12, 13, 14, 15, 24, 25};

} // namespace

bool Discoverer::at_run_boundary(std::size_t i) const {
    if (i == 0)
        return true;
    const Insn& before = map_.insns[i - 1];
    if (before.op != op_invalid && before.flow == Flow::Eret)
        return true;
    if (i < 2)
        return false;
    const Insn& jump = map_.insns[i - 2];
    return jump.op != op_invalid && (jump.flow == Flow::Jump || jump.flow == Flow::JumpReg ||
                                     (jump.flow == Flow::Branch && jump.is_unconditional()));
}

bool Discoverer::start_within(std::uint32_t from, std::uint32_t to, std::uint32_t other_than) const {
    // Is there a start s != other_than in (min, max]?
    const std::uint32_t lo = std::min(from, to), hi = std::max(from, to);
    for (auto it = starts_.upper_bound(lo); it != starts_.end() && it->first <= hi; ++it)
        if (it->first != other_than)
            return true;
    return false;
}

void Discoverer::take_address(std::uint32_t address) {
    if (!map_.in_code(address))
        return;
    address_taken_.insert(address);
    map_.flags[map_.index_of(address)] |= CodeFlag::AddressTaken;
}

void Discoverer::scan_address_taken() {
    bool scanned = false;
    for (const ElfSection& s : elf_.sections) {
        if ((s.flags & section_flag_alloc) && !(s.flags & section_flag_executable) &&
            s.type != section_type_nobits && s.size >= 4 && elf_.is_initialised(s.addr, s.size)) {
            scan_data_words(s.addr, s.size);
            scanned = true;
        }
    }
    if (!scanned) {
        for (const ElfSegment& s : elf_.segments)
            if (s.type == segment_type_load && !(s.flags & segment_flag_executable) && s.filesz >= 4)
                scan_data_words(s.vaddr, s.filesz);
    }
    scan_code_constants();
}

void Discoverer::scan_data_words(std::uint32_t address, std::uint64_t length) {
    if (length < 4)
        return;
    const std::uint64_t first = (std::uint64_t{address} + 3) & ~std::uint64_t{3};
    if (length - 4 < first - address)
        return;
    const std::uint64_t bytes = (address + length - first) & ~std::uint64_t{3};
    const ByteView data =
        elf_.read_range(static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(bytes));
    for (std::uint64_t offset = 0; offset < bytes; offset += 4)
        take_address(data.read_u32(offset));
}

void Discoverer::scan_code_constants() {
    // Values of the 32 registers as built by lui and completed by addiu or ori, in address order.
    std::array<std::optional<std::uint32_t>, 32> regs{};
    const Insn* previous = nullptr;
    for (const Insn& insn : map_.insns) {
        if (insn.op == op_invalid) {
            regs.fill(std::nullopt);
        } else if (insn.op == op_lui) {
            if (insn.rt() != 0)
                regs[insn.rt()] = std::uint32_t{insn.uimm()} << 16;
        } else if (adds_immediate(insn)) {
            if (const auto base = regs[insn.rs()])
                take_address(apply_immediate(insn, *base));
            regs[insn.rt()].reset();
        } else if (const int written = insn.written_gpr(); written > 0) {
            regs[static_cast<unsigned>(written)].reset();
        }
        regs[0].reset();
        // This word was the delay slot of the previous one.
        if (previous && previous->op != op_invalid) {
            if (previous->flow == Flow::Jump || previous->flow == Flow::JumpReg)
                regs.fill(std::nullopt);
            else if (previous->flow == Flow::JumpLink || previous->flow == Flow::JumpLinkReg)
                for (unsigned r : call_clobbered)
                    regs[r].reset();
        }
        previous = &insn;
    }
}

void Discoverer::add_roots(std::span<const std::uint32_t> hints) {
    for (std::size_t i = 0; i < map_.insns.size(); ++i) {
        const Insn& insn = map_.insns[i];
        if (insn.flow != Flow::JumpLink && insn.flow != Flow::BranchLink)
            continue;
        const std::uint32_t a = map_.address_of(i);
        const std::uint32_t t = branch_target(a, insn);
        // A branch-and-link to the word after its delay slot only reads the pc; it calls nothing.
        if (insn.flow == Flow::BranchLink && t == a + 8)
            continue;
        if (map_.in_code(t))
            make_start(t, Origin::Call);
    }
    for (std::uint32_t h : hints)
        if (map_.in_code(h))
            make_start(h, Origin::Hint);
    if (map_.in_code(elf_.entry))
        make_start(elf_.entry, Origin::Entry);
}

void Discoverer::add_pointer_roots() {
    constexpr int max_zero_words = 16;
    for (std::uint32_t p : address_taken_) {
        std::size_t i = map_.index_of(p);
        if (map_.flags[i] & CodeFlag::SwitchCase)
            continue;
        // Up to 16 zero words may separate the run boundary from the taken address.
        bool root = false;
        for (int skipped = 0;;) {
            if (at_run_boundary(i)) {
                root = true;
                break;
            }
            if (map_.insns[i - 1].word != 0)
                break;
            --i;
            if (++skipped == max_zero_words) {
                root = at_run_boundary(i);
                break;
            }
        }
        if (root)
            make_start_if_new(p, Origin::Pointer);
    }
}

void Discoverer::classify_jumps() {
    std::vector<Edge> jumps;
    for (std::size_t i = 0; i < map_.insns.size(); ++i) {
        const Insn& insn = map_.insns[i];
        if (insn.flow != Flow::Jump)
            continue;
        const std::uint32_t a = map_.address_of(i);
        if (const std::uint32_t t = branch_target(a, insn); map_.in_code(t))
            jumps.emplace_back(a, t);
    }
    // A jump that crosses a function start is a tail call; its target becomes a start, which other
    // jumps may then cross in turn.
    for (bool added = true; added;) {
        ++map_.jump_rounds;
        added = false;
        for (const auto& [a, t] : jumps) {
            if (!is_start(t) && start_within(a, t, t)) {
                make_start_if_new(t, Origin::Jump);
                added = true;
            }
        }
    }
    for (const auto& [a, t] : jumps)
        if (!is_start(t))
            edges_.emplace_back(a, t);
    for (std::size_t i = 0; i < map_.insns.size(); ++i) {
        const Insn& insn = map_.insns[i];
        if (insn.flow != Flow::Branch)
            continue;
        const std::uint32_t a = map_.address_of(i);
        if (const std::uint32_t t = branch_target(a, insn); map_.in_code(t))
            edges_.emplace_back(a, t);
    }
    for (const auto& [jr, table] : switches_)
        for (std::uint32_t t : table.targets)
            edges_.emplace_back(jr, t);
}

void Discoverer::add_orphan_roots() {
    const std::size_t n = map_.insns.size();
    // Spans of the edges (lo, hi] are counted with a difference array.
    std::vector<std::int32_t> span_delta(n + 1, 0);
    std::vector<std::uint8_t> target(n, 0);
    for (const auto& [from, to] : edges_) {
        const std::size_t a = map_.index_of(from), b = map_.index_of(to);
        target[b] = 1;
        const std::size_t lo = std::min(a, b), hi = std::max(a, b);
        if (lo != hi) {
            ++span_delta[lo + 1];
            --span_delta[hi + 1];
        }
    }
    std::vector<std::uint8_t> covered(n, 0);
    std::int32_t depth = 0;
    for (std::size_t i = 0; i < n; ++i) {
        depth += span_delta[i];
        covered[i] = depth != 0;
    }

    for (std::size_t j = 0; j < n; ++j) {
        if (!at_run_boundary(j) || covered[j])
            continue;
        std::size_t k = j;
        while (k < n && map_.insns[k].word == 0 && !covered[k] && !target[k] &&
               !(map_.flags[k] & CodeFlag::AddressTaken) && !is_start(map_.address_of(k)))
            ++k;
        if (k < n && covered[k])
            continue;
        for (std::size_t z = j; z < k; ++z)
            map_.flags[z] |= CodeFlag::Filler;
        if (k < n)
            make_start_if_new(map_.address_of(k), (map_.flags[k] & CodeFlag::AddressTaken)
                                                      ? Origin::Pointer
                                                      : Origin::Unreferenced);
    }

    for (const auto& [from, to] : edges_)
        if (start_within(from, to, to))
            map_.cross_branches.emplace_back(from, to);

    map_.functions.reserve(starts_.size());
    for (auto it = starts_.begin(); it != starts_.end(); ++it) {
        const auto next = std::next(it);
        map_.functions.push_back(
            {it->first, next == starts_.end() ? map_.code_end : next->first, it->second, 0, 0});
    }
}

} // namespace qor
