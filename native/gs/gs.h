// The graphics synthesizer's front doors, as the runtime core calls them.
#pragma once

namespace gs {

using InterruptCallback = void (*)();

// The GS calls it on SIGNAL and FINISH events.
void SetInterruptCallback(InterruptCallback callback);
// Clears the GS local memory.
void Reset();
// Draws frames of the fill test and returns million pixels per second.
double FillTest(int frames, bool bilinear, bool blend);
// Ends the GS threads and the game window.
void Shutdown();

} // namespace gs
