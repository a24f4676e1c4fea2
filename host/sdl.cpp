#include "host/sdl.h"

#include <SDL.h>

#include <mutex>

namespace host {

bool start_sdl(std::uint32_t subsystems, std::string* error) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    const Uint32 missing = subsystems & ~SDL_WasInit(subsystems);
    if (missing == 0)
        return true;
    if (SDL_InitSubSystem(missing) != 0) {
        if (error)
            *error = SDL_GetError();
        return false;
    }
    return true;
}

} // namespace host
