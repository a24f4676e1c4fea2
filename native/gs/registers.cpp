/*
 * Takes GS register writes and reads and keeps the state in one shared struct. The write functions
 * first offer a call to the front doors. They finish the event registers (CSR, IMR, SIGNAL,
 * FINISH, LABEL) at once on the calling thread and push other writes to the queue when one runs.
 * ApplyRegister and ApplyPrivileged carry those out, on the caller when there is no queue.
 * ApplyRegister finds an operation and a target by register number in a table. Event state has to
 * stay in front of the queue, since ReadPrivileged reads it without draining.
 */
#include "native/gs/registers.h"

#include "native/gs/async_queue.h"
#include "native/gs/clut.h"
#include "native/gs/gs.h"
#include "native/gs/memory.h"
#include "native/gs/primitives.h"
#include "native/gs/stats.h"
#include "native/gs/transfers.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace gs {

Registers registers;
bool pixel_state_stale = true;
FrontDoors* front_doors = nullptr;

namespace {

InterruptCallback interrupt_callback = nullptr;

// What a general-register write does.
enum class Op : std::uint8_t {
    // Must stay the first enumerator: the table's operations start zeroed, which is what makes a
    // number without a row ignored.
    ignore,
    store, // the value into the row's register
    prim,
    kick_xyzf2,
    kick_xyz2,
    kick_xyzf3,
    kick_xyz3,
    tex0, // store, then the CLD step
    tex2, // merge into TEX0, then the CLD step
    trxdir,
    hwreg,
};

struct RegisterRow {
    std::uint32_t number;
    Op op;
    std::uint64_t* target;
};

// The tables below keep pointers into this object, so a reset has to assign into it and not
// replace it.
Ctx& c1 = registers.ctx[0];
Ctx& c2 = registers.ctx[1];
Registers& r = registers;

const RegisterRow register_rows[] = {
    {0x00, Op::prim, &r.prim},      {0x01, Op::store, &r.rgbaq},     {0x02, Op::store, &r.st},
    {0x03, Op::store, &r.uv},       {0x04, Op::kick_xyzf2, nullptr}, {0x05, Op::kick_xyz2, nullptr},
    {0x06, Op::tex0, &c1.tex0},     {0x07, Op::tex0, &c2.tex0},      {0x08, Op::store, &c1.clamp},
    {0x09, Op::store, &c2.clamp},   {0x0C, Op::kick_xyzf3, nullptr}, {0x0D, Op::kick_xyz3, nullptr},
    {0x14, Op::store, &c1.tex1},    {0x15, Op::store, &c2.tex1},     {0x16, Op::tex2, &c1.tex0},
    {0x17, Op::tex2, &c2.tex0},     {0x18, Op::store, &c1.xyoffset}, {0x19, Op::store, &c2.xyoffset},
    {0x1C, Op::store, &r.texclut},  {0x3B, Op::store, &r.texa},      {0x3D, Op::store, &r.fogcol},
    {0x40, Op::store, &c1.scissor}, {0x41, Op::store, &c2.scissor},  {0x42, Op::store, &c1.alpha},
    {0x43, Op::store, &c2.alpha},   {0x46, Op::store, &r.colclamp},  {0x47, Op::store, &c1.test},
    {0x48, Op::store, &c2.test},    {0x49, Op::store, &r.pabe},      {0x4A, Op::store, &r.fba[0]},
    {0x4B, Op::store, &r.fba[1]},   {0x4C, Op::store, &c1.frame},    {0x4D, Op::store, &c2.frame},
    {0x4E, Op::store, &c1.zbuf},    {0x4F, Op::store, &c2.zbuf},     {0x50, Op::store, &r.bitbltbuf},
    {0x51, Op::store, &r.trxpos},   {0x52, Op::store, &r.trxreg},    {0x53, Op::trxdir, &r.trxdir},
    {0x54, Op::hwreg, nullptr},
};

// Registers 0x00-0x54; every number not in the rows is ignored.
constexpr std::uint32_t table_size = 0x55;
struct RegisterTable {
    std::array<Op, table_size> ops{};
    std::array<std::uint64_t*, table_size> targets{};
};
const RegisterTable register_table = [] {
    RegisterTable t;
    for (const RegisterRow& row : register_rows) {
        t.ops[row.number] = row.op;
        t.targets[row.number] = row.target;
    }
    return t;
}();

// The writes below 0x60 that cannot change how pixels are drawn: vertex values and kicks, FOG and
// the transfer registers.
constexpr auto marks_stale = [] {
    // Starts from true, so a number missing from the list costs at most a needless rebuild, while
    // one listed wrongly would leave drawing with old state.
    std::array<bool, 0x60> stale{};
    stale.fill(true);
    for (std::uint32_t n :
         {0x01u, 0x02u, 0x03u, 0x04u, 0x05u, 0x0Au, 0x0Cu, 0x0Du, 0x50u, 0x51u, 0x52u, 0x53u, 0x54u})
        stale[n] = false;
    return stale;
}();

// TEX2 replaces PSM and the CLUT fields below the top bit of CSA; CLD stays TEX0's.
constexpr std::uint64_t tex2_kept_bits = 0xF000001FFC0FFFFFull;

// CLD, bits 61-63, decides: 0, 6 and 7 load nothing, 1 loads, 2 and 3 load and remember the CBP, 4
// and 5 load only if the CBP differs from the remembered one. With cbp0 at 0x100, CLD 4 with CBP
// 0x100 skips the load, while CBP 0x140 loads and becomes the new cbp0.
void cld_step(std::uint64_t tex0) {
    const std::uint32_t cbp = std::uint32_t(tex0 >> 37) & 0x3FFF;
    switch (tex0 >> 61) {
    case 1:
        LoadClut(tex0);
        break;
    case 2:
        registers.cbp0 = cbp;
        LoadClut(tex0);
        break;
    case 3:
        registers.cbp1 = cbp;
        LoadClut(tex0);
        break;
    case 4:
        // Only the address is compared, so new palette data at the same CBP is not picked up here.
        if (cbp != registers.cbp0) {
            registers.cbp0 = cbp;
            LoadClut(tex0);
        }
        break;
    case 5:
        if (cbp != registers.cbp1) {
            registers.cbp1 = cbp;
            LoadClut(tex0);
        }
        break;
    default:
        break;
    }
}

struct Event {
    char kind;
    std::uint64_t value, frame, repeats;
};
constexpr std::size_t history_size = 48;
std::array<Event, history_size> history;
// Counts the entries ever made, not the slots in use: entry 50, counted from 0, overwrites slot 2.
std::uint64_t history_count = 0;

void record(char kind, std::uint64_t value) {
    if (history_count) {
        Event& newest = history[(history_count - 1) % history_size];
        // A run of equal events shares one entry, so reading an unchanged CSR 1000 times in a row
        // gives one entry with 1000 repeats and does not push older events out. The entry keeps
        // the frame of the first.
        if (newest.kind == kind && newest.value == value) {
            ++newest.repeats;
            return;
        }
    }
    // The frame count is the GS thread's; the history is the game thread's.
    const std::uint64_t frame = std::atomic_ref(live_stats.frames_shown).load(std::memory_order_relaxed);
    history[history_count % history_size] = {kind, value, frame, 1};
    ++history_count;
}

void raise_interrupt() {
    if (interrupt_callback)
        interrupt_callback();
}

// A 4- or 8-byte write into a 64-bit register: 8 bytes replace it, 4 bytes its half that address bit 2
// names.
void write_sized(std::uint64_t& reg, std::uint32_t address, std::uint64_t value, std::uint32_t size) {
    // A size other than 8 is handled as 4. With the register at 0x1111111122222222, a 4-byte write
    // of 9 gives 0x0000000922222222 when address bit 2 is set and 0x1111111100000009 when it is
    // clear.
    if (size == 8)
        reg = value;
    else if (address & 4)
        reg = (value << 32) | (reg & 0xFFFFFFFF);
    else
        reg = (reg & ~0xFFFFFFFFull) | (value & 0xFFFFFFFF);
}

// The display registers by their offset from 0x12000000; the others of the range are not kept.
struct DisplayRow {
    std::uint32_t offset;
    std::uint64_t* reg;
};
const DisplayRow display_rows[] = {
    {0x00, &r.pmode},    {0x20, &r.smode2},  {0x70, &r.dispfb1},
    {0x80, &r.display1}, {0x90, &r.dispfb2}, {0xA0, &r.display2},
};

} // namespace

