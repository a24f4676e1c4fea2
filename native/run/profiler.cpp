#include "native/run/profiler.h"

#include "host/sampler.h"
#include "native/base/log.h"
#include "native/core/dispatch.h"
#include "native/core/refresh_tick.h"
#include "native/base/thread_registry.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <unordered_map>
#include <vector>

namespace qor {

namespace {

constexpr std::uint64_t list_refresh_passes = 256;
constexpr auto tick = std::chrono::milliseconds(1);
constexpr std::size_t report_lines = 30;
constexpr std::size_t symbol_limit = 199;
constexpr const char* main_group = "game";

struct SampleKey {
    std::uintptr_t address;
    std::uintptr_t caller; // 0: none
    std::size_t group;     // index into Profiler::groups
    bool operator==(const SampleKey&) const = default;
};

struct SampleKeyHash {
    std::size_t operator()(const SampleKey& k) const {
        return std::hash<std::uintptr_t>()(k.address * 31 + k.caller) ^ k.group;
    }
};

struct SampledThread {
    std::size_t group;
    host::ThreadId thread;
};

struct Profiler {
    std::atomic<bool> stop{false};
    bool reported = false;
    host::ThreadId main_thread = 0;
    std::vector<std::string> groups{main_group};
    std::unordered_map<SampleKey, std::uint64_t, SampleKeyHash> samples; // the thread's own until the join
    std::thread thread;
};

// Lives as long as the process, so an early exit never meets a joinable thread.
Profiler* profiler = nullptr;

std::size_t group_index(Profiler& p, const std::string& name) {
    auto it = std::find(p.groups.begin(), p.groups.end(), name);
    if (it != p.groups.end())
        return static_cast<std::size_t>(it - p.groups.begin());
    p.groups.push_back(name);
    return p.groups.size() - 1;
}

std::vector<SampledThread> sampled_threads(Profiler& p) {
    std::vector<SampledThread> list{{0, p.main_thread}};
    for (const RegisteredThread& t : ThreadSnapshot())
        list.push_back({group_index(p, t.group), t.thread});
    return list;
}

// Outside the runtime's own code (in the code library, a system library), the caller is the first stack
// word that points back into the runtime.
std::uintptr_t caller_of(const host::ThreadSample& s, const host::CodeRange& runtime) {
    if (runtime.contains(s.ip))
        return 0;
    for (std::uint64_t word : s.stack)
        if (runtime.contains(static_cast<std::uintptr_t>(word)))
            return static_cast<std::uintptr_t>(word);
    return 0;
}

void profiler_main(Profiler& p) {
    try {
        const host::CodeRange runtime = host::program_code_range();
        std::vector<SampledThread> threads;
        bool listed = false;
        // Ticks keep to a fixed 1 ms schedule, so the time a pass takes is not added to every sleep; a
        // sampler woken late (a busy machine) keeps the schedule from the moment it woke, never a burst
        // of samples to catch up.
        auto next_tick = std::chrono::steady_clock::now();
        for (std::uint64_t pass = 0; !p.stop.load(); ++pass) {
            next_tick += tick;
            std::this_thread::sleep_until(next_tick);
            next_tick = std::max(next_tick, std::chrono::steady_clock::now());
            if (!sampling_on.load())
                continue;
            // The list is made on the first pass that samples: waiting for a refresh pass would lose
            // the samples of up to 256 passes, far more on a loaded machine where passes are slower.
            if (!listed || pass % list_refresh_passes == 0) {
                threads = sampled_threads(p);
                listed = true;
            }
            for (const SampledThread& t : threads) {
                host::ThreadSample s;
                if (!host::sample_thread(t.thread, s))
                    continue;
                ++p.samples[{s.ip, caller_of(s, runtime), t.group}];
            }
        }
    } catch (...) {
        // Out of memory: the samples taken so far are reported.
    }
}

// The translated functions by native address, and the module they live in.
struct GameCode {
    const QorCodeTable* table = nullptr;
    std::uintptr_t library = 0;
    std::vector<std::pair<std::uintptr_t, std::uint32_t>> functions; // native address, guest start
};

const GameCode& game_code() {
    static GameCode code;
    static bool built = false;
    const QorCodeTable* table = current_code_table();
    if (built && code.table == table)
        return code;
    built = true;
    code = {table, 0, {}};
    if (table && table->functions) {
        for (std::uint32_t i = 0; i < table->function_count; ++i)
            code.functions.emplace_back(reinterpret_cast<std::uintptr_t>(table->functions[i].function),
                                        table->functions[i].address);
        std::sort(code.functions.begin(), code.functions.end());
        if (!code.functions.empty())
            code.library = host::module_base(reinterpret_cast<std::uintptr_t>(table->functions[0].function));
    }
    return code;
}

std::string game_text(const GameCode& code, std::uintptr_t address) {
    auto it = std::upper_bound(code.functions.begin(), code.functions.end(), address,
                               [](std::uintptr_t a, const auto& f) { return a < f.first; });
    return fmt::format("game {:08X}", it == code.functions.begin() ? 0u : std::prev(it)->second);
}

std::string symbol_text(const GameCode& code, std::uintptr_t address) {
    if (code.library != 0 && host::module_base(address) == code.library)
        return game_text(code, address);
    std::string name = host::symbol_name(address);
    if (!name.empty())
        return name.substr(0, symbol_limit);
    std::string module = host::module_file_name(address);
    return "[" + (module.empty() ? std::string("?") : module) + "]";
}

struct Group {
    std::uint64_t total = 0;
    std::map<std::string, std::uint64_t> texts;
};

void log_group(const std::string& name, const Group& g) {
    log_line("profile: %s threads: %llu samples (1 ms apart, all threads of the group together)",
             name.c_str(), static_cast<unsigned long long>(g.total));
    std::vector<std::pair<std::string, std::uint64_t>> texts(g.texts.begin(), g.texts.end());
    std::sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first > b.first;
    });
    if (texts.size() > report_lines)
        texts.resize(report_lines);
    for (const auto& [text, count] : texts)
        log_line("profile: %s %5.1f%%  %s", name.c_str(),
                 static_cast<double>(count) * 100.0 / static_cast<double>(g.total), text.c_str());
}

} // namespace

void start_profiler() {
    if (profiler && !profiler->reported)
        return;
    auto* p = new Profiler;
    p->main_thread = host::current_thread_id();
    p->thread = std::thread(profiler_main, std::ref(*p));
    profiler = p;
}

void profile_report() {
    if (!profiler || profiler->reported)
        return;
    Profiler& p = *profiler;
    p.reported = true;
    p.stop.store(true);
    p.thread.join();
    const GameCode& code = game_code();
    std::map<std::string, Group> groups;
    for (const auto& [key, count] : p.samples) {
        Group& g = groups[p.groups[key.group]];
        g.total += count;
        std::string text = symbol_text(code, key.address);
        if (key.caller)
            text += " <- " + symbol_text(code, key.caller);
        g.texts[text] += count;
    }
    for (const auto& [name, g] : groups)
        log_group(name, g);
}

std::string symbol_text(std::uintptr_t address) {
    return symbol_text(game_code(), address);
}

} // namespace qor
