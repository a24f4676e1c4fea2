// The guest memory emitters, exercised directly: which path each access takes (scratchpad, RAM or the
// hardware callbacks), what the callbacks receive, the order of 128-bit stores, and the exit request
// after a hardware store.
#include "recomp/translate/tests/guest_bench.h"

#include "recomp/translate/tests/emitter_code.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace qor {
namespace {

using bench::EmitterCode;
using bench::GuestMachine;
using bench::HwAccess;

// Guest start addresses of the compiled emitters. The two arrays are indexed by access size in
// bytes, so only 1, 2, 4 and 8 are filled.
struct Emitters {
    std::uint32_t load[9] = {};
    std::uint32_t store[9] = {};
    std::uint32_t store_word = 0, load128 = 0, load128_r0 = 0, registers = 0, store128 = 0,
                  store_without_exit = 0;
};

// Built and compiled once for all tests.
struct CompiledEmitters {
    EmitterCode code;
    Emitters at;

    // Register use is the same throughout: the address comes in register 4, store data in 5 (and 6
    // for the high half), and loads deliver to 2. All snippets are added before the single compile
    // at the end.
    CompiledEmitters() {
        for (unsigned n : {1u, 2u, 4u, 8u}) {
            at.load[n] = code.add([n](GuestEmitter& t) {
                llvm::Value* value = t.load(t.read_gpr32(4), n);
                // Zero-extended to 64 bits, so anything the load leaves above its width shows up
                // in the test.
                t.write_gpr(2, t.builder().CreateZExt(value, t.builder().getInt64Ty()));
            });
            at.store[n] = code.add([n](GuestEmitter& t) {
                llvm::Value* value = t.builder().CreateTrunc(t.read_gpr(5), t.builder().getIntNTy(8 * n));
                t.store(t.read_gpr32(4), value, n);
            });
        }
        at.store_word = at.store[4];
        at.load128 = code.add([](GuestEmitter& t) { t.load128(t.read_gpr32(4), GprIndex{2}); });
        // Copies register 0 into register 2, then tries each way of writing register 0. The final
        // write goes to floating-point register 0, an ordinary register, with the bits of 1.0.
        at.registers = code.add([](GuestEmitter& t) {
            t.write_gpr(2, t.read_gpr(0));
            t.write_gpr_hi(2, t.read_gpr_hi(0));
            t.write_gpr(0, t.const_i64(5));
            t.write_gpr_hi(0, t.const_i64(5));
            t.write_gpr_sext(0, t.const_i32(5));
            t.write_fpr(0, t.const_i32(0x3F800000));
        });
        at.load128_r0 = code.add([](GuestEmitter& t) { t.load128(t.read_gpr32(4), GprIndex{0}); });
        at.store128 =
            code.add([](GuestEmitter& t) { t.store128(t.read_gpr32(4), t.read_gpr(5), t.read_gpr(6)); });
        // The same word store as store_word, but built without an exit, so the two can be compared
        // on one address.
        at.store_without_exit = code.add(
            [](GuestEmitter& t) { t.store(t.read_gpr32(4), t.read_gpr32(5), 4); }, EmitterCode::Exit::none);
        code.compile();
    }
};

// Compiled on first use and then shared, since compiling for each test would be slow.
CompiledEmitters& emitters() {
    static CompiledEmitters compiled;
    return compiled;
}

enum class Path { scratchpad, ram, hardware };

struct Access {
    std::uint32_t address;
    unsigned size;
    Path path;
    std::uint32_t offset; // in the scratchpad or RAM
};

// The rows sit on both sides of each boundary. RAM ends at 0x02000000: eight bytes at 0x01FFFFF8
// end exactly there and are RAM, while eight at 0x01FFFFF9 end one byte later and go to the
// callbacks. The accelerated view starts at 0x30100000, so 0x300FFFFF is hardware although it is
// just one byte lower.
const Access accesses[] = {
    {0x70000000, 4, Path::scratchpad, 0x0000},
    {0x70001234, 2, Path::scratchpad, 0x1234},
    {0x70003FFC, 4, Path::scratchpad, 0x3FFC},
    {0x70003FFC, 8, Path::scratchpad, 0x3FFC}, // 4 bytes past the 16 KiB, inside the area
    {0x70003FFF, 1, Path::scratchpad, 0x3FFF},
    {0x70004000, 4, Path::hardware, 0}, // masks to 0x10004000, above the RAM bound
    {0x00000000, 1, Path::ram, 0x00000000},
    {0x00100000, 4, Path::ram, 0x00100000},
    {0x30100000, 4, Path::ram, 0x00100000}, // the accelerated view of RAM
    {0x31FFFFF8, 8, Path::ram, 0x01FFFFF8},
    {0x30000000, 4, Path::hardware, 0}, // masked to 0x10000000
    {0x300FFFFF, 1, Path::hardware, 0}, // masked to 0x100FFFFF
    {0x32000000, 4, Path::hardware, 0}, // masked to 0x12000000
    {0x80001000, 4, Path::ram, 0x00001000},
    {0xA0001000, 4, Path::ram, 0x00001000},
    {0x20001000, 2, Path::ram, 0x00001000},
    {0x81FFFFFC, 4, Path::ram, 0x01FFFFFC}, // the kernel segments end where RAM ends
    {0x81FFFFFD, 4, Path::hardware, 0},
    {0xA2000000, 1, Path::hardware, 0},
    {0x01FFFFF8, 8, Path::ram, 0x01FFFFF8},
    {0x01FFFFF9, 8, Path::hardware, 0}, // would end past the RAM bound
    {0x01FFFFFC, 4, Path::ram, 0x01FFFFFC},
    {0x01FFFFFD, 4, Path::hardware, 0},
    {0x01FFFFFF, 1, Path::ram, 0x01FFFFFF},
    {0x02000000, 1, Path::hardware, 0},
    {0x10003000, 4, Path::hardware, 0}, // hardware registers
    {0x1000F130, 4, Path::hardware, 0},
    {0x12001000, 8, Path::hardware, 0},
    {0xB000A000, 4, Path::hardware, 0},
    {0xBFC00000, 4, Path::hardware, 0}, // the boot ROM
    {0xFFFFFFFF, 1, Path::hardware, 0},
    {0x00100001, 4, Path::ram, 0x00100001}, // no alignment check
};

std::uint64_t mask(unsigned size) {
    // Size 8 is handled apart because shifting a 64-bit value by 64 is undefined. Size 2 gives
    // 0xFFFF.
    return size == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * size)) - 1;
}

