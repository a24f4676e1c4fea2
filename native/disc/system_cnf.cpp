/*
 * Takes SYSTEM.CNF text apart: parse_system_cnf finds a value, boot_file_name cuts the file name
 * out of a BOOT2 value, and disc_id_of_boot_file turns that name into a catalogue number.
 */
#include "native/disc/system_cnf.h"

namespace qor {

namespace {

constexpr std::string_view blanks = " \t\r\n";

std::string_view trim(std::string_view s) {
    std::size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

} // namespace

std::string parse_system_cnf(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        // On a last line without a newline end is npos and substr takes the rest; a '\r' stays on
        // the line until trim.
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::size_t eq = line.find('=');
        // Only the key from the text is upper-cased. Splitting at the first '=' leaves later ones
        // in the value.
        if (eq != std::string_view::npos && upper(trim(line.substr(0, eq))) == key)
            return std::string(trim(line.substr(eq + 1)));
    }
    return {};
}

std::string boot_file_name(std::string_view value) {
    std::size_t sep = value.find_last_of("\\/:");
    std::string_view name = sep == std::string_view::npos ? value : value.substr(sep + 1);
    name = name.substr(0, name.find(';'));
    return upper(trim(name));
}

std::string disc_id_of_boot_file(std::string_view name) {
    // SLUS_990.01 has 11 characters, with '_' at 4 and '.' at 8.
    if (name.size() != 11 || name[4] != '_' || name[8] != '.')
        return std::string(name);
    return std::string(name.substr(0, 4)) + "-" + std::string(name.substr(5, 3)) +
           std::string(name.substr(9, 2));
}

} // namespace qor
