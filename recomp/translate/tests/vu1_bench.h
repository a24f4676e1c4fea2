// The VU1 test bench: plays the runtime's side for translated microcode. A VU1 state laid out by the
// package layout, 16 KiB of data memory, a micro memory the test uploads words into, VuCallbacks that
// answer XTOP and XITOP with values the test sets and record every call, and the runtime's loop over
// the code (images in library order, block starts before entries, calls again while the stop word
// without the budget bit is 0, at most 200000 calls) with a budget the test may change. The code comes
// from the JIT (image functions only) or from a code library linked from compile's objects.
#pragma once

#include "common/abi/callbacks.h"
#include "common/abi/code_table.h"
#include "common/abi/context_layout.h"
#include "recomp/translate/vu1/vu1_translator.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

namespace qor::bench {

inline constexpr std::uint32_t vu_memory_bytes = 0x4000;
inline constexpr std::int32_t vu_runtime_budget = 0x100000;
inline constexpr std::uint32_t vu_call_limit = 200000;

// One image's code as the runtime finds it.
struct VuCodeImage {
    std::uint32_t address = 0;
    std::vector<std::uint32_t> words;
    VuFunction image_function = nullptr;
    std::vector<std::uint32_t> starts;                         // ascending
    std::vector<std::pair<std::uint32_t, VuFunction>> entries; // ascending
};

struct VuCode {
    std::vector<VuCodeImage> images;
    const QorCodeTable* table = nullptr; // when the code comes from a code library
};

// The image functions of a translator after jit.
VuCode vu_code_from_jit(const VuTranslator& translator);
// Compiles the translator's images with their entry functions for "x86-64-v3" and links them into a
// code library at output, with a code table of image records.
void write_vu_library(VuTranslator& translator, const std::filesystem::path& output,
                      std::uint32_t threads = 1);
// The same into the folder, then loads the library and reads the table.
VuCode vu_code_library(VuTranslator& translator, const std::filesystem::path& folder,
                       std::uint32_t threads = 1);
// Reads the image records of a loaded code table.
VuCode vu_code_from_table(const QorCodeTable& table);

// A translator with the package layout's words and constants.
std::unique_ptr<VuTranslator> package_vu_translator();

// A callback the code made: XTOP/XITOP reads (with the code) and XGKICKs (with the VI value).
struct VuCallbackCall {
    bool kick = false;
    std::uint32_t code = 0;
    std::uint32_t value = 0; // the VI value of a kick, the answer of a read
    bool operator==(const VuCallbackCall&) const = default;
};

struct VuRunResult {
    bool no_code = false; // the loop ended at a pc without code
    std::uint32_t calls = 0;
    std::uint32_t pc = 0;   // where the microprogram would go on
    std::uint32_t stop = 0; // the stop word the last call left (the runtime clears it afterwards)
};

class VuMachine {
public:
    VuMachine();
    VuMachine(const VuMachine&) = delete;
    VuMachine& operator=(const VuMachine&) = delete;

    // Words into micro memory at a byte address.
    void upload(std::uint32_t address, std::span<const std::uint32_t> words);
    // One call as the runtime makes it: pc, stop word 0, the budget, the runtime's float mode.
    void call(VuFunction function, std::uint32_t pc);
    // The runtime's loop from a start address.
    VuRunResult run(std::uint32_t address, const VuCode& code);
    // The function the runtime would pick for the pc, or null.
    VuFunction find(const VuCode& code, std::uint32_t pc) const;

    std::uint32_t word(std::uint32_t offset) const;
    void set_word(std::uint32_t offset, std::uint32_t value);
    std::uint32_t pc() const { return word(package_layout.pc); }
    std::uint32_t stop() const { return word(package_layout.exit_word); }
    std::int32_t budget_left() const { return static_cast<std::int32_t>(word(package_layout.budget)); }
    std::uint32_t vi(unsigned n) const { return word(package_layout.vi_base + 4 * n); }
    void set_vi(unsigned n, std::uint32_t value) { set_word(package_layout.vi_base + 4 * n, value); }
    float vf(unsigned n, unsigned lane) const;
    void set_vf(unsigned n, std::array<float, 4> lanes);
    std::uint32_t data_word(std::uint32_t byte) const;
    void set_data_word(std::uint32_t byte, std::uint32_t value);
    float data_float(std::uint32_t byte) const;
    void set_data_float(std::uint32_t byte, float value);
    void* state() { return state_.data(); }

    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(vu_memory_bytes);
    std::vector<std::uint32_t> micro = std::vector<std::uint32_t>(vu_memory_bytes / 4);
    std::int32_t top = 0;
    std::int32_t itop = 0;
    std::vector<VuCallbackCall> calls;
    std::int32_t budget = vu_runtime_budget;

private:
    static std::int32_t read_vif_reg(GuestContextPtr state, std::uint32_t code) noexcept;
    static void xgkick(GuestContextPtr state, std::uint32_t code, std::uint32_t value) noexcept;

    alignas(16) std::array<std::uint8_t, 2048> state_{};
    VuCallbacks callbacks_{&read_vif_reg, &xgkick};
};

} // namespace qor::bench
