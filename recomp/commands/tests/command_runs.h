// What the command tests share: qorrecomp run as a program, its expected reports, scratch folders and
// the trace directories the tests make for it.
#pragma once

#include "common/elf_image.h"
#include "host/process.h"
#include "recomp/tests/text_lines.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qor::testing {

inline const std::string report_elf = QOR_REPORT_ELF;

// The expected report by file name. With QOR_WRITE_GOLDEN set, the test writes its output there instead
// (to be reviewed as a diff).
std::string golden(const std::string& name);
void expect_golden(const std::string& name, const std::string& output);

host::ProcessResult qorrecomp(const std::vector<std::string>& args);

// An empty folder of its own (a fresh name, so parallel runs from several checkouts never meet), removed
// when the test program ends.
std::filesystem::path temp_folder(const std::string& name);

// Bytes at a file offset of a memory image.
struct ByteRun {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
};
ByteRun word_run(std::uint64_t offset, std::uint32_t value);
// The program's file data at its addresses, as the loader puts it in memory.
std::vector<ByteRun> program_runs(const ElfImage& elf);

// A trace directory: blocks.tsv with the text, and an ee-ram.bin of memory_size bytes (zero but for
// the runs; sparse, so large images cost nothing) unless memory_size is 0.
std::filesystem::path make_trace_dir(const std::string& name, std::string_view blocks,
                                     std::uint64_t memory_size = 0, const std::vector<ByteRun>& runs = {});

// The output with every occurrence of what replaced by with.
std::string replace_all(std::string text, std::string_view what, std::string_view with);

} // namespace qor::testing
