// Build tool: turns a table file of data/ into the C++ source of the compiled table.
//   qor_table_gen expected-disc <table.tsv> <out.cpp>
//   qor_table_gen archive-names <table.tsv> <out.cpp>
#include "common/error.h"
#include "common/files.h"
#include "data/disc_tables.h"

#include <fmt/format.h>

#include <cstdio>

namespace {

// The table's paths and names are checked to hold only letters, digits and _ . - / \, so the one
// character that needs escaping is the backslash.
std::string literal(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

std::string expected_disc_source(std::string_view text, std::string_view source) {
    std::string rows;
    for (const qor::ExpectedFile& f : qor::parse_expected_files(text, source))
        rows += fmt::format("    {{{}, {}, {}}},\n", literal(f.path), f.size, literal(f.sha256));
    return fmt::format("// Generated from {} by qor_table_gen; do not edit.\n"
                       "#include \"data/expected_disc.h\"\n\n"
                       "namespace qor {{\n\n"
                       "std::span<const ExpectedRow> built_in_expected_rows() {{\n"
                       "    static constexpr ExpectedRow rows[] = {{\n{}    }};\n"
                       "    return rows;\n}}\n\n}} // namespace qor\n",
                       source, rows);
}

std::string archive_names_source(std::string_view text, std::string_view source) {
    std::vector<qor::ArchiveName> names = qor::parse_archive_names(text, source);
    std::string rows;
    for (const qor::ArchiveName& n : names)
        rows += fmt::format("    {{0x{:08X}u, {}, '{}'}},\n", n.hash, literal(n.name), n.grade);
    return fmt::format("// Generated from {} by qor_table_gen; do not edit.\n"
                       "#include \"data/archive_names.h\"\n\n"
                       "#include <array>\n\n"
                       "namespace qor {{\n\n"
                       "std::span<const ArchiveName> archive_name_rows() {{\n"
                       "    static constexpr std::array<ArchiveName, {}> rows{{{{\n{}    }}}};\n"
                       "    return rows;\n}}\n\n}} // namespace qor\n",
                       source, names.size(), rows);
}

} // namespace

int main(int argc, char** argv) {
    try {
        if (argc != 4)
            qor::fail("usage: qor_table_gen expected-disc|archive-names <table.tsv> <out.cpp>");
        std::string_view kind = argv[1];
        std::vector<std::uint8_t> bytes = qor::read_file(argv[2], 64 << 20);
        std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        std::string out;
        if (kind == "expected-disc")
            out = expected_disc_source(text, argv[2]);
        else if (kind == "archive-names")
            out = archive_names_source(text, argv[2]);
        else
            qor::fail("unknown table kind '{}'", kind);
        qor::write_file(argv[3], out);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 3;
    }
}
