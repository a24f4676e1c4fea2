// What a call of a translated function may do to the guest registers, as its callers see it: the
// GPRs that the function, or any function it reaches by a direct call or jump, may read or write,
// and those it may write. A caller then hands the callee only the registers it touches, and reads
// back after the call only those it may have written; everything else stays in the caller's host
// registers across the call.
//
// Only the runtime's callbacks with the context see registers while translated code runs (the
// hardware callbacks ignore them): a function that calls the runtime so, or that goes anywhere
// through the dispatcher, touches every register. A stop, an exhausted budget or a return elsewhere
// is no such case: every caller on the way back to the runtime publishes what it kept before it
// returns.
#pragma once

#include "recomp/discovery/code_map.h"
#include "recomp/translate/ops/ops.h"
#include "recomp/translate/translator_config.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qor {

// Bit n for GPR n (all its bytes in the context).
struct CallEffect {
    static constexpr std::uint32_t all = ~std::uint32_t{0};
    std::uint32_t touched = all; // read or written
    std::uint32_t written = all;

    bool operator==(const CallEffect&) const = default;
};

class CallSummaries {
public:
    // From the decoder's source and destination fields of every reached word of every function.
    CallSummaries(const CodeMap& code_map, const TranslatorConfig& config,
                  const OpTable& ops = ee_op_table());

    // Of a call of that address, through every function it reaches; every register where no function
    // starts there.
    CallEffect of_call(std::uint32_t start) const;
    // Of the function's own words alone: what its translation must keep within.
    CallEffect own(std::uint32_t start) const;
    // The starts of the functions whose address the program takes, where they are few enough for a
    // call through a register to try each before the dispatcher; else none.
    static constexpr std::size_t most_code_pointers = 4;
    const std::vector<std::uint32_t>& code_pointers() const { return code_pointers_; }
    // Whether the function at start is small, has no loop and calls nothing (no call, no jump out but
    // to a stop, no register jump but its return, no runtime call with the context): its direct
    // callers in the same module take a copy of its code, so that the words a caller hands over meet
    // the callee's reads in one function, and its entry switch folds away. A leaf's loop stays in a
    // function of its own: inside a caller's code it competes for the registers of the caller's loops.
    static constexpr std::uint32_t most_inlined_words = 64;
    bool inlined(std::uint32_t start) const;

private:
    // The function that starts there, by its index in the code map.
    std::optional<std::size_t> index_of(std::uint32_t start) const;

    const CodeMap& code_map_;
    std::vector<CallEffect> own_;   // by the code map's function index
    std::vector<CallEffect> calls_; // the same, with every function reached
    std::vector<std::uint32_t> code_pointers_;
    std::vector<bool> inlined_; // by the code map's function index
};

} // namespace qor
