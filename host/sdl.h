// SDL's start-up, shared by the window, the controllers and the sound output, which start from
// different threads.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// Starts the given SDL subsystems (SDL_INIT_* flags) once per process under one lock; subsystems already
// started are not started again. Returns false and sets *error to SDL's error text when one cannot start.
bool start_sdl(std::uint32_t subsystems, std::string* error);

} // namespace host
