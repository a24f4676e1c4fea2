// A snippet translated and compiled once, then run on fresh machines: the shape of the table-driven
// instruction tests, where every case of a table runs the same code with other inputs.
#pragma once

#include "recomp/translate/tests/guest_bench.h"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <string>

namespace qor::bench {

class CompiledSnippet {
public:
    // The snippet must translate from its first word on: a rejected function fails here.
    explicit CompiledSnippet(const std::string& source, const TranslateOptions& options = {})
        : program_(translate_snippet(source, options)) {
        if (program_->rejected.count(program_->program.entry))
            fail("the snippet was not translated: {}\n{}", program_->rejected.at(program_->program.entry),
                 source);
        code_ = program_->jit();
    }

    RunResult run(GuestMachine& machine) const { return machine.run(program_->program.entry, code_); }
    const TranslatedProgram& program() const { return *program_; }

private:
    std::unique_ptr<TranslatedProgram> program_;
    CodeLookup code_;
};

// One instruction and the return: "jr $31" with a delay slot that every build translates.
inline std::string one_instruction(const std::string& instruction) {
    return fmt::format("{}\n jr $31\n sync", instruction);
}

// The snippet of one instruction, compiled once per process however many cases run it.
inline const CompiledSnippet& compiled_instruction(const std::string& instruction) {
    static std::map<std::string, CompiledSnippet> cache;
    auto it = cache.find(instruction);
    if (it == cache.end())
        it = cache.try_emplace(instruction, one_instruction(instruction)).first;
    return it->second;
}

} // namespace qor::bench
