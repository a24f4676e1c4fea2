// A child for the process tests: each mode shows one thing the parent checks.
//   exit N          exits with code N
//   signal          ends by SIGTERM
//   sleep MS        sleeps, then exits 0
//   pieces          writes "one two three" in three writes with pauses between them
//   fds             prints the descriptors it has open, one a line
//   threads N       starts N threads, prints "ready" and the thread ids of its main thread and of the N
//                   threads, and sleeps 10 s (the parent reads their nice values; a sanitizer's own thread
//                   is not one of them)
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void say(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const int number = argc > 2 ? std::atoi(argv[2]) : 0;
    if (mode == "exit")
        return number;
    if (mode == "signal") {
        std::raise(SIGTERM);
        return 0;
    }
    if (mode == "sleep") {
        sleep_ms(number);
        return 0;
    }
    if (mode == "pieces") {
        for (const char* piece : {"one ", "two ", "three\n"}) {
            say(piece);
            sleep_ms(150);
        }
        return 0;
    }
    if (mode == "fds") {
        DIR* d = ::opendir("/proc/self/fd");
        if (!d)
            return 2;
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.' || std::atoi(e->d_name) == ::dirfd(d))
                continue;
            std::printf("%s\n", e->d_name);
        }
        ::closedir(d);
        return 0;
    }
    if (mode == "threads") {
        std::vector<std::thread> threads;
        std::vector<std::atomic<pid_t>> ids(number);
        for (int i = 0; i < number; ++i)
            threads.emplace_back([&ids, i] {
                ids[i] = ::gettid();
                sleep_ms(10000);
            });
        std::string line = "ready " + std::to_string(::gettid());
        for (auto& id : ids) {
            while (id == 0)
                sleep_ms(1);
            line += " " + std::to_string(id);
        }
        say((line + "\n").c_str());
        for (auto& t : threads)
            t.join();
        return 0;
    }
    return 99;
}
