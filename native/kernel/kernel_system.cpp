// The kernel's system calls besides threads, semaphores and handlers: the heap, the OSD configuration,
// the GS and SIF registers, the cache and the memory size.
#include "native/base/clock.h"
#include "native/base/guest_memory.h"
#include "native/base/log.h"
#include "native/base/switches.h"
#include "native/hw/ee_callbacks.h"
#include "native/kernel/kernel.h"
#include "native/kernel/kernel_call.h"

#include <algorithm>
#include <cstring>

namespace qor {

std::optional<bool> sif_log;

namespace {

// As the size argument of SetupHeap, this asks for a heap that reaches up to the main thread's
// stack.
constexpr std::uint32_t heap_to_main_stack = 0xFFFFFFFF;
constexpr std::uint32_t gs_imr = 0x12001010;
constexpr std::uint32_t sif_register_base = 0x10000000;
constexpr std::uint32_t sif_flag_register = 4;
constexpr std::uint32_t sif_flag_value = 0x60000;
constexpr std::uint32_t sif_log_entries = 32;
constexpr std::uint32_t sif_entry_size = 16;
constexpr std::uint32_t scratchpad_segment = 0x70000000;
// Clears the low four bits and keeps the offset below 16 KiB, so a 16-byte entry starting at the
// highest offset, 0x3FF0, still ends inside the scratchpad.
constexpr std::uint32_t scratchpad_entry_mask = 0x3FF0;

void set_gs_crt(GuestContext& c) {
    log_line("kernel: SetGsCrt(interlace %u, mode %u, field %u)", arg(c, reg_a0), arg(c, reg_a1),
             arg(c, reg_a2));
}

void end_of_heap(GuestContext& c) {
    set_result(c, heap_end);
}

// The second argument is a size, not an end: start 0x00300000 with size 0x00100000 ends at
// 0x00400000. In the stack case the end is the stack address of thread entry 1, or 0 while no such
// entry exists. The result is the new end, set by end_of_heap.
void setup_heap(GuestContext& c) {
    heap_start = arg(c, reg_a0);
    if (arg(c, reg_a1) == heap_to_main_stack)
        heap_end = guest_threads.size() > 1 ? guest_threads[1]->stack : 0;
    else
        heap_end = heap_start + arg(c, reg_a1);
    log_line("kernel: heap %08X-%08X", heap_start, heap_end);
    end_of_heap(c);
}

void set_osd_config(GuestContext& c) {
    // An address outside RAM leaves the configuration unchanged, and the game still gets 0.
    if (in_guest_ram(arg(c, reg_a0), 4))
        osd_config = read_guest_u32(arg(c, reg_a0));
    set_result(c, 0);
}

void get_osd_config(GuestContext& c) {
    write_guest_u32(arg(c, reg_a0), osd_config);
    set_result(c, 0);
}

void answer_zero(GuestContext& c) {
    set_result(c, 0);
}

void answer_minus_one(GuestContext& c) {
    set_result(c, -1);
}

// The GS's own IMR, as the game's 64-bit stores and loads reach it, so both see one mask.
void gs_put_imr(GuestContext& c) {
    hw_write(&c, gs_imr, c.gpr[reg_a0].lo, 8);
    set_result(c, 0);
}

void gs_get_imr(GuestContext& c) {
    // Only the low 32 bits of the register come back, sign-extended into v0 like other results.
    set_result(c, static_cast<std::uint32_t>(hw_read(&c, gs_imr, 8)));
}

// Only stores the two addresses; v0 keeps what the caller had in it.
void set_vsync_flag(GuestContext& c) {
    vsync_flag_address = arg(c, reg_a0);
    vsync_csr_address = arg(c, reg_a1);
}

// The four words of a transfer-list entry, from the scratchpad or RAM; false when it lies outside both.
bool read_sif_entry(std::uint32_t address, std::uint32_t (&words)[4]) {
    // The top four bits alone select the scratchpad, and this is tested before the RAM check so
    // that such an address is not judged as RAM.
    if ((address & 0xF0000000) == scratchpad_segment) {
        std::memcpy(words, scratchpad + (address & scratchpad_entry_mask), sizeof words);
        return true;
    }
    if (!in_guest_ram(address, sif_entry_size))
        return false;
    std::memcpy(words, guest_ram + (address & guest_address_mask), sizeof words);
    return true;
}

// No data moves: the I/O processor's side is served by the runtime's own functions.
void sif_set_dma(GuestContext& c) {
    // The switch is looked up once and kept in the optional, so later transfers cost only a test.
    if (!sif_log)
        sif_log = switch_set(Switch::sif_log);
    if (*sif_log) {
        const std::uint32_t list = arg(c, reg_a0);
        // The count comes from the game, so it is capped at 32 to bound the log. The first
        // unreadable entry ends the listing, but the call still answers 1.
        const std::uint32_t count = std::min(arg(c, reg_a1), sif_log_entries);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t w[4];
            if (!read_sif_entry(list + sif_entry_size * i, w))
                break;
            log_line("sif: vblank %llu dma %08X -> IOP %08X, %u bytes, attr %X",
                     static_cast<unsigned long long>(refresh_count), w[0], w[1], w[2], w[3]);
        }
    }
    set_result(c, 1);
}

void sif_set_reg(GuestContext& c) {
    // The subtraction wraps for small register numbers: 4 becomes 0xF0000004. sif_get_reg
    // subtracts the same base, so a value stored here is found again, and the two must stay alike.
    hw_registers[arg(c, reg_a0) - sif_register_base] = arg(c, reg_a1);
    set_result(c, 0);
}

void sif_get_reg(GuestContext& c) {
    const std::uint32_t reg = arg(c, reg_a0);
    // Register 4 reads as the fixed flag value whatever the game stored in it.
    set_result(c, reg == sif_flag_register ? sif_flag_value : stored_register(reg - sif_register_base));
}

// FlushCache has nothing to do and answers 0 in both forms. SifSetDChain does not even set a
// result, so v0 stays as the caller left it.
constexpr KernelCall calls[] = {
    {2, "SetGsCrt", set_gs_crt},
    {61, "SetupHeap", setup_heap},
    {62, "EndOfHeap", end_of_heap},
    {74, "SetOsdConfigParam", set_osd_config},
    {75, "GetOsdConfigParam", get_osd_config},
    {100, "FlushCache", answer_zero},
    {104, "iFlushCache", answer_zero},
    {112, "GsGetIMR", gs_get_imr},
    {113, "GsPutIMR", gs_put_imr},
    {115, "SetVSyncFlag", set_vsync_flag},
    {118, "SifDmaStat", answer_minus_one},
    {119, "SifSetDma", sif_set_dma},
    {120, "SifSetDChain", [](GuestContext&) {}},
    {121, "SifSetReg", sif_set_reg},
    {122, "SifGetReg", sif_get_reg},
    {124, "Deci2Call", answer_minus_one},
    {127, "GetMemorySize", [](GuestContext& c) { set_result(c, ee_ram_size); }},
};

} // namespace

std::span<const KernelCall> system_calls() {
    return calls;
}

} // namespace qor
