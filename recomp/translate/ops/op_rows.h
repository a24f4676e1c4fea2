// The row of an instruction-class table that belongs to an opcode id: ops files keep what differs
// between the instructions of one class in a table of rows, each starting with its `op`.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace qor {

// The op table sends only the ids of the class's rows to its handler, so the row always exists.
template <typename Row, std::size_t N> const Row& row_for(const Row (&rows)[N], std::uint16_t op) {
    return *std::find_if(std::begin(rows), std::end(rows), [op](const Row& row) { return row.op == op; });
}

} // namespace qor
