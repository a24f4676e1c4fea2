/*
 * Translates between SDL scancodes and virtual-key codes, and remembers which keys are down. Both
 * directions search the same two tables, runs before fixed_places, so a new key needs a row in
 * just one of them. keys_take_event passes keyboard events through that translation into held,
 * which key_held reads and release_all_keys clears. The flags are atomic, so one thread can feed
 * events while another asks.
 */
#include "host/keys.h"

#include <SDL.h>

#include <atomic>
#include <mutex>

namespace host {

namespace {

struct KeyPlace {
    SDL_Scancode scancode;
    std::uint16_t virtual_key;
};

// Keys by their place on the keyboard. Where two places share a virtual key (Enter and keypad Enter),
// the first row is the one a virtual key maps back to.
constexpr KeyPlace fixed_places[] = {
    {SDL_SCANCODE_RETURN, 0x0D},       {SDL_SCANCODE_ESCAPE, 0x1B},      {SDL_SCANCODE_BACKSPACE, 0x08},
    {SDL_SCANCODE_TAB, 0x09},          {SDL_SCANCODE_SPACE, 0x20},       {SDL_SCANCODE_MINUS, 0xBD},
    {SDL_SCANCODE_EQUALS, 0xBB},       {SDL_SCANCODE_LEFTBRACKET, 0xDB}, {SDL_SCANCODE_RIGHTBRACKET, 0xDD},
    {SDL_SCANCODE_BACKSLASH, 0xDC},    {SDL_SCANCODE_SEMICOLON, 0xBA},   {SDL_SCANCODE_APOSTROPHE, 0xDE},
    {SDL_SCANCODE_GRAVE, 0xC0},        {SDL_SCANCODE_COMMA, 0xBC},       {SDL_SCANCODE_PERIOD, 0xBE},
    {SDL_SCANCODE_SLASH, 0xBF},        {SDL_SCANCODE_CAPSLOCK, 0x14},    {SDL_SCANCODE_PRINTSCREEN, 0x2C},
    {SDL_SCANCODE_SCROLLLOCK, 0x91},   {SDL_SCANCODE_PAUSE, 0x13},       {SDL_SCANCODE_INSERT, 0x2D},
    {SDL_SCANCODE_HOME, 0x24},         {SDL_SCANCODE_PAGEUP, 0x21},      {SDL_SCANCODE_DELETE, 0x2E},
    {SDL_SCANCODE_END, 0x23},          {SDL_SCANCODE_PAGEDOWN, 0x22},    {SDL_SCANCODE_RIGHT, 0x27},
    {SDL_SCANCODE_LEFT, 0x25},         {SDL_SCANCODE_DOWN, 0x28},        {SDL_SCANCODE_UP, 0x26},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x90}, {SDL_SCANCODE_KP_DIVIDE, 0x6F},   {SDL_SCANCODE_KP_MULTIPLY, 0x6A},
    {SDL_SCANCODE_KP_MINUS, 0x6D},     {SDL_SCANCODE_KP_PLUS, 0x6B},     {SDL_SCANCODE_KP_ENTER, 0x0D},
    {SDL_SCANCODE_KP_0, 0x60},         {SDL_SCANCODE_KP_PERIOD, 0x6E},   {SDL_SCANCODE_NONUSBACKSLASH, 0xE2},
    {SDL_SCANCODE_APPLICATION, 0x5D},  {SDL_SCANCODE_LCTRL, 0xA2},       {SDL_SCANCODE_LSHIFT, 0xA0},
    {SDL_SCANCODE_LALT, 0xA4},         {SDL_SCANCODE_LGUI, 0x5B},        {SDL_SCANCODE_RCTRL, 0xA3},
    {SDL_SCANCODE_RSHIFT, 0xA1},       {SDL_SCANCODE_RALT, 0xA5},        {SDL_SCANCODE_RGUI, 0x5C},
};

// Runs of consecutive scancodes with consecutive virtual keys.
struct KeyRun {
    SDL_Scancode first;
    int count;
    std::uint16_t first_key;
};
// Zero needs a row of its own: its scancode comes after that of 9, but its virtual key 0x30 comes
// before 0x31.
constexpr KeyRun runs[] = {
    {SDL_SCANCODE_A, 26, 0x41},   // A..Z
    {SDL_SCANCODE_1, 9, 0x31},    // 1..9 (0 follows them on the keyboard)
    {SDL_SCANCODE_0, 1, 0x30},    //
    {SDL_SCANCODE_F1, 12, 0x70},  // F1..F12
    {SDL_SCANCODE_F13, 12, 0x7C}, // F13..F24
    {SDL_SCANCODE_KP_1, 9, 0x61}, // keypad 1..9
};

} // namespace

