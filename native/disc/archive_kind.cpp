// What a record of the data archive holds, told from its name, its first bytes and its size.
#include "native/disc/archive_index.h"

#include <algorithm>

namespace qor {

namespace {

// Selects the case in matches. head_text, extension and top_folder compare with the rule's a,
// top_and_base with a and b; the others use neither text.
enum class Test {
    empty,
    head_text,
    head_word,
    extension,
    top_folder,
    replay_head,
    top_and_base,
    unnamed_text,
    unnamed,
    any
};

struct Rule {
    Test test;
    std::string_view a; // the text the test compares (magic, extension, folder)
    std::string_view b; // the base name of top_and_base
    ArchiveKind result;
};

// Compared with words read in little-endian order, so in the file the bytes of this one run 01 00
// 30 B0.
constexpr std::uint32_t texture_pack_magic = 0xB0300001;
constexpr std::uint32_t replay_magic = 0x00039100;

// The first matching rule wins.
constexpr Rule rules[] = {
    {Test::empty, {}, {}, {"placeholder", "empty placeholder entry"}},
    {Test::head_text, "COMP", {}, {"bundle-lzc", "LZC-compressed bundle"}},
    {Test::head_text, "RIFF", {}, {"movie", "RIFF/AVI movie"}},
    {Test::head_word, {}, {}, {"texture-pack", "texture pack"}},
    {Test::extension, "MSH", {}, {"sound-bank-header", "sound bank header"}},
    {Test::extension, "MSB", {}, {"sound-bank-body", "sound bank sample data"}},
    {Test::extension, "PCK", {}, {"speech-pack", "speech pack"}},
    {Test::extension, "EVT", {}, {"speech-events", "speech event table"}},
    {Test::extension, "JBC", {}, {"music", "jukebox music container"}},
    {Test::extension, "CTB", {}, {"engine-sound-table", "engine sound table"}},
    {Test::extension, "LTB", {}, {"engine-sound-table", "engine sound table"}},
    {Test::extension, "ICO", {}, {"save-icon", "memory card save icon"}},
    {Test::extension, "CAM", {}, {"nis-camera", "cut-scene camera track"}},
    {Test::extension, "TXT", {}, {"text", "developer text note"}},
    {Test::top_folder, "LANGUAGES", {}, {"strings", "localised string table"}},
    {Test::top_folder, "NIS", {}, {"nis-scene", "cut-scene data"}},
    {Test::top_folder, "MARKERS", {}, {"track-markers", "track marker table"}},
    {Test::top_folder, "REPLAY", {}, {"replay", "recorded replay"}},
    {Test::replay_head, {}, {}, {"replay", "recorded replay"}},
    {Test::top_and_base, "CARS", "GEOMETRY.BIN", {"car-geometry", "car geometry bundle"}},
    {Test::top_and_base, "CARS", "DASHGEOM.BIN", {"car-geometry", "car geometry bundle"}},
    {Test::extension, "BUN", {}, {"bundle", "chunked bundle"}},
    {Test::unnamed_text, {}, {}, {"text", "text (unnamed)"}},
    {Test::unnamed, {}, {}, {"unknown", "unidentified data"}},
    {Test::extension, "BIN", {}, {"bundle", "chunked bundle"}},
    {Test::any, {}, {}, {"unknown", "unidentified data"}},
};

// A head too short for the word reads as 0. That cannot be taken for the texture pack value, but a
// caller looking for zero must check the length first.
std::uint32_t head_u32(std::span<const std::uint8_t> head, std::size_t at) {
    if (head.size() < at + 4)
        return 0;
    // The top byte is made unsigned before its shift, because as a promoted int a value of 0x80 or
    // more would be shifted into the sign bit.
    return head[at] | head[at + 1] << 8 | head[at + 2] << 16 | static_cast<std::uint32_t>(head[at + 3]) << 24;
}

// The views point into the name that was parsed and must not outlive it. An empty optional means
// there is no such part, which differs from a part of no length, as the extension of a name ending
// in a dot.
struct NameParts {
    std::optional<std::string_view> extension;
    std::optional<std::string_view> top_folder;
    std::string_view base;
};

// CARS\X\GEOMETRY.BIN gives the top folder CARS, the base GEOMETRY.BIN and the extension BIN; the
// folders between are dropped.
NameParts name_parts(std::string_view name) {
    NameParts parts;
    std::size_t dot = name.rfind('.');
    std::size_t slash = name.rfind('\\');
    // A dot before the last backslash belongs to a folder: A.B\C has no extension.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
        parts.extension = name.substr(dot + 1);
    if (std::size_t first = name.find('\\'); first != std::string_view::npos)
        parts.top_folder = name.substr(0, first);
    parts.base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    return parts;
}

// Comparisons are exact, including case. An absent extension or folder is an empty optional, which
// equals no text, so such rules simply do not match.
bool matches(const Rule& rule, std::string_view name, const NameParts& parts,
             std::span<const std::uint8_t> head, std::uint32_t size) {
    // The folder is the one load_archive_index gives to records whose hash is not in the
    // dictionary.
    const bool unnamed = name.empty() || parts.top_folder == "_UNNAMED";
    switch (rule.test) {
    case Test::empty:
        return size == 0;
    case Test::head_text:
        return head_starts_with(head, rule.a);
    case Test::head_word:
        return head_u32(head, 0) == texture_pack_magic;
    case Test::extension:
        return parts.extension == rule.a;
    case Test::top_folder:
        return parts.top_folder == rule.a;
    case Test::replay_head:
        // The length is tested first because head_u32 gives 0 for missing bytes, which would
        // satisfy the two zero words.
        return head.size() >= 12 && head_u32(head, 0) == 0 && head_u32(head, 4) == 0 &&
               head_u32(head, 8) == replay_magic;
    case Test::top_and_base:
        return parts.top_folder == rule.a && parts.base == rule.b;
    case Test::unnamed_text:
        return unnamed && is_text_head(head);
    case Test::unnamed:
        return unnamed;
    case Test::any:
        return true;
    }
    return false;
}

} // namespace

bool head_starts_with(std::span<const std::uint8_t> head, std::string_view magic) {
    // The size test comes first, since equal reads as many bytes from the head as magic has.
    return head.size() >= magic.size() && std::equal(magic.begin(), magic.end(), head.begin());
}

bool is_text_head(std::span<const std::uint8_t> head) {
    // all_of is true for an empty range, so the empty head is ruled out separately.
    return !head.empty() && std::all_of(head.begin(), head.end(), [](std::uint8_t b) {
        return b == '\t' || b == '\n' || b == '\r' || (b >= 0x20 && b <= 0x7E);
    });
}

// The order of the rules decides between overlapping tests. CARS\GEOMETRY.BIN becomes car-geometry
// because its rule stands before the general one for BIN, and a record of size 0 is a placeholder
// whatever its name. The views returned refer to string literals, so they stay valid for the whole
// run.
ArchiveKind classify_archive_entry(std::string_view name, std::span<const std::uint8_t> head,
                                   std::uint32_t size) {
    const NameParts parts = name_parts(name);
    for (const Rule& rule : rules)
        if (matches(rule, name, parts, head, size))
            return rule.result;
    // The table ends with a rule that matches everything, so the loop has already returned; this
    // gives the same result.
    return rules[std::size(rules) - 1].result;
}

} // namespace qor
