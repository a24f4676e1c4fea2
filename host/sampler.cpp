#include "host/sampler.h"

#include "host/process.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace host {

namespace {

constexpr int sample_signal = SIGPROF;
constexpr std::size_t full_stack_read = sample_stack_words * sizeof(std::uint64_t);
constexpr std::size_t short_stack_read = 64;
// How long a thread may take to answer: it may have to be scheduled first.
constexpr auto answer_time = std::chrono::milliseconds(50);

// The one sample being taken: asked for by the sampler, filled by the handler on the wanted thread.
struct Exchange {
    std::atomic<ThreadId> wanted{0};
    std::atomic<bool> filled{false};
    std::atomic<int> handlers_running{0};
    ThreadSample sample;
};

Exchange exchange;

ThreadId kernel_thread_id() {
    return static_cast<ThreadId>(::syscall(SYS_gettid));
}

// Reads memory of this process without faulting on an unmapped page.
bool read_own_memory(void* dest, std::uintptr_t source, std::size_t size) {
    iovec local{dest, size};
    iovec remote{reinterpret_cast<void*>(source), size};
    return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

// Runs on the interrupted thread: async-signal-safe calls only, no allocation, no lock.
void on_sample_signal(int, siginfo_t*, void* context) {
    const int saved_errno = errno;
    exchange.handlers_running.fetch_add(1);
    if (exchange.wanted.load() == kernel_thread_id() && !exchange.filled.load()) {
        const auto* uc = static_cast<const ucontext_t*>(context);
        ThreadSample& s = exchange.sample;
        s.ip = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
        s.sp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
        std::memset(s.stack, 0, sizeof s.stack);
        if (!read_own_memory(s.stack, s.sp, full_stack_read)) {
            std::memset(s.stack, 0, sizeof s.stack);
            if (!read_own_memory(s.stack, s.sp, short_stack_read))
                std::memset(s.stack, 0, sizeof s.stack);
        }
        exchange.filled.store(true);
    }
    exchange.handlers_running.fetch_sub(1);
    errno = saved_errno;
}

// Restarting interrupted calls keeps the sampled threads' reads, writes and waits unaware of samples.
void install_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = on_sample_signal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(sample_signal, &action, nullptr);
    });
}

template <typename Condition> bool wait_until(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + answer_time;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

struct CodeRangeSearch {
    CodeRange range;
};

int find_program_code(dl_phdr_info* info, std::size_t, void* data) {
    auto* search = static_cast<CodeRangeSearch*>(data);
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X)) {
            search->range.begin = info->dlpi_addr + segment.p_vaddr;
            search->range.end = search->range.begin + segment.p_memsz;
            break;
        }
    }
    return 1; // the program itself is always the first module listed
}

std::string demangled(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                     &std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(name);
}

} // namespace

ThreadId current_thread_id() {
    return kernel_thread_id();
}

CodeRange program_code_range() {
    CodeRangeSearch search;
    ::dl_iterate_phdr(find_program_code, &search);
    return search.range;
}

bool sample_thread(ThreadId thread, ThreadSample& sample) {
    install_handler();
    // A handler that answered an earlier, abandoned request may still be writing.
    if (!wait_until([] { return exchange.handlers_running.load() == 0; }))
        return false;
    exchange.filled.store(false);
    exchange.wanted.store(thread);
    if (::syscall(SYS_tgkill, ::getpid(), thread, sample_signal) != 0) {
        exchange.wanted.store(0);
        return false;
    }
    const bool answered = wait_until([] { return exchange.filled.load(); });
    exchange.wanted.store(0);
    if (!answered)
        return false;
    sample = exchange.sample;
    return true;
}

std::string symbol_name(std::uintptr_t address) {
    Dl_info info{};
    ElfW(Sym)* symbol = nullptr;
    if (!::dladdr1(reinterpret_cast<void*>(address), &info, reinterpret_cast<void**>(&symbol),
                   RTLD_DL_SYMENT) ||
        !info.dli_sname || !info.dli_saddr)
        return {};
    // dladdr answers with the nearest symbol below; a function it does not know lies past that one's end.
    const auto start = reinterpret_cast<std::uintptr_t>(info.dli_saddr);
    const std::uintptr_t size = symbol ? symbol->st_size : 0;
    if (address != start && address - start >= size)
        return {};
    return demangled(info.dli_sname);
}

std::uintptr_t module_base(std::uintptr_t address) {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(address), &info))
        return 0;
    return reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}

std::string module_file_name(std::uintptr_t address) {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(address), &info))
        return {};
    std::filesystem::path file =
        info.dli_fname && *info.dli_fname ? std::filesystem::path(info.dli_fname) : executable_path();
    return file.filename().string();
}

} // namespace host
