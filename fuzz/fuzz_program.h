// Small programs made of fuzz input: the bytes as the code of a program at the usual start.
#pragma once

#include "common/elf_image.h"
#include "common/error.h"
#include "recomp/discovery/code_map.h"

#include <optional>

namespace qor::fuzz {

// A program of at most max_bytes of code at 0x00100000, entered at its first word; nothing for inputs
// shorter than one word or longer than the limit.
inline std::optional<ElfImage> program_of(const std::uint8_t* data, std::size_t size, std::size_t max_bytes) {
    if (size < 4 || size > max_bytes)
        return std::nullopt;
    try {
        return make_elf_from_blob(0x00100000, std::span(data, size));
    } catch (const Error&) {
        return std::nullopt;
    }
}

// The functions discovery finds in the program; nothing when it refuses the program (no code at all).
inline std::optional<CodeMap> code_map_of(const ElfImage& image) {
    try {
        return discover_functions(image);
    } catch (const Error&) {
        return std::nullopt;
    }
}

} // namespace qor::fuzz
