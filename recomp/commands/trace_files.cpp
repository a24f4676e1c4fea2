/*
 * Reads trace text files through a chunk buffer, turns their lines into blocks, and ranks
 * functions by instruction totals. fill loads the next chunk, next_raw joins the pieces of a line
 * across chunks, and next passes on only data lines; both block readers pull from next, split the
 * line into words and parse them. The file offset only moves forward, so a second pass over a file
 * needs a new TraceLines.
 */
#include "recomp/commands/trace_files.h"

#include "common/error.h"
#include "common/files.h"
#include "host/file.h"
#include "recomp/numbers.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace qor {

namespace {

constexpr std::size_t chunk_size = 0x100000;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The whole word as an unsigned decimal that fits T.
template <typename T> bool parse_unsigned(std::string_view word, T& value) {
    const char* end = word.data() + word.size();
    auto [ptr, ec] = std::from_chars(word.data(), end, value, 10);
    // Both tests are needed: "5abc" converts without an error but stops at the 'a', and a number
    // too large for T consumes all its digits but sets ec.
    return ec == std::errc() && ptr == end;
}

} // namespace

TraceLines::TraceLines(const std::filesystem::path& path) : path_(path), buffer_(chunk_size) {
    if (host::open_for_read(long_path(path), fd_) != 0)
        fail("cannot open '{}'", path_to_utf8(path));
}

TraceLines::~TraceLines() {
    if (fd_ >= 0)
        host::close_file(fd_);
}

bool TraceLines::fill() {
    if (eof_)
        return false;
    const host::IoResult r = host::read_at(fd_, buffer_.data(), buffer_.size(), offset_);
    if (r.error)
        fail("read error in '{}' at offset {}: {}", path_to_utf8(path_), offset_, os_error_text(r.error));
    offset_ += r.bytes;
    pos_ = 0;
    end_ = r.bytes;
    // A short read is not taken for the end; only a read of zero bytes is, and after it no further
    // read is tried.
    eof_ = r.bytes == 0;
    return !eof_;
}

bool TraceLines::next_raw(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        if (pos_ == end_ && !fill())
            break;
        // Set even for an empty line, so that the caller can tell "\n" in the middle of a file
        // from its end.
        any = true;
        const char* begin = buffer_.data() + pos_;
        const char* stop = buffer_.data() + end_;
        const char* feed = std::find(begin, stop, '\n');
        line.append(begin, feed);
        pos_ = static_cast<std::size_t>(feed - buffer_.data());
        if (feed != stop) {
            ++pos_;
            break;
        }
    }
    // Done once the line is complete, since the carriage return and its line feed can lie in
    // different chunks.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return any;
}

bool TraceLines::next(std::string& line) {
    while (next_raw(line))
        if (!line.empty() && line[0] != '#')
            return true;
    return false;
}

std::vector<std::string_view> split_trace_words(std::string_view line, std::size_t max_words) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (words.size() < max_words) {
        while (i < line.size() && is_blank(line[i]))
            ++i;
        if (i == line.size())
            break;
        const std::size_t start = i;
        while (i < line.size() && !is_blank(line[i]))
            ++i;
        words.push_back(line.substr(start, i - start));
    }
    return words;
}

std::vector<TraceBlock> read_block_list(const std::filesystem::path& path) {
    std::set<TraceBlock> blocks;
    TraceLines lines(path);
    for (std::string line; lines.next(line);) {
        const std::vector<std::string_view> words = split_trace_words(line, 2);
        if (words.size() < 2)
            fail("malformed line in '{}': '{}'", path_to_utf8(path), line);
        // The set both drops repeated blocks and sorts them, by start and then by last.
        blocks.insert({parse_hex_address(words[0]), parse_hex_address(words[1])});
    }
    return {blocks.begin(), blocks.end()};
}

void read_counted_blocks(const std::filesystem::path& path, const std::string& no_counts_message,
                         const std::function<void(const CountedBlock&)>& each) {
    TraceLines lines(path);
    for (std::string line; lines.next(line);) {
        const std::vector<std::string_view> words = split_trace_words(line, 4);
        std::uint32_t unused = 0;
        CountedBlock block;
        // The third word is parsed only to check its form. Counts are tested before addresses, so
        // a line wrong in both fails with no_counts_message.
        if (words.size() < 4 || !parse_unsigned(words[2], unused) || !parse_unsigned(words[3], block.count))
            throw Error(no_counts_message);
        block.start = parse_hex_address(words[0]);
        block.last = parse_hex_address(words[1]);
        each(block);
    }
}

std::vector<std::pair<std::uint64_t, std::uint32_t>>
rank_functions(const std::map<std::uint32_t, std::uint64_t>& instructions) {
    std::vector<std::pair<std::uint64_t, std::uint32_t>> ranking;
    ranking.reserve(instructions.size());
    for (const auto& [start, count] : instructions)
        ranking.emplace_back(count, start);
    // Pairs compare by count first and start second, so one descending sort also settles ties.
    std::sort(ranking.begin(), ranking.end(), std::greater<>());
    return ranking;
}

} // namespace qor
