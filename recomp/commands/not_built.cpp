// Commands whose machinery is not in this build yet: each fails with a clear message.
#include "recomp/commands/commands.h"

#include "common/error.h"

namespace qor {

namespace {
[[noreturn]] void not_available(const char* command) {
    fail("the '{}' command is not available in this build yet", command);
}
} // namespace

int cmd_vu1(const std::filesystem::path&, const std::filesystem::path&, bool) {
    not_available("vu1");
}
int cmd_vu1_lift(const std::filesystem::path&, const std::filesystem::path&) {
    not_available("vu1-lift");
}

} // namespace qor
