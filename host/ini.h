// Profile files (qornative.ini, launcher.ini): loaded once, changed in memory, written back atomically.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// Sections and keys compare case-insensitively and the first match wins. A write replaces the value
// in place, or appends the key (and its section), and leaves every other line as it was.
class IniFile {
public:
    // A missing file reads as empty; so does one that cannot be read, but then commit refuses to
    // write over it, so its contents are never lost.
    explicit IniFile(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }

    // The value with surrounding spaces and tabs removed; nothing when the key is absent.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    std::string get_string(std::string_view section, std::string_view key,
                           std::string_view fallback = {}) const;
    // An optional sign and decimal digits; anything else, or a number beyond 32 bits, gives fallback.
    int get_int(std::string_view section, std::string_view key, int fallback) const;

    // A value cannot span lines: it ends at its first line break.
    void set(std::string_view section, std::string_view key, std::string_view value);
    void set_int(std::string_view section, std::string_view key, int value);

    // The file as it would be written.
    std::string text() const;
    // Writes the whole file with one atomic replace. Returns 0 or the errno value that stopped it.
    int commit() const;

private:
    struct Found {
        std::size_t line = 0; // the key's line, or where a new key of the section would go
        bool key = false;     // the key exists
        bool section = false; // the section exists
    };
    Found find(std::string_view section, std::string_view key) const;

    std::filesystem::path path_;
    std::vector<std::string> lines_; // without their '\n'; a line of a CRLF file keeps its '\r'
    bool final_newline_ = true;
    bool crlf_ = false; // lines added follow the file's own line ends
    int load_error_ = 0;
};

} // namespace host
