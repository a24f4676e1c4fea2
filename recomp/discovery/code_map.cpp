// The code map, the order of the discovery passes, the code range, decoding and the walk.
#include "recomp/discovery/code_map.h"

#include "common/error.h"
#include "recomp/discovery/discoverer.h"

#include <algorithm>
#include <array>

namespace qor {

// The table is indexed by the enum's numeric value, so a new Origin needs its name at the matching
// position. The bounds test covers a value cast from outside the enum.
std::string_view origin_name(Origin origin) {
    static constexpr std::array<std::string_view, 6> names = {"entry",   "call",         "jump",
                                                              "pointer", "unreferenced", "hint"};
    const auto i = static_cast<std::size_t>(origin);
    return i < names.size() ? names[i] : "?";
}

// Relies on functions being sorted by start. The search finds the first function that starts after
// the address, and the one before it is the only candidate: with starts 0x1000 and 0x1040, address
// 0x1020 finds 0x1040 and steps back to 0x1000. The pointer is into the vector, so it lasts only
// while functions is unchanged.
const FunctionInfo* CodeMap::function_at(std::uint64_t address) const {
    auto it = std::upper_bound(functions.begin(), functions.end(), address,
                               [](std::uint64_t a, const FunctionInfo& f) { return a < f.start; });
    // The address lies below the first start, or there are no functions; stepping back would leave
    // the vector.
    if (it == functions.begin())
        return nullptr;
    --it;
    return address < it->end ? &*it : nullptr;
}

// Counts words that have at least one bit of mask, not all of them.
std::size_t CodeMap::count_flags(std::uint8_t mask) const {
    return static_cast<std::size_t>(
        std::count_if(flags.begin(), flags.end(), [mask](std::uint8_t f) { return (f & mask) != 0; }));
}

std::size_t CodeMap::count_invalid() const {
    return static_cast<std::size_t>(
        std::count_if(insns.begin(), insns.end(), [](const Insn& i) { return i.op == op_invalid; }));
}

CodeMap discover_functions(const ElfImage& elf, std::span<const std::uint32_t> hints) {
    return Discoverer(elf).run(hints);
}

// Runs once per Discoverer, since the finished map is moved out at the end. The early passes fix
// the code range, decode it and settle the starts; the walks then mark what can be reached, and
// the last steps count and sort.
CodeMap Discoverer::run(std::span<const std::uint32_t> hints) {
    // Sets the range that in_code and index_of depend on, so it must come before every other pass.
    find_code_section();
    decode_all();
    scan_address_taken();
    add_roots(hints);
    find_switches();
    add_pointer_roots();
    // Needs the starts found so far to tell which jumps cross one, and the switch tables to record
    // their edges.
    classify_jumps();
    // Builds map_.functions from the starts, so no start can be added after it.
    add_orphan_roots();

    for (const FunctionInfo& f : map_.functions)
        set_flag(f.start, CodeFlag::Leader | CodeFlag::FunctionStart);
    for (FunctionInfo& f : map_.functions)
        walk(f, f.start);
    // Every address the program takes inside a function is a place to enter it: a jump through a
    // table that was not recognised may go there, and so the translated code must have it.
    for (FunctionInfo& f : map_.functions) {
        // Begins after f.start, which the loop above has already walked. An address that an
        // earlier walk visited costs nothing, because walk stops there at once.
        for (auto t = address_taken_.upper_bound(f.start); t != address_taken_.end() && *t < f.end; ++t) {
            set_flag(*t, CodeFlag::Leader);
            walk(f, *t);
        }
    }

    // Orphan pass: what no walk reached inside a function is either filler or code that nothing leads
    // to, which is walked from its first word so it is translated too.
    for (FunctionInfo& f : map_.functions) {
        for (std::uint64_t a = f.start; a < f.end; a += 4) {
            const std::size_t i = map_.index_of(a);
            // Delay slots carry Reached although walk does not visit them, so they are not
            // mistaken for orphans.
            if (map_.flags[i] & (CodeFlag::Reached | CodeFlag::Filler))
                continue;
            const Insn& insn = map_.insns[i];
            if (insn.op == op_invalid)
                continue;
            if (insn.word != 0) {
                map_.flags[i] |= CodeFlag::OrphanRoot | CodeFlag::Leader;
                // The walk marks the words it passes as Reached, so in a straight run of five
                // unreached instructions only the first becomes an orphan root.
                walk(f, static_cast<std::uint32_t>(a));
            } else {
                map_.flags[i] |= CodeFlag::Filler;
            }
        }
    }

    // Counted only now because the taken-address and orphan walks also add Reached words.
    for (FunctionInfo& f : map_.functions) {
        const auto first = map_.flags.begin() + static_cast<std::ptrdiff_t>(map_.index_of(f.start));
        const auto last = map_.flags.begin() + static_cast<std::ptrdiff_t>(map_.index_of(f.end));
        f.instructions = static_cast<std::uint32_t>(
            std::count_if(first, last, [](std::uint8_t flags) { return (flags & CodeFlag::Reached) != 0; }));
    }

    map_.switch_tables.reserve(switches_.size());
    // The map is ordered by jr address, which gives switch_tables its order.
    for (auto& [jr, table] : switches_)
        map_.switch_tables.push_back(std::move(table));
    std::sort(map_.unresolved_jumps.begin(), map_.unresolved_jumps.end());
    std::sort(map_.cross_branches.begin(), map_.cross_branches.end());
    // The same edge can be recorded by add_orphan_roots and again by add_target during a walk.
    // unique removes only neighbours that are equal, so the sort must come first.
    map_.cross_branches.erase(std::unique(map_.cross_branches.begin(), map_.cross_branches.end()),
                              map_.cross_branches.end());
    return std::move(map_);
}

// Prefers an executable .text section with file data and falls back to the first executable load
// segment, for a program without usable section headers. Each failure ends the discovery.
void Discoverer::find_code_section() {
    // Sums are taken in 64 bits: a range may end exactly at 2^32.
    std::uint32_t start = 0;
    std::uint64_t end = 0;
    bool found = false;
    for (const ElfSection& s : elf_.sections) {
        if (s.name == ".text" && (s.flags & section_flag_executable) && s.type != section_type_nobits &&
            s.size >= 8) {
            start = s.addr;
            // Rounds the size down to whole words: 0x1003 bytes become 0x1000.
            end = std::uint64_t{s.addr} + (s.size & ~3u);
            found = true;
            break;
        }
    }
    for (std::size_t i = 0; !found && i < elf_.segments.size(); ++i) {
        const ElfSegment& s = elf_.segments[i];
        if (s.type == segment_type_load && (s.flags & segment_flag_executable) && s.filesz >= 8) {
            start = s.vaddr;
            end = std::uint64_t{s.vaddr} + (s.filesz & ~3u);
            found = true;
        }
    }
    // Also catches the case where nothing was found, since both are then still 0.
    if (start >= end)
        fail("no code section found in the executable");
    if (start % 4 != 0)
        fail("the code section starts at {:08X}, which is not word-aligned", start);
    // decode_all reads the whole range at once, so all of it must have contents in the file.
    if (!elf_.is_initialised(start, static_cast<std::uint32_t>(end - start)))
        fail("the code section {:08X}..{:08X} is not backed by file data", start, end);
    map_.code_start = start;
    map_.code_end = end;
}

// Sizes insns, flags and visited_ alike, so that one index from index_of serves all three.
void Discoverer::decode_all() {
    const auto size = static_cast<std::uint32_t>(map_.code_end - map_.code_start);
    const ByteView bytes = elf_.read_range(map_.code_start, size);
    const std::size_t n = size / 4;
    map_.insns.resize(n);
    for (std::size_t i = 0; i < n; ++i)
        map_.insns[i] = decode(bytes.read_u32(i * 4));
    map_.flags.assign(n, 0);
    visited_.assign(n, 0);
}

void Discoverer::set_flag(std::uint32_t address, std::uint8_t flag) {
    if (map_.in_code(address))
        map_.flags[map_.index_of(address)] |= flag;
}

// Handles one possible destination of the transfer at address at. Inside f it is queued for the
// walk; in the middle of another function it is recorded as a cross branch; at another function's
// start it needs no record. The word becomes a leader in all three cases, since control enters
// there.
void Discoverer::add_target(FunctionInfo& f, std::uint32_t at, std::uint32_t target,
                            std::vector<std::uint32_t>& work) {
    if (!map_.in_code(target))
        return;
    map_.flags[map_.index_of(target)] |= CodeFlag::Leader;
    if (target >= f.start && target < f.end)
        work.push_back(target);
    else if (!is_start(target))
        map_.cross_branches.emplace_back(at, target);
}

// Follows control from one address with an explicit stack of pending targets, staying inside f.
// visited_ is shared by all walks, so no word is followed twice and loops in the program end.
void Discoverer::walk(FunctionInfo& f, std::uint32_t from) {
    std::vector<std::uint32_t> work{from};
    while (!work.empty()) {
        std::uint64_t a = work.back();
        work.pop_back();
        // Straight-line control from a, until the path ends.
        while (a >= f.start && a < f.end) {
            const std::size_t i = map_.index_of(a);
            if (visited_[i])
                break;
            visited_[i] = 1;
            map_.flags[i] |= CodeFlag::Reached;
            const Insn& insn = map_.insns[i];
            // The word keeps its Reached flag, but nothing after it can be followed.
            if (insn.op == op_invalid)
                break;
            const auto pc = static_cast<std::uint32_t>(a);
            if (insn.flow == Flow::None) {
                a += 4;
                continue;
            }
            // These have no delay slot, and execution may resume at the next word, which therefore
            // begins a block.
            if (insn.flow == Flow::Syscall || insn.flow == Flow::Break) {
                if (map_.in_code(a + 4))
                    map_.flags[i + 1] |= CodeFlag::Leader;
                a += 4;
                continue;
            }
            // eret has no delay slot and does not continue to the next word.
            if (insn.flow == Flow::Eret)
                break;
            // A kind with a delay slot; the slot itself is not walked.
            if (map_.in_code(a + 4))
                map_.flags[i + 1] |= CodeFlag::Reached | CodeFlag::DelaySlot;
            // With a branch at 0x1000, the slot is 0x1004 and the next block begins at 0x1008,
            // whether or not control falls through to it.
            if (map_.in_code(a + 8))
                map_.flags[i + 2] |= CodeFlag::Leader;
            if (insn.flow == Flow::Branch) {
                add_target(f, pc, branch_target(pc, insn), work);
                // A conditional branch goes on below to the word after its slot; an unconditional
                // one ends the path.
                if (insn.is_unconditional())
                    break;
            } else if (insn.flow == Flow::Jump) {
                add_target(f, pc, branch_target(pc, insn), work);
                break;
            } else if (insn.flow == Flow::JumpReg) {
                // jr r31 is taken as a return, so it has no targets to follow and is not counted
                // as an indirect jump.
                if (insn.rs() == 31)
                    break;
                ++f.indirect_jumps;
                if (auto table = switches_.find(pc); table != switches_.end()) {
                    for (std::uint32_t t : table->second.targets)
                        add_target(f, pc, t, work);
                } else {
                    // Without a table the jump may go to any code of the function whose address is taken.
                    for (auto t = address_taken_.lower_bound(f.start);
                         t != address_taken_.end() && *t < f.end; ++t)
                        add_target(f, pc, *t, work);
                }
                break;
            }
            // The calls return to the word after their delay slot.
            a += 8;
        }
    }
}

} // namespace qor
