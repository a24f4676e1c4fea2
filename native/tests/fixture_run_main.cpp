// Runs a test program in the fixture runtime on a fixture disc of its own:
//   qor_fixture_run <program.elf> <qorcode.so> <work folder> [runtime options...]
// The disc goes to <work folder>/disc (with its table disc.tsv), the runtime and its log to
// <work folder>/bin. The exit code is the runtime's.
#include "native/tests/fixture_run.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: qor_fixture_run <program.elf> <qorcode.so> <work folder> [options...]\n");
        return 2;
    }
    try {
        std::vector<std::string> options(argv + 4, argv + argc);
        qor::testing::FixtureRun run =
            qor::testing::run_fixture(QOR_FIXTURE_RUNTIME, argv[1], std::filesystem::absolute(argv[2]),
                                      std::filesystem::absolute(argv[3]), options);
        std::fputs(run.output.c_str(), stdout);
        return run.exit_code;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 3;
    }
}
