// The game's own facts: the places in its program that the recompiler and the runtime treat apart from
// the rest. Both programs read these rows, so the two sides cannot disagree about an address; names
// are for logs and reports.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qor {

// A place in the game's program, by its guest address.
struct GamePlace {
    std::uint32_t address;
    const char* name;
    const char* what;
};

// The game functions that are never translated: the runtime carries them out itself. The order is
// fixed; the runtime's hook table keeps it.
inline constexpr std::array<GamePlace, 11> hooked_function_places{{
    {0x00285788, "sif_bind_rpc", "binds an RPC client to a server"},
    {0x00285958, "sif_call_rpc", "calls a function of an RPC server"},
    {0x00285B48, "sif_rpc_other", "a further RPC library function, answered without work"},
    {0x00285118, "sceSifInitRpc", "starts the RPC library"},
    {0x0028511C, "sceSifInitRpc+4", "second entry of sceSifInitRpc"},
    {0x00286980, "sceOpen", "opens a file on the disc"},
    {0x00286C08, "close", "closes a file descriptor"},
    {0x00286D88, "lseek", "moves the position of a file"},
    {0x00286FC0, "read", "reads from a file"},
    {0x001F4B20, "display_calibration_page", "handler of the game's display-calibration menu page"},
    {0x002818D0, "vu1_start", "starts a VU1 microprogram from the EE"},
}};

constexpr std::array<std::uint32_t, hooked_function_places.size()> addresses_of_places() {
    std::array<std::uint32_t, hooked_function_places.size()> addresses{};
    for (std::size_t i = 0; i < addresses.size(); ++i)
        addresses[i] = hooked_function_places[i].address;
    return addresses;
}

// The hooked functions' addresses alone, in the same order.
inline constexpr std::array<std::uint32_t, hooked_function_places.size()> hooked_functions =
    addresses_of_places();

// Words of the game that the runtime's hooked functions read or write.
// The RPC library's ready flag, which sceSifInitRpc sets once the I/O processor answers.
inline constexpr GamePlace sif_init_flag{0x00327F7C, "sif_init_flag",
                                         "set to 1 when the RPC library is ready"};
// The Options > Display page's handler: leaving the Graphics Settings page continues there.
inline constexpr GamePlace display_page{0x00170320, "display_page", "handler of the Options > Display page"};
// The global (at gp plus this offset) that holds the record of the menu page on show.
inline constexpr std::int32_t menu_page_from_gp = -0x342C;
// The game's memory-card variables: each word points at a value the game keeps of the card.
inline constexpr std::array<GamePlace, 3> card_variables{{
    {0x0033C0E8, "card_type", "points at the card type the game has seen"},
    {0x0033C0EC, "card_free", "points at the free space the game has seen"},
    {0x0033C0F0, "card_format", "points at the formatted flag the game has seen"},
}};

// An instruction whose halfword immediate the runtime rewrites in guest memory while the game runs;
// translated code loads the immediate from guest memory instead of compiling it in.
struct PatchedImmediate {
    std::uint32_t address;
    std::uint16_t original; // 4:3
    std::uint16_t patched;  // 16:9
    const char* name;
};

// The upper halves of two float constants of the picture's width (160.0 and 352.0 for 4:3).
inline constexpr std::array<PatchedImmediate, 2> widescreen_immediates{{
    {0x0010EDEC, 0x4320, 0x42F0, "width 160.0 -> 120.0"},
    {0x0010EE0C, 0x43B0, 0x4384, "width 352.0 -> 264.0"},
}};

// The number of vertical blanks per game frame: 1 for 60 fps, 2 for 30 fps.
inline constexpr GamePlace frame_interval_place{0x00113E2C, "frame_interval",
                                                "vertical blanks per game frame"};
inline constexpr std::uint32_t frame_interval_immediate = frame_interval_place.address;
inline constexpr std::uint16_t frame_interval_60fps = 1;
inline constexpr std::uint16_t frame_interval_30fps = 2;

inline constexpr bool is_patched_immediate(std::uint32_t address) {
    for (const PatchedImmediate& p : widescreen_immediates)
        if (p.address == address)
            return true;
    return address == frame_interval_immediate;
}

// A word of the game's data: the program's own 4:3 value and the 16:9 value the runtime writes over it.
struct PatchedWord {
    std::uint32_t address;
    std::uint32_t original;
    std::uint32_t patched;
    const char* name;
};

inline constexpr std::array<PatchedWord, 5> widescreen_values{{
    {0x0032F6EC, 0x3F800000, 0x3F400000, "1.0 -> 0.75"},
    {0x0032F850, 0x3F000000, 0x3F2AAAAA, "0.5 -> 0.6666666"},
    {0x0032F6F4, 0x3F4CCCCD, 0x3F19999A, "0.8 -> 0.6"},
    {0x002CFD64, 0x00000000, 0x00000040, "0 -> 0x40"},
    {0x00330188, 0x00000000, 0x44555555, "0 -> 853.3333"},
}};

// Bytes of the program that the game runs at another address, translated as if they lay there.
struct RelocatedRegion {
    std::uint32_t from = 0; // guest address of the bytes in the program
    std::uint32_t size = 0;
    std::uint32_t to = 0; // run address
    const char* name = "";
};

// Both are copied by the game into kernel memory and run there.
inline constexpr RelocatedRegion relocated_regions[] = {
    {0x00328E58, 0x740, 0x80076000, "kernel code at 80076000"},
    {0x00328020, 0x330, 0x80075000, "kernel code at 80075000"},
};

// The one instruction that the recompiler changes in its own copy of the program: a multiply whose
// second source register becomes FPR 1. The file and the runtime's copy keep the original word.
struct InstructionPatch {
    std::uint32_t address = 0;
    std::uint32_t expected = 0;
    std::uint32_t replacement = 0;
    const char* name = "";
};

inline constexpr InstructionPatch game_patch{0x0010E994, 0x460E1702, 0x46011702, "multiply by FPR 1"};

// A waiting loop of the game, and the offsets the end-of-run report reads around it: v1 points at the
// loop's target, a3 at the object it waits on.
inline constexpr GamePlace game_wait_loop{0x00245830, "wait_loop", "a waiting loop of the game"};

// Byte offsets from the loop's registers; an "end" is how far the words read must lie in RAM.
struct WaitLoopOffsets {
    std::uint32_t target; // the target's word, from v1
    std::uint32_t target_end;
    std::uint32_t state_292; // two words of the object, from a3
    std::uint32_t state_376;
    std::uint32_t object_end;
    std::uint32_t words_last; // the object's words listed, from 0 to this one
    std::uint32_t words_end;
    std::uint32_t inner;   // the object's pointer to a further object
    std::uint32_t inner_a; // two words of that object
    std::uint32_t inner_b;
    std::uint32_t inner_end;
};
inline constexpr WaitLoopOffsets wait_loop_offsets{
    .target = 20,
    .target_end = 24,
    .state_292 = 292,
    .state_376 = 376,
    .object_end = 384,
    .words_last = 396,
    .words_end = 512,
    .inner = 380,
    .inner_a = 1160,
    .inner_b = 1168,
    .inner_end = 1200,
};

} // namespace qor
