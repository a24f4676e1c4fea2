// SYSTEM.CNF: any text gives a value (or none) for any key; boot file names and catalogue numbers of
// any value.
#include "fuzz/fuzz_check.h"
#include "native/disc/system_cnf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qor;
    using namespace qor::fuzz;
    const std::string_view text = text_of(data, size);
    for (std::string_view key : {"BOOT2", "VER", "VMODE"}) {
        const std::string value = parse_system_cnf(text, key);
        QOR_FUZZ_CHECK(value.size() <= text.size());
        QOR_FUZZ_CHECK(value.find('\n') == std::string::npos);
        const std::string name = boot_file_name(value);
        QOR_FUZZ_CHECK(name.size() <= value.size());
        (void)disc_id_of_boot_file(name);
    }
    (void)boot_file_name(text);
    (void)disc_id_of_boot_file(text);
    return 0;
}
