// Runs killed with SIGKILL in the middle of a save, and in the middle of the next start's repair:
// afterwards every card file holds what it held before the unfinished save or everything written.
#include "host/process.h"
#include "native/iop/tests/card_test_folder.h"

namespace {

using namespace qor::testing;

// Runs a separate saver program on a fresh saves folder, has it killed at a named step, starts it
// again for the repair, and compares the folder with a table of expected results. A case goes
// through up to three processes in order: the save, an optional start that is itself killed during
// the repair, and a last start that must end normally. The test hands them the same saves folder,
// which carries the state of the save from one to the next. The expected contents are built from
// numbered chunks, and the last line of output tells which step a process reached.
std::string chunks(int from, int to) {
    std::string text;
    // The letter follows the chunk number, so chunks(0, 5) is 64 bytes each of a to e, 320 in all;
    // an empty range gives an empty string.
    for (int k = from; k < to; ++k)
        text += std::string(64, static_cast<char>('a' + k));
    return text;
}

std::string last_line(const std::string& output) {
    std::string text = output;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
}

TEST(CardKills, EveryCardFileIsAsBeforeOrAsWritten) {
    using Files = std::multimap<std::string, std::string>;
    const std::string old_save = "the save as it was";
    struct Case {
        const char* step;          // where the save is killed; "none" lets it finish
        const char* recovery_step; // where the next start is killed, or null
        std::string data;          // SAVE/DATA afterwards
        const char* made;          // SAVE/NEW afterwards, null when absent
        Files deleted;             // the unfinished files under _deleted
    };
    // Until DATA is closed a kill brings the old save back: "wrote 4" has chunks 0 to 4 written,
    // so chunks(0, 5) goes to _deleted. From "closed" on DATA keeps all eight chunks and a kill
    // can undo NEW alone.
    const Case cases[] = {
        {"opened 1", nullptr, old_save, nullptr, {{"SAVE/DATA", ""}}},
        {"wrote 0", nullptr, old_save, nullptr, {{"SAVE/DATA", chunks(0, 1)}}},
        {"wrote 4", nullptr, old_save, nullptr, {{"SAVE/DATA", chunks(0, 5)}}},
        {"wrote 7", nullptr, old_save, nullptr, {{"SAVE/DATA", chunks(0, 8)}}},
        {"closed", nullptr, chunks(0, 8), nullptr, {}},
        {"opened new 2", nullptr, chunks(0, 8), nullptr, {{"SAVE/NEW", ""}}},
        {"wrote new 0", nullptr, chunks(0, 8), nullptr, {{"SAVE/NEW", chunks(0, 1)}}},
        {"closed new", nullptr, chunks(0, 8), "", {}},
        {"none", nullptr, chunks(0, 8), "", {}},
        {"wrote 4", "recovery moved", old_save, nullptr, {{"SAVE/DATA", chunks(0, 5)}}},
        {"wrote 4", "recovery restored", old_save, nullptr, {{"SAVE/DATA", chunks(0, 5)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.step) + (c.recovery_step ? std::string(", then ") + c.recovery_step : ""));
        const fs::path root = host::testing::fresh_temp_folder("qor_card_kill");
        const fs::path saves = root / "saves";
        put_file(saves / "mc0" / "SAVE" / "DATA", old_save);

        const host::ProcessResult save = host::run_process(QOR_CARD_SAVER, {saves.string(), c.step, "save"});
        const bool killed = std::string(c.step) != "none";
        // A death by signal counts as 128 plus the signal's number, so SIGKILL gives 137 and
        // cannot be mistaken for an ordinary error exit.
        EXPECT_EQ(save.exit_code, killed ? 128 + 9 : 0) << save.output;
        EXPECT_EQ(last_line(save.output), killed ? c.step : "closed new");
        std::string later_logs;
        if (c.recovery_step) {
            const host::ProcessResult start =
                host::run_process(QOR_CARD_SAVER, {saves.string(), c.recovery_step});
            EXPECT_EQ(start.exit_code, 128 + 9) << start.output;
            EXPECT_EQ(last_line(start.output), c.recovery_step);
            later_logs += start.output;
        }
        const host::ProcessResult next = host::run_process(QOR_CARD_SAVER, {saves.string(), "none"});
        EXPECT_EQ(next.exit_code, 0) << next.output;
        later_logs += next.output;

        EXPECT_EQ(file_text(saves / "mc0" / "SAVE" / "DATA"), c.data);
        EXPECT_EQ(fs::exists(saves / "mc0" / "SAVE" / "NEW"), c.made != nullptr);
        if (c.made) {
            // Where made is not null it marks that NEW exists; the contents compared are the two
            // chunks, 128 bytes.
            EXPECT_EQ(file_text(saves / "mc0" / "SAVE" / "NEW"), chunks(0, 2));
        }
        EXPECT_EQ(deleted_files(saves), c.deleted);
        EXPECT_TRUE(tree_of(saves / "_pending").empty());
        // The notice may come from the killed repair or from the last start, so both outputs are
        // searched together. It has to appear exactly when an unfinished file was moved to
        // _deleted.
        const bool repaired =
            later_logs.find("was being written when the last run ended") != std::string::npos;
        EXPECT_EQ(repaired, !c.deleted.empty()) << later_logs;
        std::error_code ec;
        fs::remove_all(root, ec);
    }
}

} // namespace