void SetInterruptCallback(InterruptCallback callback) {
    interrupt_callback = callback;
}

void WriteRegister(std::uint32_t number, std::uint64_t value) {
    if (front_doors) [[unlikely]]
        return front_doors->WriteRegister(number, value);
    switch (number) {
    case 0x60: { // SIGNAL: the upper half masks the SIGID bits written
        const std::uint64_t mask = value >> 32;
        // The mask has no bits above 31, so the LABEL half is untouched. The value
        // 0x0000000F00000007 changes the lowest four bits alone, to 7.
        registers.siglblid = (registers.siglblid & ~mask) | (value & mask);
        registers.csr_events |= event_signal;
        // The event bit is set before the mask is looked at, so a masked SIGNAL can still be seen
        // by reading CSR.
        if (!(registers.imr & imr_sigmsk))
            raise_interrupt();
        return;
    }
    case 0x61: // FINISH
        registers.csr_events |= event_finish;
        record('F', registers.imr);
        if (!(registers.imr & imr_finishmsk))
            raise_interrupt();
        return;
    case 0x62: // LABEL
        registers.siglblid = (registers.siglblid & 0xFFFFFFFF) | (value << 32);
        return;
    default:
        if (AsyncQueue* q = RunningQueue())
            q->push(command_register, number, value, 0);
        else
            ApplyRegister(number, value);
    }
}

