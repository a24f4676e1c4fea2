// The real recompiler prepares the sample's fixture disc, and the runtime's package check judges the
// library; fake runtimes show the check's words, its results and its time-out.
#include "launcher/game_run.h"

#include "frontkit/localisation.h"
#include "host/tests/temp_folder.h"
#include "launcher/prepare_job.h"
#include "launcher/tests/job_ending.h"
#include "launcher/tests/test_files.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

namespace fs = std::filesystem;
using qor::testing::read_text;
using qor::testing::write_script;
using qor::testing::write_text;

qor::InstallPaths installation(const fs::path& root) {
    qor::InstallPaths paths = qor::testing::test_installation(root);
    paths.recompiler_exe = QOR_RECOMPILER;
    return paths;
}

struct Outcome {
    std::string message;
    std::int32_t result = -1;
};

// Runs the check on this thread.
Outcome check(const qor::InstallPaths& paths, const fs::path& disc, int timeout_ms = 60'000) {
    qor::JobState job;
    qor::testing::JobEnding ending;
    qor::start_job(job, qor::kind_check_package);
    qor::job_check_package(job, paths, disc, ending.poster(job), timeout_ms);
    EXPECT_EQ(ending.calls, 1);
    EXPECT_EQ(ending.kind, qor::kind_check_package);
    return {ending.message, ending.result};
}

class PackageCheck : public ::testing::Test {
protected:
    void SetUp() override {
        qor::set_language(qor::language_english);
        root = host::testing::fresh_temp_folder("launcher_package");
        paths = installation(root);
    }
    void TearDown() override { fs::remove_all(root); }
    fs::path root;
    qor::InstallPaths paths;
};

} // namespace

// The whole road on the sample's fixture disc: qorrecomp writes the library with its steps in
// prepare.log, the runtime (a copy: it looks for the library beside its own resolved path) finds it
// current, finds it stale for another program, and is not even started without a library.
TEST_F(PackageCheck, TheRealRecompilerPreparesAndTheRuntimeJudgesTheLibrary) {
    const fs::path disc = QOR_SAMPLE_DISC;
    qor::JobState job;
    qor::testing::JobEnding prepared;
    qor::start_job(job, qor::kind_prepare);
    qor::job_prepare(job, paths, disc, prepared.poster(job));
    ASSERT_EQ(prepared.calls, 1);
    EXPECT_EQ(prepared.kind, qor::kind_prepare);
    EXPECT_EQ(prepared.message, "");
    EXPECT_EQ(job.progress, 1);
    EXPECT_TRUE(fs::is_regular_file(paths.code_library));
    std::istringstream log(read_text(root / "prepare.log"));
    // The sample holds no word of the game's patch, so its output has no "game patch" line.
    const char* steps[] = {"Relocated", "Translated ", "Compiled ", "Wrote "};
    std::size_t step = 0;
    for (std::string line; std::getline(log, line);)
        if (step < std::size(steps) && line.starts_with(steps[step]))
            ++step;
    EXPECT_EQ(step, std::size(steps)) << "the steps in order:\n" << read_text(root / "prepare.log");

    fs::copy_file(QOR_FIXTURE_RUNTIME, paths.runtime_exe);
    EXPECT_EQ(check(paths, disc).result, qor::package_current);

    const fs::path other = root / "other-disc";
    fs::copy(disc, other, fs::copy_options::recursive);
    std::string program = read_text(other / "SLUS_990.01");
    program.back() ^= 1;
    write_text(other / "SLUS_990.01", program);
    EXPECT_EQ(check(paths, other).result, qor::package_stale);

    fs::remove(paths.code_library);
    EXPECT_EQ(check(paths, disc).result, qor::package_missing);
}

// Fake runtimes: the check's words and folder, its exit codes mapped to 0, 5 and 6, a runtime that is
// not there, no library (nothing started) and a check that hangs (killed at the time-out, result 6).
TEST_F(PackageCheck, ExitCodesMissingPiecesAndTheTimeOutGiveTheResult) {
    const fs::path disc = root / "disc \"one\"";
    fs::create_directories(disc);
    struct Case {
        const char* what;
        const char* script; // null: no runtime
        bool library;
        int timeout_ms;
        std::int32_t result;
        const char* message;
    };
    const char* record_words = "printf '%s\\n' \"$@\" > args.txt; pwd > cwd.txt; fds=$(readlink "
                               "/proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$fds\" > fds.txt\n";
    const Case cases[] = {
        {"current", "exit 0", true, 60'000, 0, ""},
        {"missing program", "exit 5", true, 60'000, 5, ""},
        {"stale", "exit 6", true, 60'000, 6, ""},
        {"another code", "exit 1", true, 60'000, 6, ""},
        {"killed", "kill -9 $$", true, 60'000, 6, ""},
        {"no library", "touch started", false, 60'000, 5, ""},
        {"no runtime", nullptr, true, 60'000, 5, "Vantrelle2Native could not be started."},
        {"hangs", "echo $$ > pid.txt; exec sleep 30", true, 300, 6, ""},
    };
    for (const Case& c : cases) {
        fs::remove(paths.runtime_exe);
        for (const char* file : {"started", "args.txt", "cwd.txt", "fds.txt", "pid.txt"})
            fs::remove(root / file);
        if (c.script)
            write_script(paths.runtime_exe, std::string(record_words) + c.script);
        if (c.library)
            write_text(paths.code_library, "");
        else
            fs::remove(paths.code_library);
        const Outcome o = check(paths, disc, c.timeout_ms);
        EXPECT_EQ(o.result, c.result) << c.what;
        EXPECT_EQ(o.message, c.message) << c.what;
        EXPECT_FALSE(fs::exists(root / "started")) << c.what << ": nothing is started without a library";
        if (c.script && c.library) {
            EXPECT_EQ(read_text(root / "args.txt"), "--check-package\n--rom\n" + disc.string() + "\n")
                << c.what;
            EXPECT_EQ(read_text(root / "cwd.txt"), root.string() + "\n") << c.what;
            EXPECT_EQ(read_text(root / "fds.txt"), "/dev/null\n/dev/null\n/dev/null\n") << c.what;
        }
        if (std::string pid = read_text(root / "pid.txt"); !pid.empty()) {
            pid.pop_back();
            EXPECT_FALSE(fs::exists("/proc/" + pid)) << "the hanging check was killed and reaped";
        }
    }
}
