// The R5900 decoder and disassembler: every word decodes to a known operation and prints as one line.
#include "common/disassembler.h"
#include "common/r5900.h"
#include "fuzz/fuzz_check.h"

#include <cstring>

// Takes the start address from the first four bytes and treats the rest as consecutive instruction
// words, so an 11-byte input tests one word and leaves its last three bytes unread.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qor;
    std::uint32_t address = fuzz::take<std::uint32_t>(data, size, 0x00100000);
    for (std::size_t at = 0; at + 4 <= size; at += 4, address += 4) {
        std::uint32_t word;
        std::memcpy(&word, data + at, 4);
        const Insn insn = decode(word);
        QOR_FUZZ_CHECK(decode_op(word) < op_count);
        QOR_FUZZ_CHECK(!op_name(decode_op(word)).empty());
        QOR_FUZZ_CHECK(decode(word).op == insn.op);
        const std::string text = disassemble(address, word);
        QOR_FUZZ_CHECK(!text.empty());
        for (char c : text)
            QOR_FUZZ_CHECK(c >= 0x20 && c < 0x7F);
        // Only an instruction with a delay slot is asked for its target; the result is dropped, as
        // the call just has to return.
        if (has_delay_slot(insn.flow))
            (void)branch_target(address, insn);
    }
    return 0;
}
