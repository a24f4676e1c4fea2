#include "host/sdl.h"

#include <SDL.h>

#include <mutex>

namespace host {

namespace {

std::mutex lock;
bool signals_to_sdl = false;

} // namespace

void sdl_takes_signals() {
    const std::lock_guard<std::mutex> hold(lock);
    signals_to_sdl = true;
}

bool start_sdl(std::uint32_t subsystems, std::string* error) {
    const std::lock_guard<std::mutex> hold(lock);
    const std::uint32_t missing = subsystems & ~SDL_WasInit(subsystems);
    if (missing == 0)
        return true;
    // SDL would otherwise catch SIGINT and SIGTERM as quit events, and Ctrl+C or a kill would no longer
    // end a program that never looks at them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, signals_to_sdl ? "0" : "1");
    if (SDL_InitSubSystem(missing) != 0) {
        if (error)
            *error = SDL_GetError();
        return false;
    }
    return true;
}

namespace testing {

void stop_sdl(std::uint32_t subsystems) {
    const std::lock_guard<std::mutex> hold(lock);
    SDL_QuitSubSystem(subsystems);
}

} // namespace testing

} // namespace host
