// The refs command: which functions compute the addresses of given values or strings.
#include "recomp/commands/commands.h"

#include "common/elf_image.h"
#include "common/error.h"
#include "recomp/discovery/code_map.h"
#include "recomp/numbers.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string_view>

namespace qor {

namespace {

constexpr std::string_view string_prefix = "str:";
constexpr unsigned gp_register = 28;

// The loads and stores whose address is base + offset.
constexpr std::array<std::uint16_t, 14> memory_ops = {op_lq, op_sq, op_lb, op_lh,   op_lw, op_lbu,  op_lhu,
                                                      op_sb, op_sh, op_sw, op_lwc1, op_ld, op_swc1, op_sd};

using Targets = std::map<std::uint32_t, std::string>;

// Looks only in loaded, non-executable sections that have file data and are at least as long as
// the text. Each section is searched by itself, so a text that runs from one section into the next
// is not found.
void add_string_targets(const ElfImage& elf, std::string_view text, Targets& targets) {
    for (const ElfSection& s : elf.sections) {
        if (!(s.flags & section_flag_alloc) || (s.flags & section_flag_executable) ||
            s.type == section_type_nobits || s.size < text.size())
            continue;
        // A section whose range is not backed by the program's file data makes this call fail,
        // which ends the command with an error.
        const ByteView bytes = elf.read_range(s.addr, s.size);
        const std::string_view data(reinterpret_cast<const char*>(bytes.data), bytes.size);
        // Every occurrence, overlapping ones included.
        for (std::size_t at = data.find(text); at != std::string_view::npos; at = data.find(text, at + 1))
            targets.emplace(s.addr + static_cast<std::uint32_t>(at), fmt::format("\"{}\"", text));
    }
}

Targets search_targets(const ElfImage& elf, const std::vector<std::string>& values) {
    Targets targets;
    for (const std::string& value : values) {
        if (value.size() >= string_prefix.size() && value.starts_with(string_prefix)) {
            const std::string_view text = std::string_view(value).substr(string_prefix.size());
            // An empty text would match at every byte of the data.
            if (text.empty())
                fail("'str:' needs the text to look for after the colon");
            add_string_targets(elf, text, targets);
        } else {
            const std::uint32_t address = parse_hex_address(value);
            // emplace keeps an existing entry, so when two values name the same address the report
            // shows the label of the one given first.
            targets.emplace(address, fmt::format("{:08X}", address));
        }
    }
    return targets;
}

} // namespace

int cmd_refs(const std::filesystem::path& elf_path, const std::vector<std::string>& values) {
    const ElfImage elf = load_elf(elf_path);
    const CodeMap map = discover_functions(elf);
    const Targets targets = search_targets(elf, values);
    if (targets.empty())
        fail("nothing to look for (no such string in the data sections?)");

    // Calls are counted over the whole program before the report starts, because a function's
    // callers can lie after it. Only direct calls in reached code count; calls through a register
    // do not.
    std::map<std::uint32_t, std::size_t> call_sites;
    for (std::size_t i = 0; i < map.word_count(); ++i)
        if ((map.flags[i] & CodeFlag::Reached) && map.insns[i].flow == Flow::JumpLink)
            ++call_sites[branch_target(map.address_of(i), map.insns[i])];

    for (const FunctionInfo& f : map.functions) {
        // value holds what the latest lui, in address order, gave each register, and known tells
        // which registers have had one. Both start afresh for each function.
        std::array<std::uint32_t, 32> value{};
        std::array<bool, 32> known{};
        // The set sorts the findings by text and merges equal ones, for example when the gp test
        // and the known test of one instruction give the same address.
        std::set<std::string> entries;
        auto look_up = [&](std::uint32_t computed, std::uint64_t at) {
            if (auto it = targets.find(computed); it != targets.end())
                entries.insert(fmt::format("{} at {:08X}", it->second, at));
        };
        for (std::uint64_t at = f.start; at < f.end; at += 4) {
            // Words that discovery did not reach may be data, and decoding them as instructions
            // could give false matches.
            if (!(map.flags_at(at) & CodeFlag::Reached))
                continue;
            const Insn& insn = map.insns[map.index_of(at)];
            const unsigned rs = insn.rs();
            // The immediate is sign-extended and the sum wraps in 32 bits. lui 0x0011 followed by
            // addiu -0x7FF0 gives 00110000 + FFFF8010 = 00108010.
            const auto offset = static_cast<std::uint32_t>(std::int32_t{insn.simm()});
            // Offsets from gp can be resolved only when the ELF image supplies a value for it; 0
            // counts as none.
            const bool gp_relative = rs == gp_register && elf.gp != 0;
            if (insn.op == op_lui) {
                value[insn.rt()] = std::uint32_t{insn.uimm()} << 16;
                known[insn.rt()] = true;
                // An address whose low half is 0, such as 00100000, is complete after the lui
                // alone.
                look_up(value[insn.rt()], at);
            } else if (insn.op == op_addiu || insn.op == op_daddiu) {
                if (gp_relative)
                    look_up(elf.gp + offset, at);
                if (known[rs])
                    look_up(value[rs] + offset, at);
            } else if (insn.op == op_ori) {
                // ori extends its immediate with zeros, so it uses uimm: lui 0x0010 with ori
                // 0x010C gives 0010010C.
                if (known[rs])
                    look_up(value[rs] | insn.uimm(), at);
            } else if (std::find(memory_ops.begin(), memory_ops.end(), insn.op) != memory_ops.end()) {
                if (known[rs])
                    look_up(value[rs] + offset, at);
                if (gp_relative)
                    look_up(elf.gp + offset, at);
            }
        }
        // Functions without a match print nothing, so a search can succeed with no output at all.
        if (entries.empty())
            continue;
        const auto calls = call_sites.find(f.start);
        fmt::print("function {:08X}-{:08X} ({} instructions, {} call sites):", f.start, f.end, f.instructions,
                   calls == call_sites.end() ? 0 : calls->second);
        for (const std::string& e : entries)
            fmt::print("  {}", e);
        fmt::print("\n");
    }
    return 0;
}

} // namespace qor
