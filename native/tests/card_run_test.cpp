// A packaged program that saves through the memory card's RPC server, run in the fixture runtime: the
// card and _deleted afterwards, and the call hook's lines in the log.
#include "native/tests/fixture_run.h"
#include "native/tests/runtime_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Runs the packaged program in a process of its own and judges it by three traces: the exit line
// in its output, the call hook's line in the log and the folders it leaves under bin/saves.
TEST(CardRun, APackagedProgramSavesReadsAndDeletesThroughTheServer) {
    const fs::path work = qor::testing::fresh_folder("card_save");
    const fs::path library = work / "qorcode.so";
    qor::testing::package_program(QOR_RECOMPILER, QOR_CARD_SAVE_ELF, library);
    const qor::testing::FixtureRun r =
        qor::testing::run_fixture(QOR_FIXTURE_RUNTIME, QOR_CARD_SAVE_ELF, library, work);
    std::uint32_t sum = 0;
    for (char ch : std::string("HEADpayload!"))
        sum += static_cast<unsigned char>(ch);
    // The twelve bytes of "HEADpayload!" add up to 1053, so the expected line is Exit(66589), that
    // is 65536 + 1053.
    EXPECT_NE(r.output.find("Stopped: the game called Exit(" + std::to_string(0x10000 + sum) + ")"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.log.find("mc: fn 02 served -> 1 /BASAVE/DATA"), std::string::npos) << r.log;

    const fs::path saves = work / "bin" / "saves";
    EXPECT_TRUE(fs::is_empty(saves / "mc0"));
    int files = 0;
    int folders = 0;
    // A folder in _deleted stands for one deletion. The file and its save folder are deleted
    // separately, so one entry holds BASAVE/DATA with its contents intact and another an empty
    // BASAVE; the counts below demand exactly one of both kinds.
    for (const fs::directory_entry& time : fs::directory_iterator(saves / "_deleted")) {
        const fs::path kept = time.path() / "BASAVE";
        if (fs::is_regular_file(kept / "DATA")) {
            std::ifstream in(kept / "DATA", std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            EXPECT_EQ(text.str(), "HEADpayload!");
            ++files;
        } else if (fs::is_directory(kept) && fs::is_empty(kept)) {
            ++folders;
        }
    }
    EXPECT_EQ(files, 1);
    EXPECT_EQ(folders, 1);
}

} // namespace
