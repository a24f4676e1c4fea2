// Calls of the memory card's server as the game makes them: request words, a path at byte 20, and a
// small guest RAM for the areas the requests point to.
#pragma once

#include "native/iop/memory_card.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace qor::testing {

// Guest RAM of the tests; addresses inside requests are offsets into it (masked as the server masks).
inline constexpr std::uint32_t card_ram_size = 0x10000;

struct CardRequest {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(32, 0);

    CardRequest& word(std::uint32_t offset, std::uint32_t value) {
        if (bytes.size() < offset + 4)
            bytes.resize(offset + 4, 0);
        std::memcpy(bytes.data() + offset, &value, 4);
        return *this;
    }
    // The path at byte 20 with its NUL; the request grows to whole words.
    CardRequest& path(std::string_view text) {
        const std::size_t end = 20 + text.size() + 1;
        if (bytes.size() < end)
            bytes.resize((end + 3) & ~std::size_t{3}, 0);
        std::memcpy(bytes.data() + 20, text.data(), text.size());
        bytes[20 + text.size()] = 0;
        return *this;
    }
    CardRequest& size(std::size_t n) {
        bytes.resize(n, 0);
        return *this;
    }
};

struct CardAnswer {
    bool served = false;
    std::int32_t result = 0;
};

struct CardCaller {
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(card_ram_size, 0);

    CardAnswer call(std::uint32_t function, const CardRequest& request) {
        CardAnswer a;
        a.result = 0x5A5A5A5A;
        a.served =
            mc_server_call(function, request.bytes.data(), static_cast<std::uint32_t>(request.bytes.size()),
                           &a.result, 4, ram.data(), card_ram_size);
        return a;
    }
    std::int32_t open(std::string_view path, std::uint32_t flags) {
        return call(2, CardRequest().word(8, flags).path(path)).result;
    }
    std::int32_t close(std::int32_t fd) {
        return call(3, CardRequest().word(0, static_cast<std::uint32_t>(fd))).result;
    }
    std::int32_t flush(std::int32_t fd) {
        return call(10, CardRequest().word(0, static_cast<std::uint32_t>(fd))).result;
    }
    // Writes the bytes from guest RAM at `at`.
    std::int32_t write(std::int32_t fd, std::string_view data, std::uint32_t at = 0x8000) {
        std::memcpy(ram.data() + at, data.data(), data.size());
        return call(6, CardRequest()
                           .word(0, static_cast<std::uint32_t>(fd))
                           .word(12, static_cast<std::uint32_t>(data.size()))
                           .word(24, at))
            .result;
    }
    // Reads up to count bytes into guest RAM at `at` and gives them back.
    std::string read(std::int32_t fd, std::uint32_t count, std::int32_t* result = nullptr,
                     std::uint32_t at = 0x9000) {
        const std::int32_t r =
            call(5, CardRequest().word(0, static_cast<std::uint32_t>(fd)).word(12, count).word(24, at))
                .result;
        if (result)
            *result = r;
        return r > 0
                   ? std::string(reinterpret_cast<const char*>(ram.data() + at), static_cast<std::size_t>(r))
                   : std::string();
    }
    std::int32_t seek(std::int32_t fd, std::int32_t offset, std::uint32_t origin) {
        return call(4, CardRequest()
                           .word(0, static_cast<std::uint32_t>(fd))
                           .word(16, static_cast<std::uint32_t>(offset))
                           .word(20, origin))
            .result;
    }
    std::int32_t change_directory(std::string_view path, std::uint32_t area = 0) {
        return call(12, CardRequest().word(16, area).path(path)).result;
    }
    std::int32_t remove(std::string_view path) { return call(15, CardRequest().path(path)).result; }
    // A listing into the table at `at`; the names of the entries handed out are returned.
    std::vector<std::string> list(std::string_view path, std::int32_t max, bool more = false,
                                  std::int32_t* result = nullptr, std::uint32_t at = 0x1000) {
        const std::int32_t r = call(13, CardRequest()
                                            .word(8, more ? 1 : 0)
                                            .word(12, static_cast<std::uint32_t>(max))
                                            .word(16, at)
                                            .path(path))
                                   .result;
        if (result)
            *result = r;
        std::vector<std::string> names;
        for (std::int32_t i = 0; max >= 1 && i < r; ++i)
            names.emplace_back(reinterpret_cast<const char*>(ram.data() + at + 64 * i + 32));
        return names;
    }
};

} // namespace qor::testing
