// Function discovery on any code: the functions it finds lie in the code, in order, each ending where
// the next begins.
#include "common/elf_image.h"
#include "common/error.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_program.h"
#include "recomp/discovery/code_map.h"

#include <cstring>

// Turns the input into a small program, runs discovery on it and checks the map: code range,
// per-word arrays, functions, then switch tables. Inputs under 4 or over 16384 bytes end the run
// unchecked, as do programs that discovery refuses.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qor;
    const std::optional<fuzz::FoundProgram> found = fuzz::found_program(data, size, 4 * 4096);
    if (!found)
        return 0;
    const ElfImage& image = found->image;
    const CodeMap& map = found->map;
    QOR_FUZZ_CHECK(map.code_start >= image.image_start && map.code_end <= image.image_end);
    QOR_FUZZ_CHECK(map.insns.size() == (map.code_end - map.code_start) / 4);
    QOR_FUZZ_CHECK(map.flags.size() == map.insns.size());
    for (std::size_t i = 0; i < map.functions.size(); ++i) {
        const FunctionInfo& f = map.functions[i];
        QOR_FUZZ_CHECK(map.in_code(f.start) && f.start % 4 == 0);
        QOR_FUZZ_CHECK(f.end > f.start && f.end <= map.code_end);
        // With each end above its start, this makes the starts strictly rising, without gap or
        // overlap; the last function is only held to code_end.
        if (i + 1 < map.functions.size())
            QOR_FUZZ_CHECK(f.end == map.functions[i + 1].start);
        QOR_FUZZ_CHECK(f.instructions <= (f.end - f.start) / 4);
    }
    // Equal neighbours pass, so two tables may share a jr_address; with fewer than two tables the
    // loop does nothing.
    for (std::size_t i = 1; i < map.switch_tables.size(); ++i)
        QOR_FUZZ_CHECK(map.switch_tables[i - 1].jr_address <= map.switch_tables[i].jr_address);
    return 0;
}
