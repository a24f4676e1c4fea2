/*
 * Loads a compiled test program, runs function discovery on it and lets tests ask about the result
 * by label instead of by address. The lookups go through at(), which turns a place into an
 * address, before they consult the code map. A misspelt label is therefore recorded as a test
 * failure there, and the lookup carries on with address 0.
 */
#include "recomp/discovery/tests/test_programs.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace qor::testing {

std::uint32_t TestProgram::at(const std::string& place) const {
    const std::size_t sign = place.find_first_of("+-");
    // Without a sign the position is npos, and substr then takes the whole text.
    const std::string label = place.substr(0, sign);
    const auto it = symbols.find(label);
    if (it == symbols.end()) {
        ADD_FAILURE() << "no label " << label;
        return 0;
    }
    if (sign == std::string::npos)
        return it->second;
    // The offset is decimal and counts bytes: "sw_nearest+4" is one instruction word past the
    // label.
    const auto offset = static_cast<std::uint32_t>(std::stoul(place.substr(sign + 1)));
    return place[sign] == '+' ? it->second + offset : it->second - offset;
}

std::string TestProgram::label_of(std::uint64_t address) const {
    // The map is ordered by name, so of several labels on one address the alphabetically first
    // wins. Names starting with a dot or a dollar sign are passed over.
    for (const auto& [name, value] : symbols)
        if (value == address && !name.starts_with('.') && !name.starts_with('$'))
            return name;
    return fmt::format("{:08X}", address);
}

const FunctionInfo* TestProgram::function(const std::string& place) const {
    const FunctionInfo* f = map.function_at(at(place));
    // A place inside a function does not count as that function, so the start must match exactly.
    return f && f->start == at(place) ? f : nullptr;
}

std::string TestProgram::flags(const std::string& place) const {
    return flag_letters(map.flags_at(at(place)));
}

std::vector<std::pair<std::uint32_t, std::uint32_t>>
TestProgram::branches(std::initializer_list<std::pair<const char*, const char*>> places) const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> result;
    for (const auto& [from, to] : places)
        result.emplace_back(at(from), at(to));
    return result;
}

TestProgram load_program(const std::string& name) {
    TestProgram p{load_elf(console_program(name)), {}, {}};
    p.map = discover_functions(p.elf);
    p.symbols = symbol_table(p.elf);
    return p;
}

std::string flag_letters(std::uint8_t flags) {
    static constexpr char letters[] = "RLFDASPO";
    std::string text;
    // Bit 0 comes first: 0x17 has bits 0, 1, 2 and 4 set and gives "RLFA".
    for (unsigned bit = 0; bit < 8; ++bit)
        if (flags & (1u << bit))
            text += letters[bit];
    return text;
}

} // namespace qor::testing
