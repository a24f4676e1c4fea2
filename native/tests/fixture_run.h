// Runs a test program in the fixture runtime: the program on a fixture disc of its own, the runtime
// copied into the work folder so that its log lands there.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qor::testing {

struct FixtureRun {
    int exit_code = -1;
    std::string output; // standard output and standard error
    std::string log;    // the log file the run wrote, empty when there is none
};

// The disc folder of the work folder; made with its table on first use.
std::filesystem::path fixture_disc_of(const std::filesystem::path& program,
                                      const std::filesystem::path& work);

// Translates the program into the library with the recompiler's package command; throws with the
// recompiler's output when that fails.
void package_program(const std::filesystem::path& recompiler, const std::filesystem::path& program,
                     const std::filesystem::path& library);

// Copies the runtime into work/bin as exe_name and runs it with --rom on the program's fixture disc,
// --code library and the options, the table of the disc named by QOR_TEST_EXPECTED_DISC.
FixtureRun run_fixture(const std::filesystem::path& runtime, const std::filesystem::path& program,
                       const std::filesystem::path& library, const std::filesystem::path& work,
                       const std::vector<std::string>& options = {},
                       const std::string& exe_name = "Vantrelle2Native");

} // namespace qor::testing
