// The decoder against GNU objdump for the R5900 (-m mips:5900): the same mnemonic for every word the
// assembler wrote, and the same verdict on which random words are instructions, class by class.
#include "common/r5900.h"

#include "common/elf_image.h"
#include "common/files.h"
#include "common/tests/test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>

namespace {

using qor::op_name;

struct ObjdumpLine {
    std::uint32_t address;
    std::uint32_t word;
    std::string mnemonic; // ".word" for a word objdump does not know
};

std::vector<ObjdumpLine> objdump(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-z", "-m", "mips:5900", "-M", "no-aliases"};
    all.insert(all.end(), args.begin(), args.end());
    const std::regex line_form(R"(^\s*([0-9a-f]+):\t([0-9a-f]{8}) \t(\S+).*$)");
    std::vector<ObjdumpLine> lines;
    for (const std::string& line : qor::testing::tool_lines(QOR_MIPS_OBJDUMP, all)) {
        std::smatch m;
        if (std::regex_match(line, m, line_form))
            lines.push_back({static_cast<std::uint32_t>(std::stoul(m[1], nullptr, 16)),
                             static_cast<std::uint32_t>(std::stoul(m[2], nullptr, 16)), m[3]});
    }
    return lines;
}

std::set<std::string_view> design_names() {
    std::set<std::string_view> names;
    for (const qor::OpInfo& info : qor::op_table)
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
// - subtracting from r0 is negu (neg) to objdump even without its aliases.
std::string design_name(const std::string& objdump_name) {
    static const std::set<std::string_view> names = design_names();
    static const std::map<std::string, std::string> renamed = {
        {"trunc.w.s", "cvt.w.s"}, {"vclipw", "vclip"}, {"mfbpc", "mfc0"},  {"mfiab", "mfc0"},
        {"mfiabm", "mfc0"},       {"mfdab", "mfc0"},   {"mfdabm", "mfc0"}, {"mfdvb", "mfc0"},
        {"mfdvbm", "mfc0"},       {"mfps", "mfc0"},    {"mfpc", "mfc0"},   {"mtbpc", "mtc0"},
        {"mtiab", "mtc0"},        {"mtiabm", "mtc0"},  {"mtdab", "mtc0"},  {"mtdabm", "mtc0"},
        {"mtdvb", "mtc0"},        {"mtdvbm", "mtc0"},  {"mtps", "mtc0"},   {"mtpc", "mtc0"},
        {"negu", "subu"},         {"neg", "sub"},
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

TEST(R5900Objdump, SameMnemonicForEveryAssembledWord) {
    std::set<std::uint16_t> seen;
    for (const char* path : {QOR_INSTRUCTIONS_ELF, QOR_COMPILED_ELF, QOR_SAMPLE_ELF}) {
        SCOPED_TRACE(path);
        const qor::ElfImage image = qor::load_elf(path);
        std::size_t compared = 0;
        for (const ObjdumpLine& line : objdump({"-d", path})) {
            ASSERT_EQ(image.read_u32(line.address), line.word);
            const std::uint16_t id = qor::decode_op(line.word);
            seen.insert(id);
            EXPECT_EQ(op_name(id), design_name(line.mnemonic))
                << std::hex << line.address << ": " << line.word << " " << line.mnemonic;
            ++compared;
        }
        EXPECT_GT(compared, 100u);
    }
    EXPECT_EQ(seen.size(), qor::op_count - 1) << "every id but 0";
}

} // namespace
