#include "common/sha256.h"

#include "common/error.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

namespace qor {

namespace {
// Largest amount handed to one hashing call.
constexpr std::size_t hash_chunk = 0x40000000;

EVP_MD_CTX* ctx(void* p) {
    return static_cast<EVP_MD_CTX*>(p);
}

// OpenSSL starts itself on the first thread that hashes and keeps part of that start in the thread's own
// state, which a worker thread then takes with it. Starting it while the program starts keeps that state
// on the main thread, which lives as long as the process.
const bool openssl_started = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;
} // namespace

Sha256::Sha256() {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    if (!c)
        fail("cannot initialise SHA-256 (EVP_MD_CTX_new failed)");
    if (EVP_DigestInit_ex(c, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(c);
        fail("cannot initialise SHA-256 (EVP_DigestInit_ex failed)");
    }
    context_ = c;
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(ctx(context_));
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        std::size_t n = std::min(bytes.size(), hash_chunk);
        if (EVP_DigestUpdate(ctx(context_), bytes.data(), n) != 1)
            fail("SHA-256 update failed");
        bytes = bytes.subspan(n);
    }
}

Digest Sha256::finish() {
    Digest digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx(context_), digest.data(), &length) != 1 || length != digest.size())
        fail("SHA-256 finish failed");
    return digest;
}

std::string to_hex(const Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (std::uint8_t b : digest) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

} // namespace qor
