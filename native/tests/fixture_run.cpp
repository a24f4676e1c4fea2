/*
 * Builds a disc for a test program, runs the program under a copy of the runtime and collects exit
 * code, output and log. run_fixture gets the disc from fixture_disc_of, installs the runtime in
 * work/bin, and sets the disc table's path in the environment only around the run. It does not
 * call package_program, so the library must be made beforehand.
 */
#include "native/tests/fixture_run.h"

#include "common/files.h"
#include "data/tests/fixture_disc.h"
#include "host/process.h"
#include "native/base/log.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace qor::testing {

namespace fs = std::filesystem;

namespace {

std::string contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path table_of(const fs::path& work) {
    return work / "disc.tsv";
}

} // namespace

fs::path fixture_disc_of(const fs::path& program, const fs::path& work) {
    const fs::path disc = work / "disc";
    // The table marks a finished disc: it is written only after make_fixture_disc returns, so a
    // build that throws is tried again. Once it exists, the disc is reused whatever program is
    // passed, so another program needs its own work folder.
    if (!fs::exists(table_of(work))) {
        fs::create_directories(work);
        write_table(table_of(work), make_fixture_disc(program, disc));
    }
    return disc;
}

void package_program(const fs::path& recompiler, const fs::path& program, const fs::path& library) {
    host::ProcessResult r = host::run_process(recompiler, {"package", program.string(), library.string()});
    if (r.exit_code != 0)
        throw std::runtime_error("qorrecomp package " + program.string() + ": " + r.output);
}

FixtureRun run_fixture(const fs::path& runtime, const fs::path& program, const fs::path& library,
                       const fs::path& work, const std::vector<std::string>& options,
                       const std::string& exe_name) {
    const fs::path disc = fixture_disc_of(program, work);
    const fs::path exe = work / "bin" / exe_name;
    fs::create_directories(exe.parent_path());
    // Copied beside and renamed over: the runtime of the run before may still hold its image for a
    // moment after it has been waited for (its threads' teardown), which refuses a write in place.
    const fs::path copy = exe.string() + ".new";
    fs::copy_file(runtime, copy, fs::copy_options::overwrite_existing);
    fs::rename(copy, exe);
    const fs::path log = log_file_path(exe);
    // Drops the log of an earlier run, so a run that writes none yields an empty string instead of
    // old lines.
    fs::remove(log);

    std::vector<std::string> args = {"--rom", disc.string(), "--code", library.string()};
    args.insert(args.end(), options.begin(), options.end());
    ::setenv("QOR_TEST_EXPECTED_DISC", table_of(work).c_str(), 1);
    host::ProcessResult r = host::run_process(exe, args, work);
    ::unsetenv("QOR_TEST_EXPECTED_DISC");
    return {r.exit_code, r.output, fs::exists(log) ? contents(log) : std::string()};
}

} // namespace qor::testing
