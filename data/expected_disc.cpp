/*
 * Stamps the one supported disc's identity onto a caller's file list and sets each optional flag
 * from the path's ending alone, overwriting whatever the caller put there.
 */
#include "data/expected_disc.h"

namespace qor {

ExpectedDisc expected_disc_with_files(std::vector<ExpectedFile> files) {
    ExpectedDisc disc;
    disc.catalogue_number = "SLUS-99001";
    disc.title = "Tarmacrest: Vantrelle 2 (PlayStation 2, NTSC-U, v1.00)";
    disc.boot_file = "SLUS_990.01";
    disc.version = "1.00";
    disc.video_mode = "NTSC";
    disc.check_archive = true;
    for (ExpectedFile& f : files)
        f.optional = f.path.ends_with("VSSVER.SCC");
    disc.files = std::move(files);
    return disc;
}

} // namespace qor
