#include "native/core/dispatch.h"

#include "common/abi/ee_coverage.h"
#include "common/abi/game.h"
#include "common/disassembler.h"
#include "common/r5900.h"
#include "native/base/guest_memory.h"
#include "native/base/log.h"
#include "native/core/cop0.h"
#include "native/core/guest_threads.h"
#include "native/core/interrupts.h"
#include "native/core/refresh_tick.h"
#include "native/hw/ee_callbacks.h"
#include "native/hw/vu1.h"
#include "native/iop/hooks.h"
#include "native/kernel/kernel.h"

#include <x86intrin.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <optional>
#include <span>

namespace qor {

std::uint64_t native_entries = 0;
std::uint32_t last_entered_pc = 0;
std::uint64_t native_cycles = 0;
TracedFunctions traced_functions;

const EeCallbacks ee_callbacks{hw_read, hw_write, cop0_op};

namespace {

constexpr std::size_t cache_slots = 16384;

constexpr std::size_t slot_of(std::uint32_t pc) {
    return (pc >> 2) & (cache_slots - 1);
}

// A slot remembers one pc with its function and the count of entries at that place. An empty slot
// holds a pc that belongs to another slot, so no lookup ever matches it. A hooked pc has no count: its
// slot sends the dispatch to the hook, so a hit needs no search of the hook table.
struct CacheSlot {
    std::uint32_t pc;
    EeFunction function;
    std::uint64_t* entries;
};

using Cache = std::array<CacheSlot, cache_slots>;

Cache empty_cache() {
    Cache cache;
    for (std::size_t i = 0; i < cache_slots; ++i)
        cache[i] = {static_cast<std::uint32_t>(((i + 1) % cache_slots) << 2), nullptr, nullptr};
    return cache;
}

Cache native_cache = empty_cache();

const QorCodeTable* code_table = nullptr;
// Entry counts beside the table's arrays, so counting an entry never allocates or searches.
std::vector<std::uint64_t> function_entries;
std::vector<std::uint64_t> place_entries;

std::uint32_t return_counter = 0;
// The time-stamp counter at the end of the last translated call while the runtime is on its straight way
// to the next one, else 0. That one read then also starts the next call, which halves the reads on the
// dispatch path; every other way through the runtime (hooks, searches, system calls, yields, the deadline
// test, the end of a guest function) clears it, so the next call reads the counter for itself.
std::uint64_t straight_from = 0;
testing::HookRunner hook_runner = nullptr;

// The cache slots that a hooked address maps to; only a pc in one of them can be a hook.
const std::bitset<cache_slots> hook_slots = [] {
    std::bitset<cache_slots> slots;
    for (std::uint32_t address : hooked_functions)
        slots.set(slot_of(address));
    return slots;
}();

bool is_hooked(std::uint32_t pc) {
    if (!hook_slots[slot_of(pc)])
        return false;
    return std::find(hooked_functions.begin(), hooked_functions.end(), pc) != hooked_functions.end();
}

std::span<const QorCodeEntry> entries_of(const QorCodeEntry* array, std::uint32_t count) {
    return array ? std::span<const QorCodeEntry>(array, count) : std::span<const QorCodeEntry>();
}

// The exact entry for pc in a sorted array, by lower bound.
const QorCodeEntry* search(std::span<const QorCodeEntry> entries, std::uint32_t pc) {
    auto it =
        std::lower_bound(entries.begin(), entries.end(), pc,
                         [](const QorCodeEntry& e, std::uint32_t address) { return e.address < address; });
    if (it == entries.end() || it->address != pc || !it->function)
        return nullptr;
    return &*it;
}

// The table's function for pc with its entry count (none for a hooked pc), as a slot holds it; no function
// when the table has none.
CacheSlot search_table(std::uint32_t pc) {
    if (!code_table)
        return {};
    std::span<const QorCodeEntry> functions = entries_of(code_table->functions, code_table->function_count);
    std::span<const QorCodeEntry> places = entries_of(code_table->entries, code_table->entry_count);
    std::uint64_t* count = nullptr;
    const QorCodeEntry* found = search(functions, pc);
    if (found) {
        count = &function_entries[static_cast<std::size_t>(found - functions.data())];
    } else if ((found = search(places, pc))) {
        count = &place_entries[static_cast<std::size_t>(found - places.data())];
    } else {
        return {};
    }
    return {pc, reinterpret_cast<EeFunction>(found->function), is_hooked(pc) ? nullptr : count};
}

// Translated code hands back at a trap whose condition holds; the condition is tested again here, so
// that any other way of arriving at a trap word goes on to the other texts. True when the run stopped.
bool stop_at_trap(const GuestContext& context, std::uint32_t pc) {
    if (!in_guest_ram(pc, 4))
        return false;
    const std::uint32_t word = read_guest_u32(pc);
    const Insn insn = decode(word);
    if (!insn.is_trap())
        return false;
    const bool immediate = op_table[insn.op].format == OperandFormat::rs_simm;
    const std::uint64_t second =
        immediate ? static_cast<std::uint64_t>(std::int64_t{insn.simm()}) : context.gpr[insn.rt()].lo;
    if (!trap_fires(insn.trap_test(), context.gpr[insn.rs()].lo, second))
        return false;
    stop_run("the game trapped at %08X: %s", pc, disassemble(pc, word).c_str());
    return true;
}

// The start of the translated function whose code lies around pc: the nearest start at or below it.
std::optional<std::uint32_t> translated_function_around(std::uint32_t pc) {
    if (!code_table)
        return std::nullopt;
    std::span<const QorCodeEntry> functions = entries_of(code_table->functions, code_table->function_count);
    auto it =
        std::upper_bound(functions.begin(), functions.end(), pc,
                         [](std::uint32_t address, const QorCodeEntry& e) { return address < e.address; });
    while (it != functions.begin()) {
        --it;
        if (it->function)
            return it->address;
    }
    return std::nullopt;
}

void run_without_code(GuestContext& context, std::uint32_t pc) {
    if (!in_guest_ram(pc, 4)) {
        stop_run("execution reached %08X, outside memory (called from %08X)", pc,
                 static_cast<std::uint32_t>(context.gpr[reg_ra].lo));
        return;
    }
    const std::uint32_t word = read_guest_u32(pc);
    const Insn insn = decode(word);
    if (insn.flow == Flow::Syscall) {
        kernel_syscall(context);
        return;
    }
    if (stop_at_trap(context, pc))
        return;
    // Code that translated code covers: the jump came to a place of the function that is no entry.
    if (insn.flow == Flow::None && ee_covers(insn, true)) {
        if (std::optional<std::uint32_t> start = translated_function_around(pc)) {
            stop_run("no native code at %08X: not an entry of the translated function at %08X", pc, *start);
            return;
        }
    }
    stop_run("no native code at %08X: %s  (the translator does not cover this instruction yet)", pc,
             disassemble(pc, word).c_str());
}

// The way in for a pc its cache slot does not hold, or holds as hooked: the hook, a search that fills the
// slot, or the code-less paths. The filled slot when there is a function to call. Out of line, so the hit
// keeps a small frame.
[[gnu::noinline]] const CacheSlot* enter_uncached(GuestContext& context, std::uint32_t pc, CacheSlot& slot) {
    straight_from = 0;
    if (is_hooked(pc)) {
        (hook_runner ? hook_runner : run_hook)(context);
        return nullptr;
    }
    const CacheSlot found = search_table(pc);
    if (!found.function) {
        run_without_code(context, pc);
        return nullptr;
    }
    slot = found;
    return &slot;
}

bool deadline_passed() {
    if (++return_counter < deadline_interval) [[likely]]
        return false;
    return_counter = 0;
    straight_from = 0;
    return clock_now() >= next_refresh_at;
}

} // namespace

void use_code_table(const QorCodeTable* table) {
    code_table = table;
    vu1_use_images(table ? table->vu_images : nullptr, table ? table->vu_image_count : 0);
    function_entries.assign(table ? table->function_count : 0, 0);
    place_entries.assign(table ? table->entry_count : 0, 0);
    native_cache = empty_cache();
    return_counter = 0;
    straight_from = 0;
}

const QorCodeTable* current_code_table() {
    return code_table;
}

EeFunction find_native(std::uint32_t pc) {
    CacheSlot& slot = native_cache[slot_of(pc)];
    if (slot.pc == pc)
        return slot.function;
    const CacheSlot found = search_table(pc);
    if (found.function)
        slot = found;
    return found.function;
}

void run_guest(GuestContext& context) {
    ++native_entries;
    const std::uint32_t pc = context.pc;
    CacheSlot slot = native_cache[slot_of(pc)];
    if (slot.pc != pc || !slot.entries) [[unlikely]] {
        const CacheSlot* filled = enter_uncached(context, pc, native_cache[slot_of(pc)]);
        if (!filled)
            return;
        slot = *filled;
    }
    context.budget = dispatch_budget;
    last_entered_pc = pc;
    ++*slot.entries;
    std::uint64_t start = straight_from;
    straight_from = 0; // a dispatch nested in this call starts with a read of its own
    if (!start) [[unlikely]]
        start = __rdtsc();
    slot.function(&context, guest_ram, scratchpad, &ee_callbacks);
    const std::uint64_t end = __rdtsc();
    native_cycles += end - start;
    straight_from = context.pc != return_sentinel ? end : 0;
    const bool deadline = deadline_passed();
    if (context.pc == pc || context.budget < 1 || reschedule || deadline) [[unlikely]] {
        straight_from = 0;
        // Back where it started: a waiting loop, or a trap at the place it was entered.
        if (context.pc == pc && stop_at_trap(context, pc))
            return;
        reschedule = false;
        yield_to_scheduler();
    }
}

void run_to_return(GuestContext& context) {
    while (!stop_requested() && !returned_to_runner(context))
        run_guest(context);
    straight_from = 0;
}

void call_guest(GuestContext& context, std::uint32_t function, std::uint32_t a0, std::uint32_t a1) {
    switch_context(context);
    context.pc = function;
    context.gpr[reg_a0].lo = a0;
    context.gpr[reg_a1].lo = a1;
    context.gpr[reg_ra].lo = return_sentinel;
    run_to_return(context);
}

std::map<std::uint32_t, std::uint64_t> entry_counts() {
    std::map<std::uint32_t, std::uint64_t> counts;
    if (!code_table)
        return counts;
    auto add = [&](std::span<const QorCodeEntry> entries, const std::vector<std::uint64_t>& numbers) {
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (numbers[i] != 0)
                counts[entries[i].address] += numbers[i];
    };
    add(entries_of(code_table->functions, code_table->function_count), function_entries);
    add(entries_of(code_table->entries, code_table->entry_count), place_entries);
    return counts;
}

namespace testing {

void set_hook_runner(HookRunner runner) {
    hook_runner = runner;
}

std::uint32_t cached_pc(std::uint32_t pc) {
    return native_cache[slot_of(pc)].pc;
}

} // namespace testing

} // namespace qor
