// SHA-256 of the game program and the disc files, through OpenSSL's EVP interface.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace qor {

using Digest = std::array<std::uint8_t, 32>;

// One object computes one digest: construct, update any number of times, finish once.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    Digest finish();

private:
    void* context_ = nullptr; // EVP_MD_CTX
};

// 64 lower-case hexadecimal digits, high nibble first.
std::string to_hex(const Digest& digest);

} // namespace qor
