// The handlers of qorrecomp's commands; each returns the program's exit code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qor {

struct CodeMap;
struct ElfImage;

int cmd_info(const std::filesystem::path& elf);
int cmd_functions(const std::filesystem::path& elf, const std::filesystem::path& out);
int cmd_disasm(const std::filesystem::path& elf, std::uint32_t address, std::uint32_t count);
int cmd_check_trace(const std::filesystem::path& elf, const std::filesystem::path& trace_dir);
// check-trace after the summary, on a program already discovered.
int check_trace(const ElfImage& elf, const CodeMap& map, const std::filesystem::path& trace_dir);
int cmd_refs(const std::filesystem::path& elf, const std::vector<std::string>& values);
int cmd_hot(const std::filesystem::path& elf, const std::filesystem::path& trace_dir, std::uint32_t how_many);
int cmd_vu1(const std::filesystem::path& elf, const std::filesystem::path& trace_dir, bool list);
int cmd_lift(const std::filesystem::path& elf, const std::filesystem::path& trace_dir, std::uint32_t how_many,
             const std::filesystem::path& out);
// The group a reason of lift's is counted under: reasons that name an instruction or a place group by
// what they say.
std::string lift_reason_group(const std::string& reason);
// With a hot-code list (empty path: none), its functions get the full compile effort.
int cmd_package(const std::filesystem::path& elf, const std::filesystem::path& library,
                const std::filesystem::path& hot_list = {});
int cmd_vu1_lift(const std::filesystem::path& elf, const std::filesystem::path& ir_file);

} // namespace qor
