// The memory card: the game's saves as files in the saves folder. The card is saves/mc0, one host
// folder per save directory and one host file per card file, names escaped; deleted items move into
// saves/_deleted/<local time>/, and saves/_pending keeps what a card file held while a descriptor is
// changing it, so a killed run never leaves a half-written save.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

// One item of a directory listing.
struct McDirEntry {
    std::string name; // the card's name (unescaped)
    bool is_dir = false;
    std::uint64_t size = 0;
    std::int64_t time = 0; // last write, nanoseconds since 1970 (UTC); mc_unknown_time when unreadable
};

// The time of an item whose last write could not be read; its card date is all zeros.
inline constexpr std::int64_t mc_unknown_time = INT64_MIN;

// Makes the saves folder the card's home: creates saves/mc0 with missing parents (failures ignored)
// and puts back what an unfinished save of the last run changed.
void mc_set_root(const std::filesystem::path& saves);
// The card folder saves/mc0; empty while no saves folder is set.
std::filesystem::path mc_root_path();

// Serves one call of the card's RPC server: false, with nothing done, when no saves folder is set, the
// request or result is missing or too short, or the function is not one of the server's; otherwise the
// function's result code is stored in *result. The request holds the call's words as the game sent them;
// guest addresses inside it are read in guest_ram, ram_size bytes.
bool mc_server_call(std::uint32_t function, const std::uint8_t* request, std::uint32_t request_size,
                    std::int32_t* result, std::uint32_t result_size, std::uint8_t* guest_ram,
                    std::uint32_t ram_size);

// The path text of a request: from byte 20 up to the first NUL, at most 1024 bytes.
std::string mc_request_path(const std::uint8_t* request, std::uint32_t size);
// The card path as components, relative paths taken from the current card directory; never "." or "..".
std::vector<std::string> mc_split_path(std::string_view path);
// The card folder joined with each component escaped.
std::filesystem::path mc_host_path(const std::vector<std::string>& components);

// '?' matches any one byte, '*' any run of bytes; byte-wise and case-sensitive.
bool wildcard_match(std::string_view pattern, std::string_view name);
// The card's 8-byte date of a file time, in local time.
void mc_date(std::int64_t file_time, std::uint8_t out[8]);
// Host name of a card name: control bytes, < > : " \ | ? * % and bytes from 0x80 become %XX, so
// every host name is ASCII.
std::string mc_escape_name(std::string_view name);
std::string mc_unescape_name(std::string_view name);

namespace testing {
// Forgets the server's state (saves folder, current directory, open files, descriptors, listing, the
// info flag) as at process start; open files are closed.
void reset_memory_card();
// Called at each step of putting back an unfinished save at start-up ("moved", "restored"), so tests
// can stop a start at that moment.
void set_recovery_step_hook(void (*hook)(const char* step));
} // namespace testing

} // namespace qor