void WriteStq(std::uint32_t s_bits, std::uint32_t t_bits, std::uint32_t q_bits) {
    if (front_doors) [[unlikely]]
        return front_doors->WriteStq(s_bits, t_bits, q_bits);
    if (AsyncQueue* q = RunningQueue())
        return q->push(command_stq, s_bits, std::uint64_t(q_bits) << 32 | t_bits, 0);
    registers.q = std::bit_cast<float>(q_bits);
    registers.st = (std::uint64_t(t_bits) << 32) | s_bits;
}

void ApplyRegister(std::uint32_t number, std::uint64_t value) {
    ensure_memory();
    // marks_stale reaches 0x5F and the operation table 0x54, so this test has its own bound and
    // comes before the table's.
    if (number < marks_stale.size() && marks_stale[number])
        pixel_state_stale = true;
    if (number >= table_size)
        return;
    std::uint64_t* target = register_table.targets[number];
    switch (register_table.ops[number]) {
    case Op::ignore:
        return;
    case Op::store:
        *target = value;
        return;
    case Op::prim:
        *target = value & 0x7FF;
        // Drops the vertices collected so far: two corners of an unfinished triangle do not join
        // the next primitive.
        registers.vertex_count = 0;
        return;
    case Op::kick_xyzf2:
        // The first argument tells the layouts with fog from plain XYZ, the last the drawing kicks
        // from those that add a vertex without drawing.
        VertexKick(true, value, true);
        return;
    case Op::kick_xyz2:
        VertexKick(false, value, true);
        return;
    case Op::kick_xyzf3:
        VertexKick(true, value, false);
        return;
    case Op::kick_xyz3:
        VertexKick(false, value, false);
        return;
    case Op::tex0:
        *target = value;
        cld_step(value);
        return;
    // In the merge a mask bit of 1 brings the old bit back and a 0 leaves the new one: old 1100,
    // new 1010 and mask 0011 give 1000 in binary.
    case Op::tex2:
        *target = value ^ ((value ^ *target) & tex2_kept_bits);
        cld_step(*target);
        return;
    case Op::trxdir:
        *target = value;
        // Starts the transfer at once, so BITBLTBUF, TRXPOS and TRXREG have to be written before
        // TRXDIR.
        StartTransfer(std::uint32_t(value & 3));
        return;
    case Op::hwreg: {
        std::uint8_t bytes[8];
        std::memcpy(bytes, &value, 8);
        ApplyImageData(bytes, 8);
        return;
    }
    }
}

