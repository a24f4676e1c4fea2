// The VU1 loop table of the translator's bench, run through the runtime's vu1_run on the images the
// VU1 translator made of it: where each microprogram stops, how many calls it took, whether it ended
// without code, and what it left in data memory.
#include "native/base/guest_context.h"
#include "native/core/dispatch.h"
#include "native/hw/ee_callbacks.h"
#include "native/hw/vif1.h"
#include "native/hw/vu1.h"
#include "native/hw/vu_memory.h"
#include "native/tests/runtime_state.h"
#include "recomp/translate/vu1/tests/vu1_loop_cases.h"

#include "host/process.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace qor;
using namespace qor::testing::vu;

TEST(Vu1Loop, TheTranslatorsLoopTableRunsTheSameInTheRuntime) {
    const std::filesystem::path folder = qor::testing::fresh_folder("vu1_loop");
    const host::ProcessResult made = host::run_process(QOR_VU1_LOOP_LIBRARIES, {folder.string()});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const std::vector<LoopCase> cases = loop_cases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const LoopCase& c = cases[i];
        // The runtime's budget per call is fixed.
        if (c.budget != 0)
            continue;
        SCOPED_TRACE(c.name);
        const QorCodeTable* table = qor::testing::load_code_table(folder / fmt::format("case_{}.so", i));
        use_code_table(table);
        qor::testing::reset_devices();
        for (const LoopImage& image : c.images)
            std::memcpy(vu1_micro + image.address, image.words.data(), 4 * image.words.size());
        vu1_micro_memory_changed();
        ::testing::internal::CaptureStdout();
        vu1_run(c.start);
        const std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(vu1_state.pc, c.pc);
        EXPECT_EQ(vu1_state.exit_request, 0u);
        EXPECT_EQ(vif1_stats.vu1_translated_calls, c.calls);
        EXPECT_EQ(vif1_stats.vu1_untranslated_runs, c.no_code ? 1u : 0u);
        EXPECT_EQ(log.empty(), !c.no_code) << log;
        for (const auto& [byte, value] : c.data) {
            std::uint32_t word;
            std::memcpy(&word, vu1_data + byte, 4);
            EXPECT_EQ(word, value) << std::hex << byte;
        }
    }
    use_code_table(nullptr);
}

} // namespace
