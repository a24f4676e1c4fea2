/*
 * The hash is checked against known digests, against itself with the input cut into pieces, and
 * against the system's sha256sum on a real file. Most of these results pass through to_hex, which
 * has a small test of its own.
 */
#include "common/sha256.h"

#include "common/files.h"
#include "host/process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

qor::Digest digest_of(std::string_view text) {
    qor::Sha256 h;
    h.update(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return h.finish();
}

TEST(Sha256, PublishedVectors) {
    EXPECT_EQ(qor::to_hex(digest_of("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(qor::to_hex(digest_of("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A million bytes are exactly 15625 blocks of 64, so the padding needs a block of its own.
    EXPECT_EQ(qor::to_hex(digest_of(std::string(1000000, 'a'))),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, ManyUpdatesEqualOne) {
    std::string data;
    for (int i = 0; i < 100000; ++i)
        data += static_cast<char>(i * 7 + i / 13);
    qor::Sha256 h;
    std::size_t at = 0;
    // The steps cross block edges in different ways: 1 + 63 fills a block, 64 passes a whole one,
    // and 65 leaves one byte pending.
    for (std::size_t step : {0u, 1u, 63u, 64u, 65u, 1000u, 7u}) {
        h.update(std::span(reinterpret_cast<const std::uint8_t*>(data.data()) + at, step));
        at += step;
    }
    h.update(std::span(reinterpret_cast<const std::uint8_t*>(data.data()) + at, data.size() - at));
    EXPECT_EQ(h.finish(), digest_of(data));
}

TEST(Sha256, ToHex) {
    qor::Digest d{};
    EXPECT_EQ(qor::to_hex(d), std::string(64, '0'));
    d[0] = 0xAB;
    EXPECT_TRUE(qor::to_hex(d).starts_with("ab00"));
}

TEST(Sha256, AgreesWithSha256sum) {
    std::vector<std::uint8_t> bytes = qor::read_file(QOR_SAMPLE_ELF, 0x4000000);
    qor::Sha256 h;
    h.update(bytes);
    host::ProcessResult r = host::run_process("/usr/bin/sha256sum", {QOR_SAMPLE_ELF});
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output.substr(0, 64), qor::to_hex(h.finish()));
}

} // namespace