// Fills the low bytes of a zeroed value, so the result is zero-extended. Size must be at most 8.
std::uint64_t read_le(const std::uint8_t* bytes, unsigned size) {
    std::uint64_t value = 0;
    std::memcpy(&value, bytes, size);
    return value;
}

// The form in which a 64-bit MIPS register holds a 32-bit address: 0x80001000 becomes
// 0xFFFFFFFF80001000. The emitters must use the low half only.
std::uint64_t sign_extended(std::uint32_t address) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(address)));
}

class GuestMemoryTest : public ::testing::Test {
protected:
    // Each run of 256 bytes in the pattern holds 256 different values, so a load that is a few
    // bytes off reads something else. Refilling here also undoes what earlier tests stored.
    void SetUp() override {
        for (std::size_t i = 0; i < machine.ram.size(); ++i)
            machine.ram[i] = static_cast<std::uint8_t>(i * 7 + 3);
        for (std::size_t i = 0; i < machine.scratchpad.size(); ++i)
            machine.scratchpad[i] = static_cast<std::uint8_t>(i * 13 + 5);
        // Each byte has its top bit set, so a load that sign-extends instead of zero-extending
        // fails at any width.
        machine.hw_default = 0xF1E2D3C4B5A69788;
    }

    // Only for scratchpad and RAM rows; a hardware row has no host memory behind it.
    std::uint8_t* host(const Access& access) {
        return (access.path == Path::scratchpad ? machine.scratchpad.data() : machine.ram.data()) +
               access.offset;
    }

    void run(std::uint32_t start) {
        machine.hw_log.clear();
        // Register 3 is cleared so that finding 0x600D there afterwards proves that this run got
        // past the tested access.
        machine.set_gpr(3, 0);
        machine.call(emitters().code.function(start));
    }

    // One machine serves the whole class, so registers, the exit settings and hw_values carry over
    // from test to test. SetUp renews only RAM, the scratchpad and hw_default.
    static inline GuestMachine machine;
    const Emitters& at = emitters().at;
};

