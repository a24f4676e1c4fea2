/*
 * Checks where the launcher looks for the game's runtime, the recompiler and the disc folder. Each
 * test builds a small tree of dummy files in a temporary folder, passes the launcher's folder to
 * find_install_paths and compares the paths it returns. QOR_LAUNCHER_DIR names the root and
 * belongs to the whole process, as do the injected file failures, so the fixture sets or clears
 * them around each test.
 */
#include "launcher/disc_folder.h"

#include "host/file.h"
#include "host/tests/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Only the file's existence matters. The temporary stream closes at the end of the statement, so
// the file is complete on return.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

// An installation: the launcher in <base>/launcher, QOR_LAUNCHER_DIR pointing at <base>/root.
class InstallTree : public ::testing::Test {
protected:
    void SetUp() override {
        base = host::testing::fresh_temp_folder("launcher_paths");
        launcher = base / "launcher";
        root = base / "root";
        fs::create_directories(launcher);
        fs::create_directories(root);
        ::setenv("QOR_LAUNCHER_DIR", root.c_str(), 1);
        host::testing::clear_failures();
    }
    void TearDown() override {
        ::unsetenv("QOR_LAUNCHER_DIR");
        // The test with failing queries can end with some of its 100 failures unused; they must
        // not reach the next test.
        host::testing::clear_failures();
        fs::remove_all(base);
    }
    fs::path base, launcher, root;
};

} // namespace

// Each candidate wins once those before it are gone.
TEST_F(InstallTree, RuntimeCandidatesInOrder) {
    const fs::path candidates[] = {root / "Vantrelle2Native", launcher / "Vantrelle2Native",
                                   base / "native" / "Vantrelle2Native"};
    for (const fs::path& c : candidates)
        touch(c);
    // All candidates exist at first and the winner is removed after each round, so every round
    // also shows that the winner goes before those still left.
    for (const fs::path& c : candidates) {
        const qor::InstallPaths paths = qor::find_install_paths(launcher);
        EXPECT_EQ(paths.runtime_exe, c);
        // The library is expected beside the chosen runtime and is not looked for itself: no
        // qorcode.so is ever made here.
        EXPECT_EQ(paths.code_library, c.parent_path() / "qorcode.so");
        fs::remove(c);
    }
    // With no runtime anywhere the result is still a path, to a file that does not exist. A
    // missing recompiler gives an empty path instead.
    EXPECT_EQ(qor::find_install_paths(launcher).runtime_exe, root / "Vantrelle2Native") << "none: the root's";
}

TEST_F(InstallTree, RecompilerCandidatesInOrder) {
    // The last two are found from the parent of the launcher's folder, not from the root.
    const fs::path candidates[] = {root / "qorrecomp", launcher / "qorrecomp", base / "recomp" / "qorrecomp",
                                   base / ".cache" / "build" / "release" / "recomp" / "qorrecomp"};
    for (const fs::path& c : candidates)
        touch(c);
    for (const fs::path& c : candidates) {
        EXPECT_EQ(qor::find_install_paths(launcher).recompiler_exe, c);
        fs::remove(c);
    }
    EXPECT_EQ(qor::find_install_paths(launcher).recompiler_exe, fs::path()) << "no recompiler";
}

TEST_F(InstallTree, RootAndDiscFolder) {
    const qor::InstallPaths paths = qor::find_install_paths(launcher);
    EXPECT_EQ(paths.root, root);
    EXPECT_EQ(paths.default_disc_folder, root / "disc");
    ::setenv("QOR_LAUNCHER_DIR", (base / "not there").c_str(), 1);
    EXPECT_EQ(qor::find_install_paths(launcher).root, base / "not there") << "taken unchecked";
    ::unsetenv("QOR_LAUNCHER_DIR");
    // Without the variable the launcher's own folder is the root.
    EXPECT_EQ(qor::find_install_paths(launcher).root, launcher);
}

// A status query that fails counts as missing and throws nothing at the user.
TEST_F(InstallTree, FailingStatusQueriesGiveEmptyResults) {
    touch(root / "Vantrelle2Native");
    touch(root / "qorrecomp");
    // 100 is more than the lookups below use up, so no candidate can be seen although both files
    // exist.
    host::testing::inject_failure(host::testing::FileOp::status, EACCES, 100);
    qor::InstallPaths paths;
    EXPECT_NO_THROW(paths = qor::find_install_paths(launcher));
    EXPECT_EQ(paths.recompiler_exe, fs::path());
    // The same fallback as when no runtime exists.
    EXPECT_EQ(paths.runtime_exe, root / "Vantrelle2Native");
    EXPECT_EQ(qor::first_existing_path({root / "qorrecomp"}), fs::path());
}
