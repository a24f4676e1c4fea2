// SDL's one start-up for the whole process: the window, the controllers and the sound output start
// from different threads, and SDL must not be initialised by two of them at once.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// Starts the given SDL subsystems (SDL_INIT_* flags) once per process under one lock; subsystems already
// started are not started again. Returns false and sets *error to SDL's error text when one cannot start.
bool start_sdl(std::uint32_t subsystems, std::string* error);

// SIGINT and SIGTERM keep their default action (they end the process) unless a program whose window
// loop closes cleanly asks, before SDL starts, to receive them as SDL's quit event instead.
void sdl_takes_signals();

namespace testing {
// Stops the given SDL subsystems, so the next start_sdl picks its driver again as at process start. No
// window or device of theirs may be left.
void stop_sdl(std::uint32_t subsystems);
} // namespace testing

} // namespace host