TEST_F(GuestMemoryTest, LoadsTakeThePathOfTheirAddress) {
    for (const Access& access : accesses) {
        SCOPED_TRACE(fmt::format("{:08X} size {}", access.address, access.size));
        machine.set_gpr(4, sign_extended(access.address));
        run(at.load[access.size]);
        if (access.path == Path::hardware) {
            EXPECT_EQ(machine.gpr(2), machine.hw_default & mask(access.size));
            // The callback must receive the address as the program computed it: 0x300FFFFF is
            // logged as such, not as 0x100FFFFF. The log holds the full default value, while
            // register 2 holds only the low byte, 0x88.
            EXPECT_EQ(machine.hw_log,
                      (std::vector<HwAccess>{{false, access.address, machine.hw_default, access.size}}));
        } else {
            EXPECT_EQ(machine.gpr(2), read_le(host(access), access.size));
            EXPECT_TRUE(machine.hw_log.empty());
        }
        EXPECT_EQ(machine.gpr(3), 0x600Du);
        // A normal end lies two instructions past the start; an exit request would stop at start +
        // 4.
        EXPECT_EQ(machine.pc(), at.load[access.size] + 8);
    }
}

TEST_F(GuestMemoryTest, StoresTakeThePathOfTheirAddress) {
    constexpr std::uint64_t value = 0x8182838485868788;
    for (const Access& access : accesses) {
        SCOPED_TRACE(fmt::format("{:08X} size {}", access.address, access.size));
        machine.set_gpr(4, sign_extended(access.address));
        machine.set_gpr(5, value);
        // Eight bytes are saved whatever the access size, which gives the byte after a narrower
        // store for comparison. For the row at 0x01FFFFFF the copy runs past 0x02000000, so the
        // RAM vector must be longer than RAM itself.
        std::uint8_t before[8];
        if (access.path != Path::hardware)
            std::memcpy(before, host(access), 8);
        run(at.store[access.size]);
        if (access.path == Path::hardware) {
            // The value arrives zero-extended from the access width.
            EXPECT_EQ(machine.hw_log, (std::vector<HwAccess>{
                                          {true, access.address, value & mask(access.size), access.size}}));
        } else {
            EXPECT_EQ(read_le(host(access), access.size), value & mask(access.size));
            // A store of size 8 covers the whole saved copy, so there is no saved byte after it to
            // compare.
            if (access.size < 8) {
                EXPECT_EQ(host(access)[access.size], before[access.size]) << "stored past its width";
            }
            EXPECT_TRUE(machine.hw_log.empty());
            // Several rows reach the same bytes: 0x00100000 and 0x30100000 are one place in RAM.
            // Without putting the old bytes back, the second row would find the value already
            // there and pass even if its store did nothing.
            std::memcpy(host(access), before, 8);
        }
        EXPECT_EQ(machine.pc(), at.store[access.size] + 8);
    }
}

TEST_F(GuestMemoryTest, QuadwordLoadReadsTheAlignedSixteenBytes) {
    // The low four address bits are ignored: 0x0010001C reads from 0x00100010, with the low half
    // first and the high half at 0x00100018.
    machine.set_gpr(4, 0x0010001C);
    run(at.load128);
    EXPECT_EQ(machine.gpr(2), read_le(&machine.ram[0x00100010], 8));
    EXPECT_EQ(machine.gpr_hi(2), read_le(&machine.ram[0x00100018], 8));

    machine.set_gpr(4, 0x1000001C);
    // Different answers for the two halves show which register half each read feeds.
    machine.hw_values = {{0x10000010, 0x1111}, {0x10000018, 0x2222}};
    run(at.load128);
    machine.hw_values.clear();
    EXPECT_EQ(machine.gpr(2), 0x1111u);
    EXPECT_EQ(machine.gpr_hi(2), 0x2222u);
    EXPECT_EQ(machine.hw_log,
              (std::vector<HwAccess>{{false, 0x10000010, 0x1111, 8}, {false, 0x10000018, 0x2222, 8}}));
}

TEST_F(GuestMemoryTest, RegisterZeroIsNeverReadNorWrittenButFprZeroIs) {
    machine.set_gpr(0, 0x1111, 0x2222); // what the context holds there is never looked at
    // Starts nonzero so that the zeros checked below must come from this run.
    machine.set_gpr(2, 7, 7);
    run(at.registers);
    EXPECT_EQ(machine.gpr(2), 0u);
    EXPECT_EQ(machine.gpr_hi(2), 0u);
    EXPECT_EQ(machine.gpr(0), 0x1111u);
    EXPECT_EQ(machine.gpr_hi(0), 0x2222u);
    EXPECT_EQ(machine.word(package_layout.fpr_base), 0x3F800000u);
    // The machine is shared, and later tests expect register 0 to hold zero.
    machine.set_gpr(0, 0, 0);
}

