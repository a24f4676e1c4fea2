/*
 * Runs VU1 microprograms by calling translated functions in place of the microcode in vu1_micro.
 * vu1_run looks up the code for the current pc, calls it with the shared vu1_state and repeats
 * while the budget alone stopped it. The lookup takes the first image that covers the pc and
 * equals micro memory; each comparison is made on demand and kept in vu1_image_match. Every write
 * to micro memory must therefore be followed by vu1_micro_memory_changed, or a stale match picks
 * the wrong code.
 */
#include "native/hw/vu1.h"

#include "common/abi/context_layout.h"
#include "native/base/log.h"
#include "native/hw/gif.h"
#include "native/hw/vif1.h"
#include "native/hw/vu_memory.h"

#include <x86intrin.h>

#include <algorithm>
#include <cstring>

namespace qor {

GuestContext vu1_state;
std::vector<std::int32_t> vu1_image_match;

const VuCallbacks vu1_callbacks = {vu1_read_vif_reg, vu1_xgkick};

namespace {

// Works as a mask because the size is a power of two: 0x4010 wraps to 0x0010.
constexpr std::uint32_t micro_address_mask = vu1_memory_size - 1;
constexpr std::uint32_t missing_code_lines = 10;

const QorVuImageTable* images = nullptr;
std::uint32_t image_count = 0;
std::uint32_t missing_code_logged = 0;

bool image_holds(const QorVuImageTable& image, std::uint32_t pc) {
    return pc >= image.load_address && pc - image.load_address < std::uint64_t{image.word_count} * 4;
}

// An image whose words would lie past the end of micro memory never matches.
bool image_in_micro_memory(const QorVuImageTable& image) {
    // Widened to 64 bits so that a huge word count cannot wrap past the bounds check, which must
    // come before the memcmp.
    const std::uint64_t bytes = std::uint64_t{image.word_count} * 4;
    return image.load_address + bytes <= vu1_memory_size &&
           (bytes == 0 || std::memcmp(vu1_micro + image.load_address, image.words, bytes) == 0);
}

// Every change of the image table, and every upload to micro memory, sizes the matches to the table.
bool image_matches(std::uint32_t i) {
    std::int32_t& match = vu1_image_match[i];
    if (match == 0)
        match = image_in_micro_memory(images[i]) ? 1 : -1;
    return match == 1;
}

VuFunction code_in(const QorVuImageTable& image, std::uint32_t pc) {
    // Both lists must be sorted by address. A listed start takes the function of the whole image,
    // which has only the state to learn the pc from; another pc needs an entry at exactly its
    // address.
    if (std::binary_search(image.starts, image.starts + image.start_count, pc))
        return reinterpret_cast<VuFunction>(image.image_function);
    const QorCodeEntry* end = image.entries + image.entry_count;
    const QorCodeEntry* e = std::lower_bound(
        image.entries, end, pc, [](const QorCodeEntry& x, std::uint32_t a) { return x.address < a; });
    if (e != end && e->address == pc)
        return reinterpret_cast<VuFunction>(e->function);
    return nullptr;
}

// The first image that holds the pc and matches micro memory decides.
VuFunction find_code(std::uint32_t pc) {
    // The cheap range test comes first, so memory is compared only for images that cover the pc.
    for (std::uint32_t i = 0; i < image_count; ++i)
        if (image_holds(images[i], pc) && image_matches(i))
            return code_in(images[i], pc);
    return nullptr;
}

} // namespace

void vu1_use_images(const QorVuImageTable* table, std::uint32_t count) {
    // Only the pointer is kept, so the table must outlive its use here.
    images = table;
    image_count = table ? count : 0;
    vu1_image_match.assign(image_count, 0);
}

void vu1_micro_memory_changed() {
    vu1_image_match.assign(image_count, 0);
}

void vu1_run(std::uint32_t address) {
    const std::uint64_t started = __rdtsc();
    ++vif1_stats.vu1_runs;
    vu1_state.pc = address & micro_address_mask;
    vu1_state.exit_request = 0;
    const std::uint32_t budget_bit = package_layout.budget_stop_bit;
    for (std::uint32_t calls = 0; calls < vu1_call_limit; ++calls) {
        vu1_state.budget = vu1_budget;
        const std::uint32_t pc = vu1_state.pc & micro_address_mask;
        const VuFunction code = find_code(pc);
        if (!code) {
            ++vif1_stats.vu1_untranslated_runs;
            if (missing_code_logged < missing_code_lines) {
                ++missing_code_logged;
                log_line(
                    "vu1: no translated microcode at %04X (microprogram not among the executable's images)",
                    pc);
            }
            break;
        }
        code(&vu1_state, vu1_data, &vu1_callbacks);
        ++vif1_stats.vu1_translated_calls;
        // A call that only ran out of budget goes on where it stopped.
        if ((vu1_state.exit_request & ~budget_bit) != 0)
            break;
        // Cleared so that the next call doesn't start with the budget stop still set.
        vu1_state.exit_request = 0;
    }
    vu1_state.exit_request = 0;
    // The time includes the lookups and the callbacks, XGKICK among them.
    vif1_stats.vu1_ticks += __rdtsc() - started;
}

std::int32_t vu1_read_vif_reg(GuestContextPtr, std::uint32_t code) noexcept {
    if (code == package_layout.xtop_code)
        return static_cast<std::int32_t>(vif1_registers.top);
    if (code == package_layout.xitop_code)
        return static_cast<std::int32_t>(vif1_registers.itop);
    return 0;
}

namespace testing {
void reset_vu1() {
    vu1_state = {};
    vu1_image_match.assign(image_count, 0);
    missing_code_logged = 0;
}
} // namespace testing

} // namespace qor
