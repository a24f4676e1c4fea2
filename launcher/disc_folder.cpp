#include "launcher/disc_folder.h"

#include "host/folder.h"
#include "host/process.h"
#include "launcher/state.h"

#include <cstdlib>

namespace qor {

namespace fs = std::filesystem;

fs::path first_existing_path(const std::vector<fs::path>& paths) {
    for (const fs::path& p : paths)
        if (host::path_kind(p) != host::PathKind::none)
            return p;
    return {};
}

InstallPaths find_install_paths() {
    return find_install_paths(host::executable_path().parent_path());
}

InstallPaths find_install_paths(const fs::path& launcher_folder) {
    InstallPaths paths;
    paths.root = launcher_folder;
    if (const char* dir = std::getenv("QOR_LAUNCHER_DIR"))
        paths.root = dir;
    const fs::path runtime = "Vantrelle2Native";
    const fs::path recompiler = "qorrecomp";
    paths.runtime_exe = first_existing_path({paths.root / runtime, launcher_folder / runtime,
                                             launcher_folder.parent_path() / "native" / runtime});
    if (paths.runtime_exe.empty())
        paths.runtime_exe = paths.root / runtime;
    paths.recompiler_exe = first_existing_path(
        {paths.root / recompiler, launcher_folder / recompiler,
         launcher_folder.parent_path() / "recomp" / recompiler,
         paths.root.parent_path() / ".cache" / "build" / "release" / "recomp" / recompiler});
    paths.code_library = paths.runtime_exe.parent_path() / "qorcode.so";
    paths.default_disc_folder = paths.root / "disc";
    return paths;
}

FolderCheck check_disc_folder(const fs::path&) {
    return {1, "checking the disc folder is not available in this build yet"};
}

std::vector<DiscDrive> scan_disc_drives() {
    return {};
}

void recheck_disc_folder() {
    LauncherState& s = launcher_state();
    const FolderCheck check = check_disc_folder(s.ini.folder);
    s.folder_check_code = check.code;
    s.folder_check_message = check.message;
}

} // namespace qor