TEST_F(GuestMemoryTest, QuadwordLoadIntoR0ReadsNothing) {
    // A hardware address is used because a read there would be logged, while a needless RAM read
    // would leave no trace.
    machine.set_gpr(4, 0x10003000);
    run(at.load128_r0);
    EXPECT_TRUE(machine.hw_log.empty());
    EXPECT_EQ(machine.gpr(0), 0u);
}

// The hardware log shows the order of the two halves, which memory alone could not. The second
// part checks that the scratchpad path aligns too: 0x70000008 stores at offset 0.
TEST_F(GuestMemoryTest, QuadwordStoreWritesTheLowHalfFirst) {
    machine.set_gpr(4, 0x1000001C);
    machine.set_gpr(5, 0x0123456789ABCDEF);
    machine.set_gpr(6, 0xFEDCBA9876543210);
    run(at.store128);
    EXPECT_EQ(machine.hw_log, (std::vector<HwAccess>{{true, 0x10000010, 0x0123456789ABCDEF, 8},
                                                     {true, 0x10000018, 0xFEDCBA9876543210, 8}}));
    EXPECT_EQ(machine.pc(), at.store128 + 8);

    machine.set_gpr(4, 0x70000008);
    run(at.store128);
    EXPECT_EQ(read_le(&machine.scratchpad[0], 8), 0x0123456789ABCDEFu);
    EXPECT_EQ(read_le(&machine.scratchpad[8], 8), 0xFEDCBA9876543210u);
}

struct ExitCase {
    const char* what;
    // A member pointer, so the table can name an emitter before its guest address is known.
    std::uint32_t Emitters::*function;
    std::uint32_t address;
    std::optional<std::uint32_t> exit_on_write;
    bool preset_exit_word;
};

// The cases separate the conditions for leaving: no request at all, a request at a store built
// without an exit, and a request already pending at a RAM store, which does not test the word.
TEST_F(GuestMemoryTest, StoresThatNeverLeaveOnAnExitRequest) {
    const ExitCase cases[] = {
        {"hardware store, no request", &Emitters::store_word, 0x10003000, {}, false},
        {"hardware store where the driver gave no exit", &Emitters::store_without_exit, 0x10003000,
         0x10003000, false},
        {"RAM store with the word set", &Emitters::store_word, 0x00100000, {}, true},
    };
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint32_t start = at.*c.function;
        machine.set_gpr(4, c.address);
        // Set for each case, because the second one leaves the word at 1.
        machine.set_exit_word(c.preset_exit_word ? 1 : 0);
        machine.exit_on_write = c.exit_on_write;
        run(start);
        EXPECT_EQ(machine.pc(), start + 8);
        EXPECT_EQ(machine.gpr(3), 0x600Du);
    }
    // Left in place, these would make later stores on the shared machine leave early.
    machine.exit_on_write.reset();
    machine.set_exit_word(0);
}

TEST_F(GuestMemoryTest, ExitRequestLeavesAtTheNextInstruction) {
    machine.set_gpr(4, 0x10003000);
    machine.exit_on_write = 0x10003000;
    // The callback sets the exit word during the store, and the code tests it right after the
    // callback returns, so the pc names the instruction after the store and register 3 stays 0.
    run(at.store[4]);
    EXPECT_EQ(machine.pc(), at.store[4] + 4);
    EXPECT_EQ(machine.gpr(3), 0u) << "the code after the store ran";
    EXPECT_EQ(machine.exit_word(), 1u) << "translated code never writes the exit-request word";

    // Only the second half of a quadword store tests the word, so both halves are written first.
    machine.set_exit_word(0);
    machine.set_gpr(4, 0x10003000);
    // The low half at 0x10003000 raises the request; the high half goes to 0x10003008. Two log
    // entries therefore show that the store was completed before leaving, so resuming at the next
    // instruction loses nothing.
    run(at.store128);
    EXPECT_EQ(machine.hw_log.size(), 2u);
    EXPECT_EQ(machine.pc(), at.store128 + 4);
    EXPECT_EQ(machine.gpr(3), 0u);
    machine.exit_on_write.reset();
    machine.set_exit_word(0);
}

} // namespace
} // namespace qor
