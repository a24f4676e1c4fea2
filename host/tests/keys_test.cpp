/*
 * Checks the translation between SDL scancodes and Windows virtual-key codes in both directions,
 * the names shown for keys, and the set of held keys built from SDL events. The translation and
 * name tests are plain calls with no state. The event test feeds hand-made events to
 * keys_take_event and reads the outcome through key_held, so each step there builds on the keys
 * left down by the steps before it.
 */
#include "host/keys.h"

#include <gtest/gtest.h>

#include <SDL.h>

namespace {

TEST(Keys, ScancodesMapToVirtualKeysByPlace) {
    const std::pair<int, std::uint16_t> cases[] = {
        {SDL_SCANCODE_A, 0x41},      {SDL_SCANCODE_Z, 0x5A},         {SDL_SCANCODE_Q, 0x51},
        {SDL_SCANCODE_1, 0x31},      {SDL_SCANCODE_9, 0x39},         {SDL_SCANCODE_0, 0x30},
        {SDL_SCANCODE_F1, 0x70},     {SDL_SCANCODE_F12, 0x7B},       {SDL_SCANCODE_F24, 0x87},
        {SDL_SCANCODE_RETURN, 0x0D}, {SDL_SCANCODE_SPACE, 0x20},     {SDL_SCANCODE_BACKSPACE, 0x08},
        {SDL_SCANCODE_LEFT, 0x25},   {SDL_SCANCODE_UP, 0x26},        {SDL_SCANCODE_RIGHT, 0x27},
        {SDL_SCANCODE_DOWN, 0x28},   {SDL_SCANCODE_LSHIFT, 0xA0},    {SDL_SCANCODE_RSHIFT, 0xA1},
        {SDL_SCANCODE_LCTRL, 0xA2},  {SDL_SCANCODE_RCTRL, 0xA3},     {SDL_SCANCODE_KP_0, 0x60},
        {SDL_SCANCODE_KP_9, 0x69},   {SDL_SCANCODE_SEMICOLON, 0xBA}, {SDL_SCANCODE_UNKNOWN, 0},
        {SDL_SCANCODE_MUTE, 0},
    };
    for (auto [scancode, vk] : cases) {
        SCOPED_TRACE(scancode);
        EXPECT_EQ(host::virtual_key_from_scancode(scancode), vk);
        // Zero means a scancode has no virtual key, and several scancodes share it, so it has no
        // way back. Other codes must survive the round trip: 0x41 gives a scancode that gives 0x41
        // again.
        if (vk) {
            EXPECT_EQ(host::virtual_key_from_scancode(host::scancode_from_virtual_key(vk)), vk);
        }
    }
    // Keypad Enter is Enter too; Enter's own place is the one a virtual key names.
    EXPECT_EQ(host::virtual_key_from_scancode(SDL_SCANCODE_KP_ENTER), 0x0D);
    EXPECT_EQ(host::scancode_from_virtual_key(0x0D), SDL_SCANCODE_RETURN);
}

TEST(Keys, NamesComeFromTheKeyboard) {
    EXPECT_EQ(host::virtual_key_name(0x70), "F1");
    EXPECT_EQ(host::virtual_key_name(0x2E), "Delete");
    EXPECT_EQ(host::virtual_key_name(0xFF), "");
    EXPECT_EQ(host::virtual_key_name(0), "");
}

// Key events of the thread that pumps SDL's events make the keys held; losing the focus lets go of all.
TEST(Keys, EventsMakeTheHeldKeysAndFocusLossReleasesThem) {
    // Held keys belong to the library, not to this test, so a key left down earlier would upset
    // the checks below.
    host::release_all_keys();
    const auto key = [](Uint32 type, SDL_Scancode scancode) {
        SDL_Event e{};
        e.type = type;
        e.key.keysym.scancode = scancode;
        host::keys_take_event(&e);
    };
    key(SDL_KEYDOWN, SDL_SCANCODE_LEFT);
    key(SDL_KEYDOWN, SDL_SCANCODE_X);
    key(SDL_KEYDOWN, SDL_SCANCODE_MUTE); // no virtual key
    EXPECT_TRUE(host::key_held(0x25));
    EXPECT_TRUE(host::key_held(0x58));
    EXPECT_FALSE(host::key_held(0x27));
    key(SDL_KEYUP, SDL_SCANCODE_LEFT);
    EXPECT_FALSE(host::key_held(0x25));
    EXPECT_TRUE(host::key_held(0x58));
    // 0xFFFF lies outside the one-byte range of virtual keys and must simply read as not held.
    EXPECT_FALSE(host::key_held(0xFFFF));

    // X is still down here. Gaining the focus must leave it so, which shows that the loss below,
    // and not just any window event, releases it.
    SDL_Event other{};
    other.type = SDL_WINDOWEVENT;
    other.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
    host::keys_take_event(&other);
    EXPECT_TRUE(host::key_held(0x58));
    other.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    host::keys_take_event(&other);
    EXPECT_FALSE(host::key_held(0x58));
}

} // namespace
