// Vector-unit operations: the COP2 macro instructions of EE code, which VU1 microcode shares through
// emit_vector_op with its own form. Registers live in the context and are read and written there at
// every operation.

#include "recomp/translate/ops/ops.h"

#include <llvm/IR/Intrinsics.h>

#include <array>

namespace qor {

namespace {

enum class Arith : std::uint8_t { add, sub, mul, madd, msub };
enum Operand : unsigned { vector = 1, bc = 2, i_reg = 4, q_reg = 8, any_operand = 15 };

constexpr std::uint32_t fmax_bits = 0x7F7FFFFF;
constexpr std::uint32_t sign_bit = 0x80000000;
constexpr std::uint32_t exponent_bits = 0x7F800000;

// Which inputs of the arithmetic family pass through the clamp, by operation, destination and form.
struct ClampRow {
    Arith arith;
    bool to_acc;
    unsigned operands; // Operand bits
    bool fs_clamped;
    bool second_clamped;
};

// clang-format off
constexpr ClampRow clamp_rows[] = {
    // operation  ACC    forms                  fs     second
    {Arith::add,  false, vector | bc | q_reg,   true,  false},
    {Arith::add,  false, i_reg,                 false, false},
    {Arith::add,  true,  any_operand,           false, false},
    {Arith::sub,  false, any_operand,           true,  true},
    {Arith::sub,  true,  any_operand,           false, false},
    {Arith::mul,  false, any_operand,           true,  true},
    {Arith::mul,  true,  any_operand,           true,  false},
    {Arith::madd, false, vector,                true,  false},
    {Arith::madd, false, bc | i_reg | q_reg,    true,  true},
    {Arith::madd, true,  any_operand,           true,  true},
    {Arith::msub, false, any_operand,           false, false},
    {Arith::msub, true,  any_operand,           false, false},
};
// clang-format on

struct VuArithForm {
    std::uint16_t op = op_invalid;
    Arith arith = Arith::add;
    Operand operand = vector;
    bool to_acc = false;
};

constexpr VuArithForm arith_forms[] = {
    {op_vaddbc, Arith::add, bc, false},     {op_vsubbc, Arith::sub, bc, false},
    {op_vmaddbc, Arith::madd, bc, false},   {op_vmsubbc, Arith::msub, bc, false},
    {op_vmulbc, Arith::mul, bc, false},     {op_vmulq, Arith::mul, q_reg, false},
    {op_vaddq, Arith::add, q_reg, false},   {op_vmaddq, Arith::madd, q_reg, false},
    {op_vsubq, Arith::sub, q_reg, false},   {op_vmsubq, Arith::msub, q_reg, false},
    {op_vmuli, Arith::mul, i_reg, false},   {op_vaddi, Arith::add, i_reg, false},
    {op_vmaddi, Arith::madd, i_reg, false}, {op_vsubi, Arith::sub, i_reg, false},
    {op_vmsubi, Arith::msub, i_reg, false}, {op_vadd, Arith::add, vector, false},
    {op_vmadd, Arith::madd, vector, false}, {op_vmul, Arith::mul, vector, false},
    {op_vsub, Arith::sub, vector, false},   {op_vmsub, Arith::msub, vector, false},
    {op_vaddabc, Arith::add, bc, true},     {op_vsubabc, Arith::sub, bc, true},
    {op_vmaddabc, Arith::madd, bc, true},   {op_vmsubabc, Arith::msub, bc, true},
    {op_vmulabc, Arith::mul, bc, true},     {op_vmulaq, Arith::mul, q_reg, true},
    {op_vaddaq, Arith::add, q_reg, true},   {op_vmaddaq, Arith::madd, q_reg, true},
    {op_vsubaq, Arith::sub, q_reg, true},   {op_vmsubaq, Arith::msub, q_reg, true},
    {op_vmulai, Arith::mul, i_reg, true},   {op_vaddai, Arith::add, i_reg, true},
    {op_vmaddai, Arith::madd, i_reg, true}, {op_vsubai, Arith::sub, i_reg, true},
    {op_vmsubai, Arith::msub, i_reg, true}, {op_vadda, Arith::add, vector, true},
    {op_vmadda, Arith::madd, vector, true}, {op_vmula, Arith::mul, vector, true},
    {op_vsuba, Arith::sub, vector, true},   {op_vmsuba, Arith::msub, vector, true},
};

constexpr ClampRow clamp_rule(const VuArithForm& form) {
    for (const ClampRow& row : clamp_rows)
        if (row.arith == form.arith && row.to_acc == form.to_acc && (row.operands & form.operand))
            return row;
    return {};
}

constexpr std::array<VuArithForm, op_count> make_arith_table() {
    std::array<VuArithForm, op_count> table{};
    for (const VuArithForm& form : arith_forms)
        table[form.op] = form;
    return table;
}
constexpr std::array<VuArithForm, op_count> arith_table = make_arith_table();

llvm::FixedVectorType* lanes_of(llvm::Type* element) {
    return llvm::FixedVectorType::get(element, 4);
}

} // namespace

// Infinities and NaNs become the largest finite value of their sign; everything else, denormals
// included, passes unchanged. On four lanes two integer minimums are cheaper than the float-class test
// of the FPU's clamp: as signed integers +infinity and positive NaNs lie above +Fmax, as unsigned
// integers the negative ones lie above -Fmax.
llvm::Value* clamp_vector(GuestEmitter& e, llvm::Value* lanes) {
    llvm::IRBuilder<>& b = e.builder();
    llvm::Value* bits = b.CreateBitCast(lanes, lanes_of(e.i32()));
    bits = b.CreateBinaryIntrinsic(llvm::Intrinsic::smin, bits, e.splat_int(e.const_i32(fmax_bits)));
    bits =
        b.CreateBinaryIntrinsic(llvm::Intrinsic::umin, bits, e.splat_int(e.const_i32(fmax_bits | sign_bit)));
    return b.CreateBitCast(bits, lanes_of(e.float_type()));
}

namespace {

llvm::Value* vu_second_operand(GuestEmitter& e, const Insn& insn, unsigned operand) {
    switch (operand) {
    case bc:
        return e.splat_float(e.load_vf_lane(insn.ft(), insn.bc()));
    case i_reg:
        return e.splat_float(e.load_context(e.float_type(), e.config().i));
    case q_reg:
        return e.splat_float(e.load_context(e.float_type(), e.config().q));
    default:
        return e.load_vf(insn.ft());
    }
}

// The arithmetic family.

// Each a single operation in the runtime's rounding mode; the fused forms multiply, then add.
llvm::Value* arith_value(llvm::IRBuilder<>& b, Arith arith, llvm::Value* a, llvm::Value* s,
                         llvm::Value* acc) {
    switch (arith) {
    case Arith::add:
        return b.CreateFAdd(a, s);
    case Arith::sub:
        return b.CreateFSub(a, s);
    case Arith::mul:
        return b.CreateFMul(a, s);
    case Arith::madd:
        return b.CreateFAdd(acc, b.CreateFMul(a, s));
    case Arith::msub:
        break;
    }
    return b.CreateFSub(acc, b.CreateFMul(a, s));
}

void vector_arith(GuestEmitter& e, const Insn& insn, const VuArithForm& form) {
    unsigned fs = insn.fs(), ft = insn.ft(), fd = insn.fd(), dest = insn.dest();
    llvm::Value* result;
    if (form.arith == Arith::sub && form.operand == vector && !form.to_acc && fs == ft) {
        // x - x is +0.0 whatever x holds, infinities and NaNs included.
        result = llvm::ConstantAggregateZero::get(lanes_of(e.float_type()));
    } else if (form.arith == Arith::add && form.operand == bc && !form.to_acc && ft == 0 && insn.bc() != 3 &&
               fd != 0) {
        // Adding VF0's zero lane is how the game copies a register: the bits pass unchanged.
        result = e.load_vf(fs);
    } else {
        ClampRow rule = clamp_rule(form);
        llvm::Value* a = e.load_vf(fs);
        if (rule.fs_clamped)
            a = clamp_vector(e, a);
        llvm::Value* s = vu_second_operand(e, insn, form.operand);
        if (rule.second_clamped)
            s = clamp_vector(e, s);
        bool fused = form.arith == Arith::madd || form.arith == Arith::msub;
        result = arith_value(e.builder(), form.arith, e.runtime_value(a), e.runtime_value(s),
                             fused ? e.runtime_value(e.load_acc()) : nullptr);
    }
    if (form.to_acc)
        e.store_vf_masked(e.config().vu_acc, result, dest);
    else
        e.store_vf(fd, result, dest);
    set_mac_flags(e, result, dest);
}

void vu_arith(GuestEmitter& e, const Insn& insn) {
    vector_arith(e, insn, arith_table[insn.op]);
}

// The other operations.

// Floats ordered by their bits: negative values count down from 0, the others up from 0x7FFFFFFF, so
// that +0.0 and -0.0 share a key and NaNs lie beyond the infinities of their sign.
llvm::Value* lane_key(llvm::IRBuilder<>& b, llvm::Value* lanes) {
    llvm::Value* bits = b.CreateBitCast(lanes, lanes_of(b.getInt32Ty()));
    llvm::Value* negative = b.CreateICmpSLT(bits, llvm::Constant::getNullValue(bits->getType()));
    return b.CreateSelect(negative, b.CreateNot(bits),
                          b.CreateAdd(bits, b.CreateVectorSplat(4, b.getInt32(0x7FFFFFFF))));
}

void vu_max_min(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    struct Form {
        std::uint16_t op;
        bool max;
        Operand operand;
    };
    static constexpr Form forms[] = {{op_vmax, true, vector}, {op_vmaxbc, true, bc},
                                     {op_vmaxi, true, i_reg}, {op_vmini, false, vector},
                                     {op_vminibc, false, bc}, {op_vminii, false, i_reg}};
    const Form* form = forms;
    while (form->op != insn.op)
        ++form;
    llvm::Value* fs = e.load_vf(insn.fs());
    llvm::Value* second = vu_second_operand(e, insn, form->operand);
    llvm::Value* fs_key = lane_key(b, fs);
    llvm::Value* second_key = lane_key(b, second);
    // On equal keys both take the second operand.
    llvm::Value* take_fs =
        form->max ? b.CreateICmpUGT(fs_key, second_key) : b.CreateICmpUGT(second_key, fs_key);
    e.store_vf(insn.fd(), b.CreateSelect(take_fs, fs, second), insn.dest());
}

// The outer-product pair: fs.yzx times ft.zxy, lane by lane.
std::pair<llvm::Value*, llvm::Value*> outer_product_operands(llvm::IRBuilder<>& b, llvm::Value* fs,
                                                             llvm::Value* ft) {
    return {b.CreateShuffleVector(fs, {1, 2, 0, 3}), b.CreateShuffleVector(ft, {2, 0, 1, 3})};
}

void vu_opmula(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& ir = e.builder();
    auto [a, b] = outer_product_operands(ir, e.runtime_value(e.load_vf(insn.fs())),
                                         e.runtime_value(e.load_vf(insn.ft())));
    e.store_vf_masked(e.config().vu_acc, ir.CreateFMul(a, b), 14);
}

void vu_opmsub(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& ir = e.builder();
    constexpr unsigned xyz = 14;
    auto [a, b] = outer_product_operands(ir, e.runtime_value(e.load_vf(insn.fs())),
                                         e.runtime_value(e.load_vf(insn.ft())));
    llvm::Value* result = ir.CreateFSub(e.runtime_value(e.load_acc()), ir.CreateFMul(a, b));
    result = ir.CreateInsertElement(result, llvm::ConstantFP::get(e.float_type(), 0.0), std::uint64_t{3});
    e.store_vf(insn.fd(), result, xyz);
    set_mac_flags(e, result, xyz);
}

// Fixed-point scales of itof and ftoi 0, 4, 12 and 15, as powers of two.
unsigned fixed_point_bits(std::uint16_t op, std::uint16_t first) {
    constexpr unsigned bits[] = {0, 4, 12, 15};
    return bits[op - first];
}

void vu_itof(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    if (insn.ft() == 0)
        return;
    llvm::Value* ints = b.CreateBitCast(e.load_vf(insn.fs()), lanes_of(e.i32()));
    llvm::Value* result = b.CreateSIToFP(e.runtime_value(ints), lanes_of(e.float_type()));
    if (unsigned bits = fixed_point_bits(insn.op, op_vitof0))
        // Multiplying by the exact reciprocal of a power of two rounds as the division would.
        result =
            b.CreateFMul(result, e.splat_float(llvm::ConstantFP::get(e.float_type(), 1.0 / (1u << bits))));
    e.store_vf(insn.ft(), result, insn.dest());
}

// Values beyond the 32-bit range, NaNs included, saturate by their sign bit as the console does.
void vu_ftoi(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    if (insn.ft() == 0)
        return;
    llvm::Value* x = e.runtime_value(e.load_vf(insn.fs()));
    if (unsigned bits = fixed_point_bits(insn.op, op_vftoi0))
        x = b.CreateFMul(x, e.splat_float(llvm::ConstantFP::get(e.float_type(), double(1u << bits))));
    llvm::Value* in_range =
        b.CreateAnd(b.CreateFCmpOGE(x, e.splat_float(llvm::ConstantFP::get(e.float_type(), -2147483648.0))),
                    b.CreateFCmpOLT(x, e.splat_float(llvm::ConstantFP::get(e.float_type(), 2147483648.0))));
    llvm::Value* negative = b.CreateICmpSLT(b.CreateBitCast(x, lanes_of(e.i32())),
                                            llvm::Constant::getNullValue(lanes_of(e.i32())));
    llvm::Value* saturated =
        b.CreateSelect(negative, e.splat_int(e.const_i32(sign_bit)), e.splat_int(e.const_i32(0x7FFFFFFF)));
    // fptosi of an out-of-range lane is poison, which the select never chooses.
    llvm::Value* result = b.CreateSelect(in_range, b.CreateFPToSI(x, lanes_of(e.i32())), saturated);
    e.store_vf(insn.ft(), result, insn.dest());
}

void vu_abs(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    if (insn.ft() == 0)
        return;
    llvm::Value* bits = b.CreateBitCast(e.load_vf(insn.fs()), lanes_of(e.i32()));
    e.store_vf(insn.ft(), b.CreateAnd(bits, e.splat_int(e.const_i32(~sign_bit))), insn.dest());
}

// Six judgement bits, x > +w, x < -w, y > +w, ... (ordered, so a NaN sets neither), shifted in above
// the newest clip value.
void vu_clip(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    llvm::Value* w = e.splat_float(
        b.CreateUnaryIntrinsic(llvm::Intrinsic::fabs, e.runtime_value(e.load_vf_lane(insn.ft(), 3))));
    llvm::Value* fs = e.runtime_value(e.load_vf(insn.fs()));
    auto bits = [&](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
        return llvm::ConstantVector::get({e.const_i32(x), e.const_i32(y), e.const_i32(z), e.const_i32(0)});
    };
    llvm::Value* zero = llvm::ConstantAggregateZero::get(lanes_of(e.i32()));
    llvm::Value* above = b.CreateSelect(b.CreateFCmpOGT(fs, w), bits(1, 4, 16), zero);
    llvm::Value* below = b.CreateSelect(b.CreateFCmpOLT(fs, b.CreateFNeg(w)), bits(2, 8, 32), zero);
    llvm::Value* judgement = b.CreateOrReduce(b.CreateOr(above, below));
    set_clip_flag(e, b.CreateOr(b.CreateShl(e.latest_flag(FlagRing::clip), 6), judgement));
}

void vu_nop(GuestEmitter&, const Insn&) {}

void vu_move(GuestEmitter& e, const Insn& insn) {
    if (insn.ft() != 0)
        e.store_vf(insn.ft(), e.load_vf(insn.fs()), insn.dest());
}

void vu_mr32(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    if (insn.ft() == 0)
        return;
    llvm::Value* fs = e.load_vf(insn.fs());
    if (insn.ft() == insn.fs())
        e.store_context(e.to_int(b.CreateExtractElement(fs, std::uint64_t{0})), e.config().vu_scratch);
    e.store_vf(insn.ft(), b.CreateShuffleVector(fs, {1, 2, 3, 0}), insn.dest());
}

// DIV, SQRT and RSQRT leave their result in the Q pipeline; it reaches Q by time in VU1 code and at the
// next WAITQ in EE code.
void vu_q_operation(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& ir = e.builder();
    llvm::Value* a = e.to_int(e.load_vf_lane(insn.fs(), insn.fsf()));
    llvm::Value* b = e.to_int(e.load_vf_lane(insn.ft(), insn.ftf()));
    llvm::Value* dividend = e.runtime_value(e.to_float(a));
    llvm::Value* divisor = e.runtime_value(e.to_float(b));
    llvm::Value* b_magnitude = ir.CreateUnaryIntrinsic(llvm::Intrinsic::fabs, divisor);
    if (insn.op == op_vsqrt) {
        llvm::Value* root = ir.CreateUnaryIntrinsic(llvm::Intrinsic::sqrt, b_magnitude);
        return start_q_operation(e, 7, e.to_int(root), nullptr);
    }
    // A zero or denormal divisor gives the largest finite value with the quotient's sign.
    llvm::Value* zero_test = ir.CreateICmpEQ(ir.CreateAnd(b, exponent_bits), e.const_i32(0));
    llvm::Value* by_zero = ir.CreateOr(ir.CreateAnd(ir.CreateXor(a, b), sign_bit), e.const_i32(fmax_bits));
    llvm::Value* quotient;
    unsigned latency;
    if (insn.op == op_vdiv) {
        quotient = ir.CreateFDiv(dividend, divisor);
        latency = 7;
    } else {
        // The root of a negative divisor is taken of its magnitude, as SQRT does.
        llvm::Value* root = ir.CreateUnaryIntrinsic(llvm::Intrinsic::sqrt, b_magnitude);
        quotient = ir.CreateFMul(dividend, ir.CreateFDiv(llvm::ConstantFP::get(e.float_type(), 1.0), root));
        latency = 13;
    }
    start_q_operation(e, latency, ir.CreateSelect(zero_test, by_zero, e.to_int(quotient)), zero_test);
}

void vu_waitq(GuestEmitter& e, const Insn&) {
    complete_q_operation(e);
}

void vu_mtir(GuestEmitter& e, const Insn& insn) {
    e.store_vi(insn.it(), e.to_int(e.load_vf_lane(insn.fs(), insn.fsf())));
}

void vu_mfir(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    if (insn.ft() == 0)
        return;
    llvm::Value* value = b.CreateSExt(b.CreateTrunc(e.load_vi(insn.is()), b.getInt16Ty()), e.i32());
    e.store_vf(insn.ft(), e.splat_int(value), insn.dest());
}

void vu_integer(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    static constexpr std::pair<std::uint16_t, llvm::Instruction::BinaryOps> operations[] = {
        {op_viadd, llvm::Instruction::Add},
        {op_visub, llvm::Instruction::Sub},
        {op_viand, llvm::Instruction::And},
        {op_vior, llvm::Instruction::Or}};
    const auto* operation = operations;
    while (operation->first != insn.op)
        ++operation;
    if (insn.id() != 0)
        e.store_vi(insn.id(), b.CreateBinOp(operation->second, e.load_vi(insn.is()), e.load_vi(insn.it())));
}

void vu_iaddi(GuestEmitter& e, const Insn& insn) {
    llvm::IRBuilder<>& b = e.builder();
    // imm5 in the fd field, signed.
    auto imm5 = static_cast<std::uint32_t>(static_cast<std::int32_t>(insn.sa() << 27) >> 27);
    if (insn.it() != 0)
        e.store_vi(insn.it(), b.CreateAdd(e.load_vi(insn.is()), e.const_i32(imm5)));
}

// The macro operations VU0 code cannot run from EE code (microprogram calls, the VU memory and
// random-number operations) have no row; the EE translator stops before them.
constexpr OpRow other_rows[] = {
    {op_vmax, vu_max_min},     {op_vmaxbc, vu_max_min},    {op_vmaxi, vu_max_min},
    {op_vmini, vu_max_min},    {op_vminibc, vu_max_min},   {op_vminii, vu_max_min},
    {op_vopmula, vu_opmula},   {op_vopmsub, vu_opmsub},    {op_vitof0, vu_itof},
    {op_vitof4, vu_itof},      {op_vitof12, vu_itof},      {op_vitof15, vu_itof},
    {op_vftoi0, vu_ftoi},      {op_vftoi4, vu_ftoi},       {op_vftoi12, vu_ftoi},
    {op_vftoi15, vu_ftoi},     {op_vabs, vu_abs},          {op_vclip, vu_clip},
    {op_vnop, vu_nop},         {op_vmove, vu_move},        {op_vmr32, vu_mr32},
    {op_vdiv, vu_q_operation}, {op_vsqrt, vu_q_operation}, {op_vrsqrt, vu_q_operation},
    {op_vwaitq, vu_waitq},     {op_vmtir, vu_mtir},        {op_vmfir, vu_mfir},
    {op_viadd, vu_integer},    {op_visub, vu_integer},     {op_viand, vu_integer},
    {op_vior, vu_integer},     {op_viaddi, vu_iaddi},
};

constexpr std::array<OpRow, std::size(arith_forms) + std::size(other_rows)> make_rows() {
    std::array<OpRow, std::size(arith_forms) + std::size(other_rows)> rows{};
    std::size_t i = 0;
    for (const VuArithForm& form : arith_forms)
        rows[i++] = {form.op, vu_arith};
    for (const OpRow& row : other_rows)
        rows[i++] = row;
    return rows;
}
constexpr auto rows = make_rows();

constexpr std::array<OpHandler, op_count> handlers = handlers_by_op<op_count>(rows);

} // namespace

void start_q_operation(GuestEmitter& e, unsigned latency, llvm::Value* result, llvm::Value* zero_test) {
    llvm::IRBuilder<>& b = e.builder();
    llvm::Value* now = b.CreateAdd(e.load_context(e.i32(), e.config().ring_counter),
                                   e.const_i32(static_cast<std::uint32_t>(e.vu_form().cycle_offset)));
    e.store_context(b.CreateAdd(now, e.const_i32(latency)), e.config().q_pipeline);
    e.store_context(result, e.config().q_pipeline + 4);
    e.store_context(zero_test ? b.CreateZExt(zero_test, e.i32()) : e.const_i32(0), e.config().q_divide_flag);
}

void complete_q_operation(GuestEmitter& e) {
    e.store_context(e.load_context(e.i32(), e.config().q_pipeline + 4), e.config().q);
    e.store_context(e.const_i32(0), e.config().q_pipeline);
}

// The ready time is compared by its distance from now, so the result arrives on time across the
// counter's wrap.
void resolve_q_at(GuestEmitter& e, std::int32_t pair_cycle) {
    llvm::IRBuilder<>& b = e.builder();
    const std::uint32_t pipeline = e.config().q_pipeline;
    llvm::Value* now = b.CreateAdd(e.load_context(e.i32(), e.config().ring_counter),
                                   e.const_i32(static_cast<std::uint32_t>(pair_cycle)));
    llvm::Value* ready = e.load_context(e.i32(), pipeline);
    llvm::Value* reached = e.time_reached(ready, now);
    e.store_context(
        b.CreateSelect(reached, e.load_context(e.i32(), pipeline + 4), e.load_context(e.i32(), e.config().q)),
        e.config().q);
    e.store_context(b.CreateSelect(reached, e.const_i32(0), ready), pipeline);
}

std::span<const OpRow> vu_rows() {
    return rows;
}

bool emit_vector_op(GuestEmitter& e, const Insn& insn, const VuForm& form) {
    if (insn.op >= op_count || handlers[insn.op] == nullptr)
        return false;
    e.set_vu_form(form);
    handlers[insn.op](e, insn);
    return true;
}

} // namespace qor
