// The EE translator on small programs: every function discovery finds is translated or refused with a
// reason, and what is translated passes LLVM's verifier (this build also keeps LLVM's own assertions).
#include "common/abi/context_layout.h"
#include "common/elf_image.h"
#include "common/error.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_program.h"
#include "recomp/discovery/code_map.h"
#include "recomp/translate/ee/ee_translator.h"
#include "recomp/translate/translator_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qor;
    const std::optional<fuzz::FoundProgram> found = fuzz::found_program(data, size, 4 * 256);
    if (!found)
        return 0;
    const ElfImage& image = found->image;
    const CodeMap& map = found->map;
    TranslatorConfig config = make_translator_config(package_layout);
    config.system_ops = (data[0] & 1) != 0;
    std::unique_ptr<EeTranslator> translator =
        EeTranslator::create(image, map, config, package_layout.ram_size, 1);
    for (const FunctionInfo& f : map.functions) {
        try {
            translator->translate(f.start);
        } catch (const Error& e) {
            std::fprintf(stderr, "%s\n", e.what());
            QOR_FUZZ_CHECK(std::string_view(e.what()).find("does not verify") == std::string_view::npos);
        }
    }
    translator->finish();
    return 0;
}
