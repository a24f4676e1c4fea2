// The merged table of instruction rows. An id without a row has no translation: the drivers stop
// before it.
#include "common/error.h"
#include "recomp/translate/ops/ops.h"

namespace qor {

OpTable::OpTable(std::initializer_list<std::span<const OpRow>> classes) {
    for (std::span<const OpRow> rows : classes)
        for (const OpRow& row : rows) {
            if (row.op >= op_count || rows_[row.op] != nullptr)
                fail("{} has two rows", op_name(row.op));
            rows_[row.op] = &row;
        }
}

bool OpTable::is_translatable(const Insn& insn, bool system_ops) const {
    const OpRow* found = row(insn.op);
    if (found == nullptr)
        return false;
    switch (found->rule) {
    case Rule::always:
        return true;
    case Rule::system_ops:
        return system_ops;
    case Rule::control_register:
        return control_register_translates(insn.rd(), system_ops);
    }
    return false;
}

const OpTable& ee_op_table() {
    static const OpTable table{integer_rows(), muldiv_rows(),        fpu_rows(),
                               mmi_rows(),     cop2_transfer_rows(), vu_rows()};
    return table;
}

} // namespace qor
