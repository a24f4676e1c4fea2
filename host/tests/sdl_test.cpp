// SDL's one start-up.
#include "host/sdl.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace {

// The dummy driver lets audio start without a sound device, and SDL reads the variable when audio
// starts, so it is set first.
TEST(SdlStartUp, StartsOnceAndLeavesTheProcessSignalsAlone) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::string error;
    ASSERT_TRUE(host::start_sdl(SDL_INIT_AUDIO, &error)) << error;
    EXPECT_TRUE(host::start_sdl(SDL_INIT_AUDIO, &error)); // already started
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), static_cast<Uint32>(SDL_INIT_AUDIO));
    // Ctrl+C and kill still end the program.
    for (int signal : {SIGINT, SIGTERM}) {
        // With no new action given, sigaction only reads the handler now in place.
        struct sigaction now {};
        ASSERT_EQ(sigaction(signal, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << signal;
    }
}

} // namespace
