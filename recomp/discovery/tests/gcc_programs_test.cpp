// Discovery on programs built by GCC, checked against what the tools say: every function symbol that
// nm lists is a discovered start, and every jump table in GCC's assembly is recognised.
#include "recomp/discovery/code_map.h"

#include "common/tests/test_support.h"
#include "recomp/discovery/tests/test_programs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace {

using namespace qor;
using namespace qor::testing;

struct GccProgram {
    const char* name;   // the console program
    const char* source; // its C file, whose assembly GCC kept beside the object
};

const GccProgram gcc_programs[] = {
    {"discovery_c_switches", "switches.c"},
    {"discovery_c_pointers", "pointers.c"},
    {"discovery_c_tails", "tails.c"},
};

// Function symbols that discovery does not find as starts, each for a reason its own rules give.
struct Miss {
    const char* program;
    const char* symbol;
};
const Miss known_misses[] = {
    // Its only reference is the tail jump at the end of the function right before it: that jump
    // crosses no start, and its span covers the run boundary where only_tail begins.
    {"discovery_c_tails", "only_tail"},
};

bool is_known_miss(const std::string& program, const std::string& symbol) {
    for (const Miss& m : known_misses)
        if (program == m.program && symbol == m.symbol)
            return true;
    return false;
}

bool is_local_label(const std::string& name) {
    return name.starts_with("$L") || name.starts_with(".L");
}

// The code symbols (types T and t) that nm lists, by name.
std::map<std::string, std::uint32_t> nm_code_symbols(const std::filesystem::path& elf) {
    std::map<std::string, std::uint32_t> symbols;
    for (const std::string& line : tool_lines(QOR_MIPS_NM, {"--defined-only", elf.string()})) {
        const std::vector<std::string> w = split_words(line);
        if (w.size() == 3 && (w[1] == "T" || w[1] == "t") && !is_local_label(w[2]))
            symbols.emplace(w[2], static_cast<std::uint32_t>(std::stoul(w[0], nullptr, 16)));
    }
    return symbols;
}

void expect_every_symbol_a_start(const std::string& program, const std::filesystem::path& elf) {
    const ElfImage image = load_elf(elf);
    const CodeMap m = discover_functions(image);
    const std::map<std::string, std::uint32_t> symbols = nm_code_symbols(elf);
    EXPECT_FALSE(symbols.empty()) << program;
    // The VU1 microcode's labels are no EE code.
    const ElfSection* vutext = image.find_section(".vutext");
    for (const auto& [name, address] : symbols) {
        if (vutext && address >= vutext->addr && address <= vutext->addr + vutext->size)
            continue;
        const bool start = (m.flags_at(address) & CodeFlag::FunctionStart) != 0;
        if (is_known_miss(program, name))
            EXPECT_FALSE(start) << program << ": " << name << " is found now; drop it from the misses";
        else
            EXPECT_TRUE(start) << program << ": " << name
                               << fmt::format(" at {:08X} is no function start", address);
    }
}

TEST(GccPrograms, EverySymbolThatNmListsIsAFunctionStart) {
    for (const GccProgram& g : gcc_programs)
        expect_every_symbol_a_start(g.name, console_program(g.name));
    expect_every_symbol_a_start("sample", QOR_SAMPLE_ELF);
}

// A jump table of GCC's assembly: a label in read-only data followed by words that are local labels.
struct AsmTable {
    std::string label;
    std::vector<std::string> targets;
};

std::vector<AsmTable> jump_tables_in(const std::filesystem::path& assembly) {
    std::ifstream in(assembly);
    EXPECT_TRUE(in) << assembly;
    std::vector<AsmTable> tables;
    bool read_only = false;
    AsmTable* open = nullptr;
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> w = split_words(line);
        if (w.empty())
            continue;
        if (w[0] == ".rdata" || (w[0] == ".section" && w.size() > 1 && w[1].starts_with(".rodata")))
            read_only = true;
        else if (w[0] == ".text" || w[0] == ".data" || w[0] == ".section" || w[0] == ".bss")
            read_only = false;
        if (w.size() == 1 && w[0].back() == ':' && read_only && is_local_label(w[0])) {
            tables.push_back({w[0].substr(0, w[0].size() - 1), {}});
            open = &tables.back();
        } else if (open && w.size() == 2 && w[0] == ".word" && is_local_label(w[1])) {
            open->targets.push_back(w[1]);
        } else {
            open = nullptr;
        }
    }
    std::erase_if(tables, [](const AsmTable& t) { return t.targets.empty(); });
    return tables;
}

TEST(GccPrograms, EveryJumpTableThatGccEmittedIsRecognised) {
    std::size_t total = 0;
    for (const GccProgram& g : gcc_programs) {
        const TestProgram p = load_program(g.name);
        const auto assembly = std::filesystem::path(QOR_CONSOLE_DIR) / (std::string(g.name) + ".obj") /
                              (std::string(g.source) + ".s");
        const std::vector<AsmTable> tables = jump_tables_in(assembly);
        std::set<std::uint32_t> table_addresses;
        for (const AsmTable& t : tables) {
            table_addresses.insert(p.at(t.label));
            const auto found =
                std::find_if(p.map.switch_tables.begin(), p.map.switch_tables.end(),
                             [&](const SwitchTable& s) { return s.table_address == p.at(t.label); });
            ASSERT_NE(found, p.map.switch_tables.end())
                << g.name << ": table " << t.label << " not recognised";
            // A switch whose index GCC masks has no bound check of its own; the nearest earlier
            // sltiu then sets the count, which may take in words after GCC's table.
            std::vector<std::uint32_t> targets;
            for (const std::string& label : t.targets)
                targets.push_back(p.at(label));
            ASSERT_GE(found->targets.size(), targets.size()) << g.name << ": table " << t.label;
            EXPECT_TRUE(std::equal(targets.begin(), targets.end(), found->targets.begin()))
                << g.name << ": table " << t.label;
        }
        // Nothing else was taken for a table.
        for (const SwitchTable& s : p.map.switch_tables)
            EXPECT_TRUE(table_addresses.count(s.table_address))
                << g.name << fmt::format(": {:08X}", s.jr_address);
        total += tables.size();
    }
    EXPECT_EQ(total, 7u); // six in switches.c, one in tails.c
}

} // namespace
