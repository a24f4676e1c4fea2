#include "native/iop/disc_files.h"

namespace qor {

// No read server runs yet, so nothing is counted.
std::uint64_t disc_reads = 0;

} // namespace qor
