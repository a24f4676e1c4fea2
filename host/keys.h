// Keys by their Windows virtual-key code, which stays the stored identity of a key binding.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// The virtual-key code of the key at an SDL scancode's place (letters and digits by their place on a
// US keyboard), or 0 when that key has none.
std::uint16_t virtual_key_from_scancode(int scancode);
// The SDL scancode of the key at a virtual key's place, or 0 (unknown) when there is none.
int scancode_from_virtual_key(std::uint16_t virtual_key);
// The keyboard layout's name of that key, or empty text when the key has no place or no name.
std::string virtual_key_name(std::uint16_t virtual_key);

// The keys held, by virtual-key code, made from SDL's key events by the thread that pumps them and
// read by any thread without calling SDL.
// Takes one SDL event (an SDL_Event*): key down and key up change the held keys, the loss of the
// keyboard focus releases every key; other events are ignored.
void keys_take_event(const void* sdl_event);
bool key_held(std::uint16_t virtual_key);
// Releases every key.
void release_all_keys();

} // namespace host
