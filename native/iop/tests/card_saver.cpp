// A game's save as the card's server sees it, for the tests that kill a run: it overwrites the save
// /SAVE/DATA in many writes, then makes /SAVE/NEW. Each step prints a line; the step named on the
// command line ends the process there with SIGKILL, as a user's kill or a crash would.
//   card_saver <saves folder> <step or "none"> [save]
#include "native/iop/memory_card.h"
#include "native/iop/tests/card_calls.h"

#include <csignal>
#include <cstdio>
#include <string>

namespace {

std::string kill_at;

void step(const std::string& name) {
    std::printf("%s\n", name.c_str());
    std::fflush(stdout);
    if (name == kill_at)
        std::raise(SIGKILL);
}

void recovery_step(const char* name) {
    step(std::string("recovery ") + name);
}

// The contents the save writes: chunk k of 64 bytes, all 'a' + k.
std::string chunk(int k) {
    return std::string(64, static_cast<char>('a' + k));
}

// Opens the card file, writes `chunks` chunks and closes it, each step told with the label.
bool save(qor::testing::CardCaller& card, const char* path, std::uint32_t flags, int chunks,
          const std::string& label) {
    const std::int32_t fd = card.open(path, flags);
    step("opened " + label + std::to_string(fd));
    for (int k = 0; k < chunks; ++k) {
        if (card.write(fd, chunk(k)) != 64)
            return false;
        step("wrote " + label + std::to_string(k));
    }
    card.close(fd);
    step(label.empty() ? "closed" : "closed " + label.substr(0, label.size() - 1));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    kill_at = argv[2];
    qor::testing::set_recovery_step_hook(recovery_step);
    qor::mc_set_root(argv[1]);
    step("started");
    if (argc < 4 || std::string(argv[3]) != "save")
        return 0;
    qor::testing::CardCaller card;
    return save(card, "/SAVE/DATA", 0x600, 8, "") && save(card, "/SAVE/NEW", 0x200, 2, "new ") ? 0 : 1;
}
