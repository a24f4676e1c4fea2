// The code table of the code library: the one export through which the runtime finds the translated
// code. Offsets and sizes are an interface between two programs; the asserts below hold them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qor {

// Every text that names the code library uses this constant.
inline constexpr std::string_view code_library_name = "qorcode.so";
inline constexpr std::string_view code_table_symbol = "qor_code_table";
inline constexpr std::uint32_t code_table_magic = 0x43524F51; // the letters "QORC" in memory
inline constexpr std::uint32_t code_table_format = 3;
inline constexpr std::size_t code_table_cpu_chars = 15; // the CPU field always ends in a zero byte

// The functions have the signature of generated code; the table stores them untyped.
using CodeFunction = void (*)();

struct QorCodeEntry {
    std::uint32_t address; // guest address (EE arrays) or VU1 micro-memory byte address
    std::uint32_t reserved;
    CodeFunction function;
};

struct QorVuImageTable {
    std::uint32_t load_address;
    std::uint32_t word_count;
    const std::uint32_t* words; // compared by the runtime with micro memory
    CodeFunction image_function;
    std::uint32_t start_count;
    std::uint32_t entry_count;
    const std::uint32_t* starts; // block start byte addresses, ascending; null when empty
    const QorCodeEntry* entries; // other entry points, ascending; null when empty
};

struct QorCodeTable {
    std::uint32_t magic;
    std::uint32_t format;
    std::uint8_t elf_sha256[32]; // the game program file as read, before the built-in patch
    std::uint64_t layout_hash;
    char cpu[16];
    std::uint32_t function_count;
    std::uint32_t entry_count;
    const QorCodeEntry* functions; // sorted by address; null when empty
    const QorCodeEntry* entries;   // re-entry places, sorted by address; null when empty
    std::uint32_t vu_image_count;
    std::uint32_t reserved;
    const QorVuImageTable* vu_images; // in image order; null when empty
    CodeFunction dispatcher;
};

static_assert(sizeof(CodeFunction) == 8);

static_assert(sizeof(QorCodeEntry) == 16);
static_assert(offsetof(QorCodeEntry, reserved) == 4);
static_assert(offsetof(QorCodeEntry, function) == 8);

static_assert(sizeof(QorVuImageTable) == 48);
static_assert(offsetof(QorVuImageTable, word_count) == 4);
static_assert(offsetof(QorVuImageTable, words) == 8);
static_assert(offsetof(QorVuImageTable, image_function) == 16);
static_assert(offsetof(QorVuImageTable, start_count) == 24);
static_assert(offsetof(QorVuImageTable, entry_count) == 28);
static_assert(offsetof(QorVuImageTable, starts) == 32);
static_assert(offsetof(QorVuImageTable, entries) == 40);

static_assert(sizeof(QorCodeTable) == 112);
static_assert(offsetof(QorCodeTable, format) == 4);
static_assert(offsetof(QorCodeTable, elf_sha256) == 8);
static_assert(offsetof(QorCodeTable, layout_hash) == 40);
static_assert(offsetof(QorCodeTable, cpu) == 48);
static_assert(offsetof(QorCodeTable, function_count) == 64);
static_assert(offsetof(QorCodeTable, entry_count) == 68);
static_assert(offsetof(QorCodeTable, functions) == 72);
static_assert(offsetof(QorCodeTable, entries) == 80);
static_assert(offsetof(QorCodeTable, vu_image_count) == 88);
static_assert(offsetof(QorCodeTable, reserved) == 92);
static_assert(offsetof(QorCodeTable, vu_images) == 96);
static_assert(offsetof(QorCodeTable, dispatcher) == 104);

} // namespace qor
