// The register file through the front doors: general registers, SIGNAL/FINISH/LABEL, the privileged
// registers, the event history and the CLUT loads that TEX0 and TEX2 ask for.
#include "native/gs/registers.h"

#include "native/gs/clut.h"
#include "native/gs/gs.h"
#include "native/gs/stats.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

// Both ends of a test reset the GS, so no register, event or history entry leaks into the next
// one. Tests that walk a table also call SetUp themselves before each row, which makes it a plain
// "start again" step as well as a gtest hook.
class GsRegisters : public ::testing::Test {
protected:
    void SetUp() override {
        gs::testing::reset_gs();
        callbacks = 0;
        gs::SetInterruptCallback([] { ++callbacks; });
    }
    void TearDown() override { gs::testing::reset_gs(); }
    // Static so that the captureless lambda given to SetInterruptCallback can reach it. It
    // therefore outlives a test object, and SetUp has to put it back to 0.
    static inline int callbacks = 0;
};

// These are the addresses of the low halves. A 32-bit access to the upper half of a register uses
// the address plus 4.
constexpr std::uint32_t csr = 0x12001000, imr = 0x12001010, siglblid = 0x12001080;
constexpr std::uint32_t dispfb1 = 0x12000070;

// One front-door call.
struct Call {
    // Chooses which front door the loop at the end of the table test calls, and with it how the
    // other fields are read: a read ignores value, and a general register write ignores
    // size_or_field.
    enum { reg, write, read } door;
    std::uint32_t address; // register number or EE address
    std::uint64_t value = 0;
    // The access size in bytes for a write, the field number for a read.
    std::uint32_t size_or_field = 8;
};
Call reg(std::uint32_t number, std::uint64_t value) {
    return {Call::reg, number, value};
}
Call write(std::uint32_t address, std::uint64_t value, std::uint32_t size = 8) {
    return {Call::write, address, value, size};
}
// Passes field 0 explicitly, because the struct's own default of 8 is meant as a write size.
Call read(std::uint32_t address, std::uint32_t field = 0) {
    return {Call::read, address, 0, field};
}

// A value looked up only after the calls of a case have run. It is a function rather than a number
// because the table is built before any call is made.
struct Probe {
    const char* what;
    std::function<std::uint64_t()> value;
    std::uint64_t expected;
};

struct Case {
    const char* rule;
    std::vector<Call> calls;
    // Compared with the whole of csr_events, so an event that is raised but not listed fails the
    // case too.
    std::uint64_t events;              // CSR event bits afterwards
    int callbacks;                     // interrupt callbacks
    // Left empty when the case doesn't check a read. When it is set, a case that makes no read
    // fails, because an empty result differs from any value.
    std::optional<std::uint64_t> read; // what the last read gave
    std::string history;               // the event history text
    std::vector<Probe> probes = {};
};

std::uint64_t tex0_1() {
    return gs::registers.ctx[0].tex0;
}

