// rom-reference.tsv: any file beside the ROM folder names a folder to use or is refused with a message;
// a relative name lies below the folder of the file.
#include "common/error.h"
#include "fuzz/fuzz_check.h"
#include "host/file.h"
#include "native/disc/virtual_disc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fs = std::filesystem;
    static const fs::path folder = qor::fuzz::scratch_folder("reference");
    host::write_atomically(folder / "rom-reference.tsv", std::span(data, size));
    try {
        const fs::path chosen = qor::resolve_rom_reference(folder);
        QOR_FUZZ_CHECK(!chosen.empty());
        QOR_FUZZ_CHECK(chosen.is_absolute());
    } catch (const qor::Error& e) {
        QOR_FUZZ_CHECK(std::string_view(e.what()).find("rom-reference.tsv") != std::string_view::npos);
    }
    return 0;
}