std::uint64_t ReadPrivileged(std::uint32_t address, std::uint32_t field) {
    if (front_doors) [[unlikely]]
        return front_doors->ReadPrivileged(address, field);
    // The index counts 8-byte steps: 512 is offset 0x1000, 514 is 0x1010 and 528 is 0x1080. Other
    // addresses read 0, the display registers included.
    switch ((address >> 3) & 0x3FF) {
    case 512: // CSR: FIFO empty, revision 0x1B, the field being shown
        record('R', registers.csr_events);
        // The mask leaves just bit 13 of the shifted field, so its parity counts: with no events,
        // field 0 reads 0x1B4000 and field 1 reads 0x1B6000.
        return 0x1B4000 | ((std::uint64_t(field) << 13) & 0x3FFF) | registers.csr_events;
    case 514:
        return registers.imr;
    case 528:
        return registers.siglblid;
    default:
        return 0;
    }
}

void WritePrivileged(std::uint32_t address, std::uint64_t value, std::uint32_t size) {
    if (front_doors) [[unlikely]]
        return front_doors->WritePrivileged(address, value, size);
    switch (address & 0x1FF8) {
    case 0x1000: // CSR: writing 1 clears an event; the upper half has none
        if (!(address & 4))
            registers.csr_events &= ~(value & 0x1F);
        record('W', value);
        return;
    case 0x1010:
        write_sized(registers.imr, address, value, size);
        record('M', registers.imr);
        return;
    case 0x1080:
        write_sized(registers.siglblid, address, value, size);
        return;
    default:
        if (AsyncQueue* q = RunningQueue())
            q->push(command_privileged, address, value, size);
        else
            ApplyPrivileged(address, value, size);
    }
}

void ApplyPrivileged(std::uint32_t address, std::uint64_t value, std::uint32_t size) {
    // 20 is offset 0xA0 in 8-byte steps, the highest row of display_rows.
    if (((address >> 3) & 0x3FF) > 20)
        return;
    for (const DisplayRow& row : display_rows) {
        if (row.offset != (address & 0x1FF8))
            continue;
        const std::uint64_t old = *row.reg;
        write_sized(*row.reg, address, value, size);
        if (row.reg == &registers.dispfb1 && *row.reg != old)
            ++live_stats.dispfb1_changes;
        return;
    }
}

void SignalVsync() {
    registers.csr_events |= event_vsint;
}

std::string EventLogText() {
    std::string text;
    const std::uint64_t n = std::min<std::uint64_t>(history_count, history_size);
    // Oldest first: after 50 entries, i runs from 2 to 49, over slots 2 to 47 and then 0 and 1.
    for (std::uint64_t i = history_count - n; i < history_count; ++i) {
        const Event& e = history[i % history_size];
        char line[96];
        std::snprintf(line, sizeof line, "  frame %" PRIu64 " %c %" PRIX64 " x%" PRIu64 "\n", e.frame, e.kind,
                      e.value, e.repeats);
        text += line;
    }
    return text;
}

namespace testing {

void reset_registers() {
    // Assigned in place, so the pointers in register_table and display_rows stay valid. The front
    // doors are left as they are.
    registers = Registers{};
    pixel_state_stale = true;
    interrupt_callback = nullptr;
    history = {};
    history_count = 0;
}

} // namespace testing

} // namespace gs
