// Writes one code library per case of the VU1 loop table into a folder, case_N.so for case N, so
// that the runtime's tests run the same translated images through vu1_run.
#include "recomp/translate/tests/vu1_bench.h"
#include "recomp/translate/vu1/tests/vu1_loop_cases.h"

#include <fmt/format.h>

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: vu1_loop_libraries FOLDER\n", stderr);
        return 2;
    }
    try {
        const std::vector<qor::testing::vu::LoopCase> cases = qor::testing::vu::loop_cases();
        for (std::size_t i = 0; i < cases.size(); ++i) {
            auto translator = qor::bench::package_vu_translator();
            for (const qor::testing::vu::LoopImage& image : cases[i].images)
                translator->add_image(image.address, image.words);
            qor::bench::write_vu_library(*translator,
                                         std::filesystem::path(argv[1]) / fmt::format("case_{}.so", i));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