// The offset within a run carries over: SDL_SCANCODE_C lies 2 past SDL_SCANCODE_A, so it gives
// 0x41 + 2 = 0x43. A key in neither table gives 0, which callers must treat as no key.
std::uint16_t virtual_key_from_scancode(int scancode) {
    for (const KeyRun& r : runs)
        if (scancode >= r.first && scancode < r.first + r.count)
            return static_cast<std::uint16_t>(r.first_key + (scancode - r.first));
    for (const KeyPlace& p : fixed_places)
        if (p.scancode == scancode)
            return p.virtual_key;
    return 0;
}

// Not a full inverse: keypad Enter maps to 0x0D, which comes back as the main Enter key. In a run,
// 0x72 is 2 past 0x70 and gives F3.
int scancode_from_virtual_key(std::uint16_t virtual_key) {
    for (const KeyRun& r : runs)
        if (virtual_key >= r.first_key && virtual_key < r.first_key + r.count)
            return r.first + (virtual_key - r.first_key);
    for (const KeyPlace& p : fixed_places)
        if (p.virtual_key == virtual_key)
            return p.scancode;
    return SDL_SCANCODE_UNKNOWN;
}

std::string virtual_key_name(std::uint16_t virtual_key) {
    const auto scancode = static_cast<SDL_Scancode>(scancode_from_virtual_key(virtual_key));
    if (scancode == SDL_SCANCODE_UNKNOWN)
        return {};
    // SDL_GetKeyName writes some names into one static buffer.
    static std::mutex lock;
    // Held until the returned string has its own copy of the name, so a second caller cannot
    // overwrite the buffer in between.
    std::lock_guard guard(lock);
    // The layout's key is known once SDL's video has started; before that the key's place names it.
    SDL_Keycode key = SDL_GetKeyFromScancode(scancode);
    const char* name = key != SDLK_UNKNOWN ? SDL_GetKeyName(key) : SDL_GetScancodeName(scancode);
    return name ? name : "";
}

namespace {
// One flag per virtual-key code.
std::atomic<bool> held[256];
} // namespace

// The pointer must refer to a complete SDL_Event; it is cast without a check. Events other than
// key presses, key releases and loss of focus change nothing.
void keys_take_event(const void* sdl_event) {
    const SDL_Event& e = *static_cast<const SDL_Event*>(sdl_event);
    if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
        // Skips keys without a virtual key and keeps the index inside held. Auto-repeat arrives as
        // further SDL_KEYDOWN events, which just set the flag again.
        if (const std::uint16_t vk = virtual_key_from_scancode(e.key.keysym.scancode); vk != 0 && vk < 256)
            held[vk].store(e.type == SDL_KEYDOWN, std::memory_order_relaxed);
    } else if (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        // A key let go while another window has the focus may send no release here, and would
        // otherwise stay held.
        release_all_keys();
    }
}

bool key_held(std::uint16_t virtual_key) {
    // The range test must come first, as it guards the index. Left and right modifiers have
    // separate flags, 0xA0 and 0xA1 for Shift; a code that neither table holds, such as 0x10, is
    // never reported as held.
    return virtual_key < 256 && held[virtual_key].load(std::memory_order_relaxed);
}

void release_all_keys() {
    // Flags are cleared one by one, so a reader on another thread may briefly see some keys
    // released and others still down.
    for (std::atomic<bool>& k : held)
        k.store(false, std::memory_order_relaxed);
}

} // namespace host
