// The disc file service: the game's file library (open, close, lseek, read) and the disc drive's read,
// chain, search and status servers, served from the run's virtual disc.
#pragma once

#include "native/iop/rpc.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace qor {

class VirtualDisc;

inline constexpr std::uint32_t disc_sector_bytes = 2048;

// Makes the disc the one the service reads (null: none). Set before the game and sound run.
void use_disc(std::shared_ptr<const VirtualDisc> disc);

// Reads length bytes of the image at offset; true only when all of them were read. False without a
// disc or when the disc fails. Keeps no state: the sound refill thread calls it too.
bool disc_read(std::uint64_t offset, std::uint8_t* destination, std::uint64_t length);

// The bytes at the guest address up to the first NUL, at most cap of them, ending early where the
// next byte would not lie in RAM.
std::string guest_string(std::uint32_t address, std::uint64_t cap);

// Looks the path up on the disc (a device prefix, '\' or '/' separators, ';' versions, any case);
// sector and size are those of the last record matched.
bool iso_find_file(std::string_view path, std::uint32_t& sector, std::uint32_t& size);

// The file calls, with their results as the game's library gives them: a descriptor (from 3), a
// position or a byte count, or -2 (not on the disc), -5 (read failed), -9 (no such descriptor).
std::int32_t io_open(std::uint32_t name);
void io_close(std::int32_t descriptor);
std::int32_t io_lseek(std::int32_t descriptor, std::int32_t offset, std::uint32_t whence);
std::int32_t io_read(std::int32_t descriptor, std::uint32_t buffer, std::uint32_t count);

// The disc drive's servers, on a call whose receive buffer is already zeroed.
void disc_status_call(const RpcRequest& request);
void disc_read_call(const RpcRequest& request);
void disc_search_call(const RpcRequest& request);

struct OpenFile {
    std::uint32_t sector;
    std::uint32_t size;
    std::uint32_t position;
};

extern std::map<std::int32_t, OpenFile> open_files;
extern std::int32_t next_descriptor;
// Successful sector reads through the disc read server.
extern std::uint64_t disc_reads;
// The first sector of the last movie file read through the read server.
extern std::uint32_t movie_sector;

namespace testing {
// No disc, no open file, the counters at their start.
void reset_disc_files();
} // namespace testing

} // namespace qor
