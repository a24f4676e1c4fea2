// GNU objdump for the R5900 (-m mips:5900) as the decoder tests read it: its lines of words and
// mnemonics, and its mnemonics in the design's words.
#pragma once

#include "common/r5900.h"
#include "common/tests/test_support.h"

#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qor::testing {

// Runs QOR_MIPS_OBJDUMP, which the including test defines.
struct ObjdumpLine {
    std::uint32_t address;
    std::uint32_t word;
    std::string mnemonic; // ".word" for a word objdump does not know
};

inline std::vector<ObjdumpLine> objdump(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-z", "-m", "mips:5900", "-M", "no-aliases"};
    all.insert(all.end(), args.begin(), args.end());
    const std::regex line_form(R"(^\s*([0-9a-f]+):\t([0-9a-f]{8}) \t(\S+).*$)");
    std::vector<ObjdumpLine> lines;
    for (const std::string& line : tool_lines(QOR_MIPS_OBJDUMP, all)) {
        std::smatch m;
        if (std::regex_match(line, m, line_form))
            lines.push_back({static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16)),
                             static_cast<std::uint32_t>(std::stoul(m[2], nullptr, 16)), m[3]});
    }
    return lines;
}

inline std::set<std::string_view> design_names() {
    std::set<std::string_view> names;
    for (const OpInfo& info : op_table)
        names.insert(info.mnemonic);
    return names;
}

// objdump's name of an instruction in the design's words. The design names one instruction where
// objdump spells out fields that do not change what it does:
// - VU0 macro instructions carry their destination mask (".xyz"); the broadcast forms name their
//   broadcast field (vaddx ... vaddw are vaddbc, vaddax are vaddabc, vclipw is vclip);
// - pmfhl and pmthl name their sa form (pmfhl.lw, pmfhl.uw, ...), sync its variant (sync.p);
// - the COP2 moves name their interlock bit (qmfc2.i, ctc2.ni);
// - the COP0 breakpoint and performance-counter moves (mfbpc, mtps, ...) are mfc0 and mtc0;
// - the R5900's one float-to-word conversion truncates, and objdump calls it trunc.w.s;
// - objdump keeps a few aliases even without its aliases: negu, neg, dnegu and dneg for subtracting
//   from r0, dli for ori from r0.
inline std::string design_name(const std::string& objdump_name) {
    static const std::set<std::string_view> names = design_names();
    static const std::map<std::string, std::string> renamed = {
        {"trunc.w.s", "cvt.w.s"}, {"vclipw", "vclip"}, {"mfbpc", "mfc0"},  {"mfiab", "mfc0"},
        {"mfiabm", "mfc0"},       {"mfdab", "mfc0"},   {"mfdabm", "mfc0"}, {"mfdvb", "mfc0"},
        {"mfdvbm", "mfc0"},       {"mfps", "mfc0"},    {"mfpc", "mfc0"},   {"mtbpc", "mtc0"},
        {"mtiab", "mtc0"},        {"mtiabm", "mtc0"},  {"mtdab", "mtc0"},  {"mtdabm", "mtc0"},
        {"mtdvb", "mtc0"},        {"mtdvbm", "mtc0"},  {"mtps", "mtc0"},   {"mtpc", "mtc0"},
        {"negu", "subu"},         {"neg", "sub"},      {"dnegu", "dsubu"}, {"dneg", "dsub"},
        {"dli", "ori"},
    };
    std::string name = objdump_name;
    if (auto it = renamed.find(name); it != renamed.end())
        return it->second;
    const bool cop2 = name.starts_with("v") || name.starts_with("qm") || name.starts_with("cfc2") ||
                      name.starts_with("ctc2") || name.starts_with("pmfhl") || name.starts_with("pmthl") ||
                      name.starts_with("sync");
    if (cop2 && name.find('.') != std::string::npos)
        name.erase(name.find('.'));
    if (name.starts_with("v") && !names.contains(name) && name.find_last_of("xyzw") == name.size() - 1 &&
        names.contains(name.substr(0, name.size() - 1) + "bc"))
        name = name.substr(0, name.size() - 1) + "bc";
    if (auto it = renamed.find(name); it != renamed.end())
        return it->second;
    return name;
}

} // namespace qor::testing
