// Reading the boot record of a PlayStation 2 disc, SYSTEM.CNF.
#pragma once

#include <string>
#include <string_view>

namespace qor {

// The value of one key (given in upper case) of SYSTEM.CNF text; the first matching line wins,
// empty when no line has the key.
std::string parse_system_cnf(std::string_view text, std::string_view key);

// The upper-case file name of a BOOT2 value: cdrom0:\SLUS_990.01;1 gives SLUS_990.01.
std::string boot_file_name(std::string_view value);

// The catalogue number written in a boot file name (SLUS_990.01 gives SLUS-99001); any name of
// another shape is returned unchanged.
std::string disc_id_of_boot_file(std::string_view name);

} // namespace qor
