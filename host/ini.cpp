/*
 * Keeps a profile file as a list of lines, answers lookups by scanning them and edits single
 * lines, so text it does not understand passes through unchanged. The constructor fills lines_,
 * and find serves both reading and writing: its Found tells value which line to read and set which
 * line to replace or where to insert. Such an index holds only until the next insertion. Changes
 * stay in memory until commit joins the lines and hands them to write_atomically.
 */
#include "host/ini.h"

#include "host/file.h"

#include <cerrno>
#include <charconv>

namespace host {

namespace {

// Larger profile files are not ours; they are left untouched rather than half read.
constexpr std::uint64_t size_limit = 1 << 20;

// The '\r' counts as blank so that lines of a CRLF file parse like any others. The result is a
// view into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    // Folds ASCII letters only, independent of the locale; bytes of accented letters must match
    // exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

// The name of a "[name]" line, or nothing.
std::optional<std::string_view> section_name(std::string_view line) {
    line = trim(line);
    if (line.empty() || line.front() != '[')
        return std::nullopt;
    // The first ']' ends the name and the rest of the line is ignored: "[ Video ] x" gives
    // "Video".
    std::size_t close = line.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return trim(line.substr(1, close - 1));
}

bool is_comment(std::string_view line) {
    line = trim(line);
    return !line.empty() && (line.front() == ';' || line.front() == '#');
}

// The key of a "key=value" line, or nothing.
std::optional<std::string_view> key_of(std::string_view line) {
    if (is_comment(line))
        return std::nullopt;
    // The first '=' splits the line, so "a=b=c" has the key "a" and the value "b=c".
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    return trim(line.substr(0, eq));
}

int read_whole(const std::filesystem::path& path, std::string& text) {
    int fd = -1;
    if (int e = open_for_read(path, fd))
        return e;
    std::uint64_t size = 0;
    int e = file_size(fd, size);
    // Checked before the resize, so an oversized file costs no memory.
    if (e == 0 && size > size_limit)
        e = EFBIG;
    if (e == 0) {
        text.resize(static_cast<std::size_t>(size));
        std::size_t done = 0;
        while (done < text.size()) {
            IoResult r = read_at(fd, text.data() + done, text.size() - done, done);
            if (r.error) {
                e = r.error;
                break;
            }
            // The file became shorter after its size was taken; what was read so far counts as the
            // whole text, without an error.
            if (r.bytes == 0)
                break;
            done += r.bytes;
        }
        text.resize(done);
    }
    close_file(fd);
    return e;
}

} // namespace

IniFile::IniFile(std::filesystem::path path) : path_(std::move(path)) {
    std::string text;
    int e = read_whole(path_, text);
    // load_error_ stays 0 here, so a later commit can create the file.
    if (e == ENOENT)
        return;
    if (e) {
        load_error_ = e;
        return;
    }
    // Past this point lines_ has at least one line, which the front() below relies on.
    if (text.empty())
        return;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // Text after the last '\n' is a line of its own: "a=1\nb=2" gives two lines and clears
        // final_newline_, so text() gives back the same bytes.
        if (end == std::string::npos) {
            lines_.push_back(text.substr(start));
            final_newline_ = false;
            break;
        }
        lines_.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // New lines follow the file's own line ends.
    crlf_ = !lines_.front().empty() && lines_.front().back() == '\r';
}

// Without a match, found.line is an insertion point. For the lines "[a]", "x=1", "", "[b]" and the
// missing key y of section a, the header sets it to 1, "x=1" moves it to 2, and the blank line
// leaves it there, so y goes right below x. Keys above the first header belong to no section and
// are never found.
IniFile::Found IniFile::find(std::string_view section, std::string_view key) const {
    Found found;
    bool inside = false;   // in a section of that name
    bool in_first = false; // in the first one, where a new key goes
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        std::string_view line = lines_[i];
        // A UTF-8 byte order mark would hide a header on the first line. Only the view skips it;
        // the stored line keeps it and it is written back.
        if (i == 0 && line.starts_with("\xEF\xBB\xBF"))
            line.remove_prefix(3);
        if (auto name = section_name(line)) {
            // A repeated section of the same name is searched for the key as well, but in_first
            // keeps the insertion point in the first one.
            inside = same_name(*name, section);
            in_first = inside && !found.section;
            if (in_first) {
                found.section = true;
                found.line = i + 1;
            }
            continue;
        }
        if (!inside)
            continue;
        if (auto k = key_of(line); k && same_name(*k, key)) {
            found.line = i;
            found.key = true;
            return found;
        }
        // After the section's last non-blank line, so blank lines before the next section stay there.
        if (in_first && !trim(line).empty())
            found.line = i + 1;
    }
    return found;
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const {
    Found f = find(section, key);
    if (!f.key)
        return std::nullopt;
    std::string_view line = lines_[f.line];
    // Nothing after the '=' is treated as a comment or a quote: "k = a=b ; c" gives "a=b ; c".
    return std::string(trim(line.substr(line.find('=') + 1)));
}

std::string IniFile::get_string(std::string_view section, std::string_view key,
                                std::string_view fallback) const {
    std::optional<std::string> v = value(section, key);
    return v ? *v : std::string(fallback);
}

int IniFile::get_int(std::string_view section, std::string_view key, int fallback) const {
    std::optional<std::string> v = value(section, key);
    if (!v)
        return fallback;
    std::string_view digits = *v;
    // from_chars takes a minus sign but no plus sign.
    const bool plus = digits.starts_with('+');
    if (plus)
        digits.remove_prefix(1);
    // Without the second test "+-5" would lose its plus sign and be read as -5.
    if (digits.empty() || (plus && digits.front() == '-'))
        return fallback;
    int n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The end check rejects trailing text such as "12px"; ec reports a number too large for int.
    if (ec != std::errc() || end != digits.data() + digits.size())
        return fallback;
    return n;
}

void IniFile::set(std::string_view section, std::string_view key, std::string_view value) {
    // With no line break, find_first_of gives npos and substr keeps the whole value.
    value = value.substr(0, value.find_first_of("\r\n"));
    Found f = find(section, key);
    if (f.key) {
        std::string& line = lines_[f.line];
        // Keep the key as written and the spacing after '='; only the value changes.
        std::size_t start = line.find('=') + 1;
        while (start < line.size() && (line[start] == ' ' || line[start] == '\t'))
            ++start;
        // Noted before the replace, which cuts everything to the end of the line. Setting "k =
        // 5\r" to 7 gives "k =  7\r".
        bool cr = !line.empty() && line.back() == '\r';
        line.replace(start, std::string::npos, value);
        if (cr)
            line += '\r';
        return;
    }
    const std::string end = crlf_ ? "\r" : "";
    std::string entry = std::string(key) + "=" + std::string(value) + end;
    if (f.section) {
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(f.line), std::move(entry));
        // The entry became the last line, so it gets a line end even if the old last line had
        // none.
        if (f.line == lines_.size() - 1)
            final_newline_ = true;
        return;
    }
    // A new section is set off from the one before by a blank line.
    if (!lines_.empty() && !trim(lines_.back()).empty())
        lines_.push_back(end);
    lines_.push_back("[" + std::string(section) + "]" + end);
    lines_.push_back(std::move(entry));
    final_newline_ = true;
}

void IniFile::set_int(std::string_view section, std::string_view key, int value) {
    set(section, key, std::to_string(value));
}

// With no lines the result is empty, whatever final_newline_ says.
std::string IniFile::text() const {
    std::string out;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        out += lines_[i];
        if (i + 1 < lines_.size() || final_newline_)
            out += '\n';
    }
    return out;
}

int IniFile::commit() const {
    if (load_error_)
        return load_error_;
    std::error_code ec;
    // A relative path is resolved here, against the working directory at the time of the commit.
    std::filesystem::path target = std::filesystem::absolute(path_, ec);
    if (ec)
        return ec.value();
    std::string bytes = text();
    WriteResult r =
        write_atomically(target, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return r.error;
}

} // namespace host
