// Small programs made of fuzz input: the bytes as the code of a program at the usual start.
#pragma once

#include "common/elf_image.h"
#include "common/error.h"
#include "recomp/discovery/code_map.h"

#include <optional>
#include <utility>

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

// A program made of the input and what discovery finds in it; nothing when either step refuses it.
struct FoundProgram {
    ElfImage image;
    CodeMap map;
};

inline std::optional<FoundProgram> found_program(const std::uint8_t* data, std::size_t size,
                                                 std::size_t max_bytes) {
    std::optional<ElfImage> image = program_of(data, size, max_bytes);
    if (!image)
        return std::nullopt;
    std::optional<CodeMap> map = code_map_of(*image);
    if (!map)
        return std::nullopt;
    return FoundProgram{std::move(*image), std::move(*map)};
}

} // namespace qor::fuzz
