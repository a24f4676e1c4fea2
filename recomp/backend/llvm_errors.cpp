#include "recomp/backend/llvm_errors.h"

#include <llvm/Support/ErrorHandling.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace qor {

namespace {

std::mutex &diagnostics_lock() {
    static std::mutex lock;
    return lock;
}

// May run on any compile thread; the other threads are not stopped, so the process ends without
// running destructors under their feet.
[[noreturn]] void exit_with_error(const char *text) {
    std::fflush(stdout);
    std::fputs("error: ", stderr);
    std::fputs(text, stderr);
    std::fputs("\n", stderr);
    std::fflush(stderr);
    std::_Exit(3);
}

void fatal_error(void *, const char *reason, bool) {
    exit_with_error(reason && *reason ? reason : "LLVM failed");
}

// Must not allocate.
void out_of_memory(void *, const char *, bool) {
    exit_with_error("out of memory");
}

} // namespace

void install_llvm_error_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        llvm::install_fatal_error_handler(fatal_error, nullptr);
        llvm::install_bad_alloc_error_handler(out_of_memory, nullptr);
    });
}

void write_diagnostics(std::string_view text) {
    if (text.empty())
        return;
    std::lock_guard guard(diagnostics_lock());
    std::fwrite(text.data(), 1, text.size(), stderr);
    if (text.back() != '\n')
        std::fputc('\n', stderr);
    std::fflush(stderr);
}

} // namespace qor
