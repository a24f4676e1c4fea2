// Sound output.
#pragma once

namespace audio {

// Starts sound; false with error_text set when it cannot.
bool init();
const char* error_text();
bool is_ready();
void shutdown();

} // namespace audio
