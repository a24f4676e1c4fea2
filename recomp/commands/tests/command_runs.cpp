/*
 * Runs qorrecomp as a child process and gives the tests its input and the reports to compare with.
 * A test usually builds a scratch folder or a trace directory, passes its path to the program and
 * checks the output against a golden file. Memory images are put together from byte runs, taken
 * from an ELF's loaded segments or made from single words. The scratch folders share one list that
 * lives until the test program ends, so a folder stays usable after the test that made it.
 */
#include "recomp/commands/tests/command_runs.h"

#include "common/files.h"
#include "host/tests/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace qor::testing {

namespace fs = std::filesystem;

std::string golden(const std::string& name) {
    const std::vector<std::uint8_t> bytes = read_file(fs::path(QOR_GOLDEN_DIR) / name, 1 << 20);
    return std::string(bytes.begin(), bytes.end());
}

void expect_golden(const std::string& name, const std::string& output) {
    // In this mode nothing is compared, so a run with the variable set says nothing about the
    // output. Tests that call golden() directly still compare.
    if (std::getenv("QOR_WRITE_GOLDEN")) {
        write_file(fs::path(QOR_GOLDEN_DIR) / name, output);
        return;
    }
    EXPECT_EQ(output, golden(name)) << name;
}

host::ProcessResult qorrecomp(const std::vector<std::string>& args) {
    return host::run_process(QORRECOMP_PATH, args);
}

namespace {

// The folders this test program made, removed when it ends.
struct MadeFolders {
    std::vector<fs::path> made;
    ~MadeFolders() {
        // With an error code remove_all reports a failure without throwing, and an exception
        // leaving this destructor would end the program.
        std::error_code ignored;
        for (const fs::path& folder : made)
            fs::remove_all(folder, ignored);
    }
};

} // namespace

fs::path temp_folder(const std::string& name) {
    // Being static, the list is built at the first call and destroyed at normal program exit,
    // which is when the folders go.
    static MadeFolders folders;
    folders.made.push_back(host::testing::fresh_temp_folder("commands_test_" + name));
    return folders.made.back();
}

// The lowest byte comes first, as in the little-endian memory of the EE: 0x11223344 becomes 44 33
// 22 11.
ByteRun word_run(std::uint64_t offset, std::uint32_t value) {
    return {offset,
            {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
             static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)}};
}

std::vector<ByteRun> program_runs(const ElfImage& elf) {
    std::vector<ByteRun> runs;
    for (const ElfSegment& s : elf.segments)
        if (s.type == segment_type_load && s.filesz != 0)
            runs.push_back({s.vaddr, std::vector<std::uint8_t>(elf.bytes.begin() + s.offset,
                                                               elf.bytes.begin() + s.offset + s.filesz)});
    return runs;
}

fs::path make_trace_dir(const std::string& name, std::string_view blocks, std::uint64_t memory_size,
                        const std::vector<ByteRun>& runs) {
    const fs::path dir = temp_folder(name);
    write_file(dir / "blocks.tsv", blocks);
    if (memory_size != 0) {
        const fs::path image = dir / "ee-ram.bin";
        { std::ofstream create(image, std::ios::binary); }
        // Opening with in and out does not create a file, so an empty one is made and closed
        // first. Growing it fills it with zeros, which the runs then overwrite in part.
        fs::resize_file(image, memory_size);
        std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
        for (const ByteRun& run : runs) {
            if (run.offset >= memory_size)
                continue;
            // A run that crosses the end is cut: with memory_size 16, a run of 8 bytes at offset
            // 12 writes 4.
            const std::uint64_t count = std::min<std::uint64_t>(run.bytes.size(), memory_size - run.offset);
            out.seekp(static_cast<std::streamoff>(run.offset));
            out.write(reinterpret_cast<const char*>(run.bytes.data()), static_cast<std::streamsize>(count));
        }
        EXPECT_TRUE(out.good()) << image;
    }
    return dir;
}

std::string replace_all(std::string text, std::string_view what, std::string_view with) {
    // The search goes on after the inserted text, so a replacement that contains what is not
    // replaced again. what must not be empty, since it would match at each position.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

} // namespace qor::testing
