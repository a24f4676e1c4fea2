// Trace directories: what a recorded run of the game left behind, as the developer commands read it.
// Nothing in this system writes them; tests make their own.
#pragma once


#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor {

inline constexpr std::string_view block_list_name = "blocks.tsv";
inline constexpr std::string_view memory_image_name = "ee-ram.bin";

// The data lines of a trace text file, one at a time: a line feed or a carriage return and line feed
// ends a line, and empty lines and lines that begin with '#' are skipped. The file is read in chunks,
// so a long trace never sits in memory whole.
class TraceLines {
public:
    // Fails with "cannot open '{}'".
    explicit TraceLines(const std::filesystem::path& path);
    ~TraceLines();
    TraceLines(const TraceLines&) = delete;
    TraceLines& operator=(const TraceLines&) = delete;

    // The next data line without its line end, or false at the end of the file.
    bool next(std::string& line);
    const std::filesystem::path& path() const { return path_; }

private:
    bool next_raw(std::string& line);
    bool fill();

    std::filesystem::path path_;
    int fd_ = -1;
    std::uint64_t offset_ = 0;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
};

// The white-space-separated words of a line, at most max_words of them.
std::vector<std::string_view> split_trace_words(std::string_view line, std::size_t max_words);

// One executed EE block: every word from start to last, both included.
struct TraceBlock {
    std::uint32_t start = 0;
    std::uint32_t last = 0;
    auto operator<=>(const TraceBlock&) const = default;
};

// The distinct blocks of a blocks.tsv in ascending order; counts, if the trace has them, are not read.
std::vector<TraceBlock> read_block_list(const std::filesystem::path& path);

// One line of a trace recorded with execution counts; equal lines are not merged.
struct CountedBlock {
    std::uint32_t start = 0;
    std::uint32_t last = 0;
    std::uint64_t count = 0;
    // count x the words of the block; the word count is taken on 32 bits, so a last below start wraps.
    std::uint64_t instructions() const { return count * (((last - start) / 4u) + 1u); }
};

// Calls each(block) for every data line of a counted blocks.tsv, in file order. A line without its two
// counts, or with a count that is not an unsigned decimal of its width, fails with no_counts_message.
void read_counted_blocks(const std::filesystem::path& path, const std::string& no_counts_message,
                         const std::function<void(const CountedBlock&)>& each);

// Functions by executed instructions, largest first; equal amounts put the larger start first.
std::vector<std::pair<std::uint64_t, std::uint32_t>>
rank_functions(const std::map<std::uint32_t, std::uint64_t>& instructions);

} // namespace qor
