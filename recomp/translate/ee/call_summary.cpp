#include "recomp/translate/ee/call_summary.h"

namespace qor {

namespace {

constexpr CallEffect nothing{0, 0};

void add_to(CallEffect& effect, const CallEffect& more) {
    effect.touched |= more.touched;
    effect.written |= more.written;
}

} // namespace

CallSummaries::CallSummaries(const CodeMap& code_map, const TranslatorConfig& config, const OpTable& ops)
    : code_map_(code_map), own_(code_map.functions.size(), nothing), inlined_(code_map.functions.size()) {
    // Which functions each one reaches by a call or a jump, by index.
    std::vector<std::vector<std::size_t>> reaches(code_map.functions.size());
    for (std::size_t f = 0; f < code_map.functions.size(); ++f) {
        const FunctionInfo& function = code_map.functions[f];
        CallEffect& effect = own_[f];
        // Every entry reports to the runtime.
        if (config.trace_entries)
            effect = CallEffect{};
        auto inside = [&](std::uint64_t address) {
            return address >= function.start && address < function.end && code_map.in_code(address) &&
                   (code_map.flags_at(address) & CodeFlag::Reached);
        };
        // A function that starts there, or none (every register).
        auto reach = [&](std::uint32_t target) {
            if (std::optional<std::size_t> callee = index_of(target))
                reaches[f].push_back(*callee);
            else
                effect = CallEffect{};
        };
        std::uint32_t words = 0;
        bool loops = false; // a backward branch or jump within the function
        for (std::uint64_t a = function.start; a < function.end; a += 4) {
            if (!inside(a))
                continue;
            ++words;
            const auto address = static_cast<std::uint32_t>(a);
            const Insn& insn = code_map.insns[code_map.index_of(address)];
            effect.touched |= insn.source_bits() | insn.destination_bit();
            effect.written |= insn.destination_bit();
            // The system operations run in the runtime, on the whole context.
            const OpRow* row = ops.row(insn.op);
            if (row && row->rule == Rule::system_ops && ops.is_translatable(insn, config.system_ops))
                effect = CallEffect{};
            switch (insn.flow) {
            case Flow::JumpLinkReg:
                effect = CallEffect{};
                break;
            case Flow::JumpReg:
                // Anything but a return goes through the dispatcher where no table case takes it.
                if (insn.rs() != 31)
                    effect = CallEffect{};
                break;
            case Flow::JumpLink:
                reach(branch_target(address, insn));
                break;
            case Flow::Jump:
            case Flow::Branch: {
                // Out of the function only to another function's start (a tail call); any other target
                // outside is a stop.
                const std::uint32_t target = branch_target(address, insn);
                if (!inside(target) && (code_map.flags_at(target) & CodeFlag::FunctionStart))
                    reach(target);
                loops = loops || (inside(target) && target <= address);
                break;
            }
            default:
                break;
            }
        }
        inlined_[f] = words <= most_inlined_words && !loops && reaches[f].empty() && effect != CallEffect{};
    }
    // r0 is never kept: no word of it to hand over.
    for (CallEffect& effect : own_)
        if (effect != CallEffect{})
            effect = {effect.touched & ~1u, effect.written & ~1u};
    calls_ = own_;
    for (const FunctionInfo& function : code_map.functions)
        if (code_map.flags_at(function.start) & CodeFlag::AddressTaken)
            code_pointers_.push_back(function.start);
    if (code_pointers_.size() > most_code_pointers)
        code_pointers_.clear();
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t f = 0; f < calls_.size(); ++f) {
            CallEffect effect = calls_[f];
            for (std::size_t callee : reaches[f])
                add_to(effect, calls_[callee]);
            if (effect != calls_[f]) {
                calls_[f] = effect;
                changed = true;
            }
        }
    }
}

std::optional<std::size_t> CallSummaries::index_of(std::uint32_t start) const {
    const FunctionInfo* function = code_map_.function_at(start);
    if (!function || function->start != start)
        return std::nullopt;
    return static_cast<std::size_t>(function - code_map_.functions.data());
}

CallEffect CallSummaries::of_call(std::uint32_t start) const {
    const std::optional<std::size_t> f = index_of(start);
    return f ? calls_[*f] : CallEffect{};
}

bool CallSummaries::inlined(std::uint32_t start) const {
    const std::optional<std::size_t> f = index_of(start);
    return f && inlined_[*f];
}

CallEffect CallSummaries::own(std::uint32_t start) const {
    const std::optional<std::size_t> f = index_of(start);
    return f ? own_[*f] : CallEffect{};
}

} // namespace qor
