// The ELF reader: any file is refused with an "ELF: " message or read; what it reads of a loadable
// segment is exactly the file's bytes there.
#include "common/elf_image.h"
#include "common/error.h"
#include "fuzz/fuzz_check.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qor;
    ElfImage image;
    try {
        image = ElfImage::parse(std::vector<std::uint8_t>(data, data + size));
    } catch (const Error& e) {
        QOR_FUZZ_CHECK(std::string_view(e.what()).starts_with("ELF: "));
        return 0;
    }
    QOR_FUZZ_CHECK(image.bytes.size() == size);
    QOR_FUZZ_CHECK(image.is_initialised(image.entry, 4));
    for (const ElfSegment& s : image.segments) {
        if (s.type != 1 || s.filesz == 0)
            continue;
        QOR_FUZZ_CHECK(std::uint64_t{s.offset} + s.filesz <= size);
        QOR_FUZZ_CHECK(image.image_start <= s.vaddr && std::uint64_t{s.vaddr} + s.memsz <= image.image_end);
        // A read of the whole segment may meet an earlier segment at the same addresses; its first word
        // always comes from some segment's file data.
        if (s.filesz >= 4)
            QOR_FUZZ_CHECK(image.try_read_u32(s.vaddr).has_value());
    }
    for (const ElfSegment& s : image.segments) {
        if (s.type != 1 || s.filesz == 0)
            continue;
        const ByteView bytes = image.read_range(s.vaddr, s.filesz);
        QOR_FUZZ_CHECK(bytes.size == s.filesz);
        // The first segment that holds the range is the one read: its bytes are the file's.
        const ElfSegment* holder = nullptr;
        for (const ElfSegment& t : image.segments)
            if (!holder && t.type == 1 && t.vaddr <= s.vaddr &&
                std::uint64_t{t.vaddr} + t.filesz >= std::uint64_t{s.vaddr} + s.filesz)
                holder = &t;
        QOR_FUZZ_CHECK(holder != nullptr);
        QOR_FUZZ_CHECK(std::memcmp(bytes.data, data + holder->offset + (s.vaddr - holder->vaddr), s.filesz) ==
                       0);
    }
    return 0;
}
