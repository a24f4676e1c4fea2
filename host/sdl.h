// SDL's one start-up for the whole process: audio, video and game controllers start from different
// threads, and SDL must not be initialised by two of them at once.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// Starts the given SDL subsystems (SDL_INIT_* flags) once per process under one lock; subsystems already
// started are not started again. Returns false and sets *error to SDL's error text when one cannot start.
bool start_sdl(std::uint32_t subsystems, std::string* error);

} // namespace host
