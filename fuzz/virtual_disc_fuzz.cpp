// The ISO layout and the virtual disc: files of any names, folders and sizes are laid out or refused
// with a message; every read of the disc gives the metadata or the files' own bytes, and stops at the end.
#include "common/error.h"
#include "fuzz/fuzz_check.h"
#include "host/file.h"
#include "native/disc/virtual_disc.h"

#include <algorithm>
#include <cstring>

namespace {

namespace fs = std::filesystem;

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::uint8_t byte() {
        if (size == 0)
            return 0;
        --size;
        return *data++;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qor;
    static const fs::path folder = fuzz::scratch_folder("disc");
    Reader in{data, size};
    // Names come from a small alphabet with some characters the layout must refuse.
    static constexpr char alphabet[] = "AB_9.Z;a /";
    std::vector<DiscFile> files;
    std::vector<std::vector<std::uint8_t>> contents;
    const unsigned count = in.byte() % 7;
    for (unsigned i = 0; i < count; ++i) {
        std::string path;
        const unsigned length = 1 + in.byte() % 12;
        for (unsigned c = 0; c < length; ++c)
            path += alphabet[in.byte() % (sizeof alphabet - 1)];
        const std::uint64_t bytes = (std::uint64_t{in.byte()} << 8 | in.byte()) % 9000;
        std::vector<std::uint8_t> content(bytes);
        for (std::uint64_t b = 0; b < bytes; ++b)
            content[b] = static_cast<std::uint8_t>(b * 7 + i);
        // A file's bytes follow from its place and size, so each one is written once.
        const fs::path host = folder / ("f" + std::to_string(i) + "_" + std::to_string(bytes));
        if (!fs::exists(host))
            host::write_atomically(host, content);
        files.push_back({path, host, bytes, {}});
        contents.push_back(std::move(content));
    }
    IsoLayout layout;
    try {
        layout = build_iso_layout(files, "VOLUME", "SYSTEM");
    } catch (const Error&) {
        return 0;
    }
    const std::shared_ptr<VirtualDisc> disc = VirtualDisc::from_layout(layout, folder, "SLUS-99001");
    QOR_FUZZ_CHECK(disc->total_bytes() == std::uint64_t{layout.total_sectors} * iso_sector_bytes);
    QOR_FUZZ_CHECK(layout.metadata.size() <= disc->total_bytes());
    std::vector<std::uint8_t> buffer;
    for (const IsoFileEntry& e : layout.file_entries) {
        const auto source = std::find_if(files.begin(), files.end(),
                                         [&](const DiscFile& f) { return f.host_path == e.host_path; });
        QOR_FUZZ_CHECK(source != files.end());
        const std::vector<std::uint8_t>& expected =
            contents[static_cast<std::size_t>(source - files.begin())];
        QOR_FUZZ_CHECK(e.size == expected.size());
        if (e.size == 0)
            continue;
        buffer.assign(e.size, 0xA5);
        QOR_FUZZ_CHECK(disc->read(std::uint64_t{e.sector} * iso_sector_bytes, buffer.data(), e.size) ==
                       e.size);
        QOR_FUZZ_CHECK(buffer == expected);
    }
    // One read anywhere, possibly past the end: it stops there, and the metadata reads as built.
    const std::uint64_t offset =
        (std::uint64_t{in.byte()} << 16 | std::uint64_t{in.byte()} << 8 | in.byte()) %
        (disc->total_bytes() + 4096);
    const std::uint64_t length = (std::uint64_t{in.byte()} << 8 | in.byte()) * 3;
    buffer.assign(length + 16, 0x5A);
    const std::uint64_t got = disc->read(offset, buffer.data(), length);
    QOR_FUZZ_CHECK(got ==
                   (offset >= disc->total_bytes() ? 0 : std::min(length, disc->total_bytes() - offset)));
    for (std::uint64_t i = got; i < buffer.size(); ++i)
        QOR_FUZZ_CHECK(buffer[i] == 0x5A);
    for (std::uint64_t i = 0; i < got && offset + i < layout.metadata.size(); ++i)
        QOR_FUZZ_CHECK(buffer[i] == layout.metadata[offset + i]);
    return 0;
}