// A history line gives the frame, a letter for the kind of entry, a hex value and a repeat count.
// For F the value is the IMR, not the data written: FINISH with 0 and then 5 merges into "F 0 x2",
// and with the IMR at 0x200 it reads "F 200". M shows the IMR after the halves are merged, W the
// value as passed, and R only the event bits, so a read that returns 0x1B4003 is logged as "R 3".
// SIGNAL, LABEL and SIGLBLID writes leave no line.
TEST_F(GsRegisters, FrontDoorsFollowTheRegisterMap) {
    // Bits 61 to 63 are clear, so writing this value loads no CLUT. Bits 37 to 50 are clear too,
    // which lets the TEX2 case build its expected value by simply OR-ing the new CBP in.
    const std::uint64_t tex0 = 0x0000000123456789ull; // CLD 0
    // SIGNAL carries its mask in the upper word and its data in the lower: mask 0xFF00 with data
    // 0x1234 turns SIGID 0xAAAAAAAA into 0xAAAA12AA. A 32-bit write uses only the low word of its
    // value, so 0xFFFFFFFF00000300 written to the IMR's upper half leaves 0x300 there. In a CSR
    // read, field 1 adds 0x2000 to the 0x1B4000 that is present either way. The DISPFB1 change
    // count moves only when the stored value differs: two half updates count 2, the same value
    // three times counts 1.
    const Case cases[] = {
        {"FINISH with FINISHMSK set raises the event and records it, no interrupt",
         {write(imr, 0x200), reg(0x61, 0)},
         gs::event_finish,
         0,
         {},
         "  frame 0 M 200 x1\n  frame 0 F 200 x1\n"},
        {"FINISH with IMR clear interrupts", {reg(0x61, 0)}, gs::event_finish, 1, {}, "  frame 0 F 0 x1\n"},
        {"two identical FINISH writes make one entry twice",
         {reg(0x61, 0), reg(0x61, 5)},
         gs::event_finish,
         2,
         {},
         "  frame 0 F 0 x2\n"},
        {"a 64-bit CSR write of 1 clears FINISH",
         {reg(0x61, 0), write(csr, 2)},
         0,
         1,
         {},
         "  frame 0 F 0 x1\n  frame 0 W 2 x1\n"},
        {"a 32-bit write to CSR's upper half clears nothing but is recorded",
         {reg(0x61, 0), write(csr + 4, 2, 4)},
         gs::event_finish,
         1,
         {},
         "  frame 0 F 0 x1\n  frame 0 W 2 x1\n"},
        {"a CSR read with field 1 and no events", {read(csr, 1)}, 0, 0, 0x1B6000, "  frame 0 R 0 x1\n"},
        {"a CSR read shows the events and field 0",
         {reg(0x61, 0), reg(0x60, 0), read(csr, 0)},
         gs::event_finish | gs::event_signal,
         2,
         0x1B4003,
         "  frame 0 F 0 x1\n  frame 0 R 3 x1\n"},
        {"SIGNAL writes the SIGID bits its mask selects and keeps LBLID",
         {write(siglblid, 0x77777777AAAAAAAAull), reg(0x60, 0x0000FF0000001234ull), read(siglblid)},
         gs::event_signal,
         1,
         0x77777777AAAA12AAull,
         ""},
        {"SIGNAL with SIGMSK set raises no interrupt",
         {write(imr, 0x100), reg(0x60, 0)},
         gs::event_signal,
         0,
         {},
         "  frame 0 M 100 x1\n"},
        {"LABEL writes LBLID without a mask and keeps SIGID",
         {write(siglblid, 0x11111111AAAAAAAAull), reg(0x62, 0xFFFF000012345678ull), read(siglblid)},
         0,
         0,
         0x12345678AAAAAAAAull,
         ""},
        {"32-bit IMR writes replace one half",
         {write(imr, 0x1111111122222222ull), write(imr + 4, 0xFFFFFFFF00000300ull, 4), write(imr, 0x44, 4),
          read(imr)},
         0,
         0,
         0x0000030000000044ull,
         "  frame 0 M 1111111122222222 x1\n  frame 0 M 30022222222 x1\n  frame 0 M 30000000044 x1\n"},
        {"32-bit SIGLBLID writes replace one half, unrecorded",
         {write(siglblid + 4, 0x5, 4), write(siglblid, 0x6, 4), read(siglblid)},
         0,
         0,
         0x0000000500000006ull,
         ""},
        {"unknown privileged registers read 0", {read(0x12001040), read(0x12000070)}, 0, 0, 0, ""},
        {"a 32-bit write to DISPFB1's upper half replaces only those bits",
         {write(dispfb1, 0x1111111122222222ull), write(dispfb1 + 4, 0x33333333, 4)},
         0,
         0,
         {},
         "",
         {{"DISPFB1", [] { return gs::registers.dispfb1; }, 0x3333333322222222ull},
          {"DISPFB1 changes", [] { return gs::GetStats()->dispfb1_changes; }, 2}}},
        {"writing DISPFB1's own value is no change",
         {write(dispfb1, 5), write(dispfb1, 5), write(dispfb1, 5, 4)},
         0,
         0,
         {},
         "",
         {{"DISPFB1 changes", [] { return gs::GetStats()->dispfb1_changes; }, 1}}},
        {"display registers sit at their offsets, nothing from 0xA8 up",
         {write(0x12000000, 1), write(0x12000020, 2), write(0x12000080, 3), write(0x12000090, 4),
          write(0x120000A0, 5), write(0x120000A8, 6), write(0x12000010, 7)},
         0,
         0,
         {},
         "",
         {{"PMODE", [] { return gs::registers.pmode; }, 1},
          {"SMODE2", [] { return gs::registers.smode2; }, 2},
          {"DISPLAY1", [] { return gs::registers.display1; }, 3},
          {"DISPFB2", [] { return gs::registers.dispfb2; }, 4},
          {"DISPLAY2", [] { return gs::registers.display2; }, 5}}},
        {"TEX2 takes PSM and the CLUT fields but not CLD: no CLUT load",
         {reg(0x06, tex0), reg(0x16, (1ull << 61) | (0x13ull << 20) | (0x3FFFull << 37) | 0xFFFFF)},
         0,
         0,
         {},
         "",
         {{"TEX0_1", tex0_1, (tex0 & ~(0x3Full << 20)) | (0x13ull << 20) | (0x3FFFull << 37)},
          {"CLUT loads", gs::testing::clut_load_count, 0}}},
        {"PRIM keeps 11 bits and empties the vertex queue",
         {reg(0x00, 0xFFFF)},
         0,
         0,
         {},
         "",
         {{"PRIM", [] { return gs::registers.prim; }, 0x7FF},
          {"vertices", [] { return std::uint64_t(gs::registers.vertex_count); }, 0}}},
        {"general registers land in their context",
         {reg(0x4C, 1), reg(0x4D, 2), reg(0x4E, 3), reg(0x4F, 4), reg(0x42, 5), reg(0x3B, 6), reg(0x46, 0)},
         0,
         0,
         {},
         "",
         {{"FRAME_1", [] { return gs::registers.ctx[0].frame; }, 1},
          {"FRAME_2", [] { return gs::registers.ctx[1].frame; }, 2},
          {"ZBUF_1", [] { return gs::registers.ctx[0].zbuf; }, 3},
          {"ZBUF_2", [] { return gs::registers.ctx[1].zbuf; }, 4},
          {"ALPHA_1", [] { return gs::registers.ctx[0].alpha; }, 5},
          {"TEXA", [] { return gs::registers.texa; }, 6},
          {"COLCLAMP", [] { return gs::registers.colclamp; }, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // All rows run inside one gtest test, so the fixture's own SetUp covers only the first.
        // Without this call, events, history and the callback count would add up from row to row.
        SetUp();
        // Keeps just the latest read, so the row with two unknown registers checks the value of
        // the second one.
        std::optional<std::uint64_t> last_read;
        for (const Call& call : c.calls) {
            if (call.door == Call::reg)
                gs::WriteRegister(call.address, call.value);
            else if (call.door == Call::write)
                gs::WritePrivileged(call.address, call.value, call.size_or_field);
            else
                last_read = gs::ReadPrivileged(call.address, call.size_or_field);
        }
        EXPECT_EQ(gs::registers.csr_events, c.events);
        EXPECT_EQ(callbacks, c.callbacks);
        // Both sides are optionals here, so a missing read shows up as a mismatch instead of being
        // dereferenced.
        if (c.read) {
            EXPECT_EQ(last_read, c.read);
        }
        EXPECT_EQ(gs::EventLogText(), c.history);
        for (const Probe& p : c.probes)
            EXPECT_EQ(p.value(), p.expected) << p.what;
    }
}

// 0x01 and 0x4C do have registers and serve as contrast: the first changes a register without
// marking the pixel state stale, the second does both. 0xFFFFFFFF checks a number far beyond the
// register range.
TEST_F(GsRegisters, NumbersWithoutARegisterOnlyMarkThePixelStateStaleOrDoNothing) {
    const struct {
        std::uint32_t number;
        bool stale;
    } rows[] = {
        {0x44, true},  {0x55, true},        {0x5F, true},  {0x0A, false}, {0x63, false},
        {0x7F, false}, {0xFFFFFFFF, false}, {0x01, false}, {0x3F, true},  {0x4C, true},
    };
    for (const auto& row : rows) {
        // Cleared for each row, since an earlier row that set the flag would hide a row that fails
        // to.
        gs::pixel_state_stale = false;
        // A raw byte copy of the whole register file notices a stray write to any field, without
        // the test having to list them.
        unsigned char before[sizeof(gs::Registers)];
        std::memcpy(before, &gs::registers, sizeof before);
        gs::WriteRegister(row.number, ~0ull);
        EXPECT_EQ(gs::pixel_state_stale, row.stale) << std::hex << row.number;
        // These two rows are expected to change a register, so only their stale flag is checked.
        if (row.number != 0x01 && row.number != 0x4C) {
            EXPECT_EQ(std::memcmp(before, &gs::registers, sizeof before), 0) << std::hex << row.number;
        }
    }
}

// Modes 1, 2 and 3 load on every write; 2 also stores the CBP in cbp0 and 3 in cbp1. Modes 4 and 5
// load only if the CBP differs from cbp0 or cbp1, then store it. Modes 0, 6 and 7 do nothing. For
// CLD 4 the writes go: 5 against 0 loads, 5 against 5 doesn't, 6 against 5 loads, which gives two
// loads and cbp0 = 6.
TEST_F(GsRegisters, ClutLoadsFollowTheCldModes) {
    // CLD sits at bit 61, CBP at bit 37 and PSM at bit 20.
    auto tex0 = [](std::uint64_t cld, std::uint64_t cbp) {
        return (cld << 61) | (cbp << 37) | (0x13ull << 20);
    };
    const struct {
        std::uint64_t cld;
        std::uint64_t loads; // after TEX0 with CBP 5, TEX0 with CBP 5 again, TEX0 with CBP 6
        std::uint32_t cbp0, cbp1;
    } rows[] = {
        {0, 0, 0, 0}, {1, 3, 0, 0}, {2, 3, 6, 0}, {3, 3, 0, 6},
        {4, 2, 6, 0}, {5, 2, 0, 6}, {6, 0, 0, 0}, {7, 0, 0, 0},
    };
    for (const auto& row : rows) {
        SetUp();
        // The first CBP must not be 0: cbp0 and cbp1 are 0 after a reset, so modes 4 and 5 would
        // see no change and skip the first load.
        for (std::uint64_t cbp : {5, 5, 6})
            gs::WriteRegister(0x07, tex0(row.cld, cbp));
        EXPECT_EQ(gs::testing::clut_load_count(), row.loads) << "CLD " << row.cld;
        EXPECT_EQ(gs::registers.cbp0, row.cbp0) << "CLD " << row.cld;
        EXPECT_EQ(gs::registers.cbp1, row.cbp1) << "CLD " << row.cld;
    }
    // CLD 4 after CLD 2 remembered the same CBP: no load.
    SetUp();
    gs::WriteRegister(0x06, tex0(2, 9));
    gs::WriteRegister(0x06, tex0(4, 9));
    // The load count isn't reset from here on, so the next check adds to this 1.
    EXPECT_EQ(gs::testing::clut_load_count(), 1u);
    // A TEX2 merge keeps TEX0's CLD and steps with it.
    gs::WriteRegister(0x06, tex0(1, 9));
    gs::WriteRegister(0x16, tex0(0, 10));
    // TEX0 with CLD 1 makes the second load. The TEX2 write itself carries CLD 0, so the third
    // load can come only from the CLD 1 kept in TEX0.
    EXPECT_EQ(gs::testing::clut_load_count(), 3u);
}

TEST_F(GsRegisters, PackedStqSetsQAndSt) {
    gs::WriteStq(std::bit_cast<std::uint32_t>(0.25f), std::bit_cast<std::uint32_t>(0.5f),
                 std::bit_cast<std::uint32_t>(2.0f));
    EXPECT_EQ(gs::registers.q, 2.0f);
    // S is the low word and T the high one: 0.25 is 0x3E800000 and 0.5 is 0x3F000000, so ST holds
    // 0x3F0000003E800000.
    EXPECT_EQ(gs::registers.st, (std::uint64_t(std::bit_cast<std::uint32_t>(0.5f)) << 32) |
                                    std::bit_cast<std::uint32_t>(0.25f));
    // The Q half of RGBAQ does not feed Q.
    gs::WriteRegister(0x01, 0x3F800000'00000000ull);
    // The upper word just written is 1.0 as a float, so Q would read 1 here if RGBAQ fed it.
    EXPECT_EQ(gs::registers.q, 2.0f);
}

TEST_F(GsRegisters, VsyncRaisesItsEventWithoutInterruptOrHistory) {
    gs::SignalVsync();
    EXPECT_EQ(gs::registers.csr_events, gs::event_vsint);
    // From the same reset state a FINISH does call back, so this 0 is not the work of the IMR.
    EXPECT_EQ(callbacks, 0);
    EXPECT_EQ(gs::EventLogText(), "");
}

TEST_F(GsRegisters, TheHistoryKeepsTheLast48EntriesOldestFirst) {
    // Each write gives the IMR a new value and so an entry of its own. Of the 60 entries 0 to 59,
    // the first 12 drop out and 12 to 59 stay.
    for (std::uint64_t i = 0; i < 60; ++i) {
        // An entry keeps the frame number of its own moment, so entries before 50 still say frame
        // 0 after this change.
        if (i == 50)
            gs::live_stats.frames_shown = 7;
        gs::WritePrivileged(imr, i, 8);
    }
    // Repeats the newest value, which raises that entry's count to 2 and doesn't push out entry
    // 12.
    gs::WritePrivileged(imr, 59, 8);
    std::string expected;
    for (std::uint64_t i = 12; i < 60; ++i) {
        char line[64];
        // Values print as upper-case hex without padding, so the last line reads "M 3B x2".
        std::snprintf(line, sizeof line, "  frame %d M %llX x%d\n", i < 50 ? 0 : 7, (unsigned long long)i,
                      i == 59 ? 2 : 1);
        expected += line;
    }
    EXPECT_EQ(gs::EventLogText(), expected);
}

TEST_F(GsRegisters, InstalledFrontDoorsSeeTheCallsInsteadOfTheGs) {
    // Notes each call as text, so that one comparison at the end checks the order and the
    // arguments together. Numbers are written in decimal: register 0x61 appears as 97.
    struct Recorder : gs::FrontDoors {
        std::vector<std::string> calls;
        void WriteRegister(std::uint32_t n, std::uint64_t v) override {
            calls.push_back("reg " + std::to_string(n) + " " + std::to_string(v));
        }
        void WriteStq(std::uint32_t, std::uint32_t, std::uint32_t) override { calls.push_back("stq"); }
        void WriteImageData(const std::uint8_t*, std::size_t length) override {
            calls.push_back("image " + std::to_string(length));
        }
        std::uint64_t ReadPrivileged(std::uint32_t, std::uint32_t) override {
            calls.push_back("read");
            // A value the real CSR read wouldn't give, which proves the caller receives the answer
            // of the installed doors.
            return 42;
        }
        void WritePrivileged(std::uint32_t, std::uint64_t, std::uint32_t) override {
            calls.push_back("write");
        }
        std::size_t TakeReadBack(std::uint8_t*, std::size_t) override {
            calls.push_back("take");
            return 0;
        }
    } recorder;
    gs::testing::install_front_doors(&recorder);
    const std::uint8_t data[16] = {};
    gs::WriteRegister(0x61, 3);
    gs::WriteStq(0, 0, 0);
    gs::WriteImageData(data, 16);
    EXPECT_EQ(gs::ReadPrivileged(csr, 0), 42u);
    gs::WritePrivileged(csr, 2, 8);
    gs::TakeReadBack(nullptr, 0);
    // The recorder is a local object, so it has to be uninstalled before the test returns, or the
    // GS would be left with a dangling pointer.
    gs::testing::install_front_doors(nullptr);
    EXPECT_EQ(recorder.calls,
              (std::vector<std::string>{"reg 97 3", "stq", "image 16", "read", "write", "take"}));
    // A FINISH that had reached the GS would have left its event bit set and called back once.
    EXPECT_EQ(gs::registers.csr_events, 0u);
    EXPECT_EQ(callbacks, 0);
}

} // namespace
