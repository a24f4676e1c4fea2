// Vector-unit operations: the COP2 macro instructions of EE code, which VU1 microcode shares, and the
// transfers between the EE and VU0. Registers live in the context and are read and written there at
// every operation.
#include "recomp/translate/ee/function_translator.h"

#include "common/error.h"
#include "recomp/translate/ops/ops.h"

#include <llvm/IR/Intrinsics.h>

#include <array>

namespace qor {

namespace {

using Ops = FunctionTranslator;
using VuHandler = void (FunctionTranslator::*)(const Insn& insn);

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

} // namespace

struct VuArithForm {
    std::uint16_t op;
    Arith arith;
    Operand operand;
    bool to_acc;
};

namespace {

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

// The macro operations VU0 code cannot run from EE code (microprogram calls, the VU memory and
// random-number operations) have no row; the EE translator stops before them.
constexpr std::pair<std::uint16_t, VuHandler> vu_rows[] = {
    {op_vmax, &Ops::vu_max_min},     {op_vmaxbc, &Ops::vu_max_min},    {op_vmaxi, &Ops::vu_max_min},
    {op_vmini, &Ops::vu_max_min},    {op_vminibc, &Ops::vu_max_min},   {op_vminii, &Ops::vu_max_min},
    {op_vopmula, &Ops::vu_opmula},   {op_vopmsub, &Ops::vu_opmsub},    {op_vitof0, &Ops::vu_itof},
    {op_vitof4, &Ops::vu_itof},      {op_vitof12, &Ops::vu_itof},      {op_vitof15, &Ops::vu_itof},
    {op_vftoi0, &Ops::vu_ftoi},      {op_vftoi4, &Ops::vu_ftoi},       {op_vftoi12, &Ops::vu_ftoi},
    {op_vftoi15, &Ops::vu_ftoi},     {op_vabs, &Ops::vu_abs},          {op_vclip, &Ops::vu_clip},
    {op_vnop, &Ops::vu_nop},         {op_vmove, &Ops::vu_move},        {op_vmr32, &Ops::vu_mr32},
    {op_vdiv, &Ops::vu_q_operation}, {op_vsqrt, &Ops::vu_q_operation}, {op_vrsqrt, &Ops::vu_q_operation},
    {op_vwaitq, &Ops::vu_waitq},     {op_vmtir, &Ops::vu_mtir},        {op_vmfir, &Ops::vu_mfir},
    {op_viadd, &Ops::vu_integer},    {op_visub, &Ops::vu_integer},     {op_viand, &Ops::vu_integer},
    {op_vior, &Ops::vu_integer},     {op_viaddi, &Ops::vu_iaddi},
};

struct VuTables {
    std::array<VuHandler, op_count> handlers{};
    std::array<VuArithForm, op_count> forms{};
};

constexpr VuTables make_vu_tables() {
    VuTables tables;
    for (const auto& [op, handler] : vu_rows)
        tables.handlers[op] = handler;
    for (const VuArithForm& form : arith_forms) {
        tables.handlers[form.op] = &Ops::vu_arith;
        tables.forms[form.op] = form;
    }
    return tables;
}

constexpr VuTables vu_tables = make_vu_tables();

// Register fields of the macro and upper formats; integer registers are numbered modulo 16.
unsigned field_is(const Insn& insn) {
    return insn.rd() & 15;
}
unsigned field_it(const Insn& insn) {
    return insn.rt() & 15;
}
unsigned field_id(const Insn& insn) {
    return insn.sa() & 15;
}
unsigned field_fsf(const Insn& insn) {
    return (insn.word >> 21) & 3;
}
unsigned field_ftf(const Insn& insn) {
    return (insn.word >> 23) & 3;
}

} // namespace

bool has_vu0_translation(std::uint16_t op) {
    return op < op_count && vu_tables.handlers[op] != nullptr;
}

bool FunctionTranslator::translate_vu0(const Insn& insn, std::uint32_t) {
    if (!has_vu0_translation(insn.op))
        return false;
    (this->*vu_tables.handlers[insn.op])(insn);
    return true;
}

// Registers.

static std::uint32_t vf_offset(const TranslatorConfig& config, unsigned n) {
    return config.vf_base + 16 * n;
}

static llvm::FixedVectorType* lanes_of(llvm::Type* element) {
    return llvm::FixedVectorType::get(element, 4);
}

llvm::Value* FunctionTranslator::load_vf(unsigned n) {
    if (n == 0) {
        llvm::Constant* zero = llvm::ConstantFP::get(float_, 0.0);
        return llvm::ConstantVector::get({zero, zero, zero, llvm::ConstantFP::get(float_, 1.0)});
    }
    return load_context(lanes_of(float_), vf_offset(config_, n));
}

llvm::Value* FunctionTranslator::load_vf_lane(unsigned n, unsigned lane) {
    if (n == 0)
        return llvm::ConstantFP::get(float_, lane == 3 ? 1.0 : 0.0);
    return load_context(float_, vf_offset(config_, n) + 4 * lane);
}

// Lane x takes the new value when bit 3 of the mask is set, y bit 2, z bit 1, w bit 0.
void FunctionTranslator::store_vf_masked(std::uint32_t offset, llvm::Value* value, unsigned dest) {
    if (dest == 0)
        return;
    value = builder_.CreateBitCast(value, lanes_of(float_));
    if (dest != 15) {
        llvm::Constant* keep[4];
        for (unsigned lane = 0; lane < 4; ++lane)
            keep[lane] = builder_.getInt1((dest >> (3 - lane)) & 1);
        value = builder_.CreateSelect(llvm::ConstantVector::get(keep), value,
                                      load_context(lanes_of(float_), offset));
    }
    store_context(value, offset);
}

void FunctionTranslator::store_vf(unsigned n, llvm::Value* value, unsigned dest) {
    if (n != 0)
        store_vf_masked(vf_offset(config_, n), value, dest);
}

llvm::Value* FunctionTranslator::load_vi(unsigned n) {
    n &= 15;
    return n == 0 ? const_i32(0) : load_context(i32_, config_.vi_base + 4 * n);
}

void FunctionTranslator::store_vi(unsigned n, llvm::Value* value) {
    n &= 15;
    if (n != 0)
        store_context(value, config_.vi_base + 4 * n);
}

// Infinities and NaNs become the largest finite value of their sign; everything else, denormals
// included, passes unchanged. On four lanes two integer minimums are cheaper than the float-class test
// of the FPU's clamp: as signed integers +infinity and positive NaNs lie above +Fmax, as unsigned
// integers the negative ones lie above -Fmax.
llvm::Value* FunctionTranslator::clamp_vector(llvm::Value* lanes) {
    llvm::Value* bits = builder_.CreateBitCast(lanes, lanes_of(i32_));
    bits = builder_.CreateBinaryIntrinsic(llvm::Intrinsic::smin, bits, splat_int(const_i32(fmax_bits)));
    bits = builder_.CreateBinaryIntrinsic(llvm::Intrinsic::umin, bits,
                                          splat_int(const_i32(fmax_bits | sign_bit)));
    return builder_.CreateBitCast(bits, lanes_of(float_));
}

llvm::Value* FunctionTranslator::vu_second_operand(const Insn& insn, unsigned operand) {
    switch (operand) {
    case bc:
        return splat_float(load_vf_lane(insn.ft(), insn.bc()));
    case i_reg:
        return splat_float(load_context(float_, config_.i));
    case q_reg:
        return splat_float(load_context(float_, config_.q));
    default:
        return load_vf(insn.ft());
    }
}

// The arithmetic family.

void FunctionTranslator::vu_arith(const Insn& insn) {
    vector_arith(insn, vu_tables.forms[insn.op]);
}

// Each a single operation in the runtime's rounding mode; the fused forms multiply, then add.
static llvm::Value* arith_value(llvm::IRBuilder<>& b, Arith arith, llvm::Value* a, llvm::Value* s,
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

void FunctionTranslator::vector_arith(const Insn& insn, const VuArithForm& form) {
    unsigned fs = insn.fs(), ft = insn.ft(), fd = insn.fd(), dest = insn.dest();
    llvm::Value* result;
    if (form.arith == Arith::sub && form.operand == vector && !form.to_acc && fs == ft) {
        // x - x is +0.0 whatever x holds, infinities and NaNs included.
        result = llvm::ConstantAggregateZero::get(lanes_of(float_));
    } else if (form.arith == Arith::add && form.operand == bc && !form.to_acc && ft == 0 && insn.bc() != 3 &&
               fd != 0) {
        // Adding VF0's zero lane is how the game copies a register: the bits pass unchanged.
        result = load_vf(fs);
    } else {
        ClampRow rule = clamp_rule(form);
        llvm::Value* a = load_vf(fs);
        if (rule.fs_clamped)
            a = clamp_vector(a);
        llvm::Value* s = vu_second_operand(insn, form.operand);
        if (rule.second_clamped)
            s = clamp_vector(s);
        bool fused = form.arith == Arith::madd || form.arith == Arith::msub;
        result = arith_value(builder_, form.arith, runtime_value(a), runtime_value(s),
                             fused ? runtime_value(load_acc()) : nullptr);
    }
    if (form.to_acc)
        store_vf_masked(config_.vu_acc, result, dest);
    else
        store_vf(fd, result, dest);
    set_mac_flags(result, dest);
}

// The other operations.

// Floats ordered by their bits: negative values count down from 0, the others up from 0x7FFFFFFF, so
// that +0.0 and -0.0 share a key and NaNs lie beyond the infinities of their sign.
static llvm::Value* lane_key(llvm::IRBuilder<>& b, llvm::Value* lanes) {
    llvm::Value* bits = b.CreateBitCast(lanes, lanes_of(b.getInt32Ty()));
    llvm::Value* negative = b.CreateICmpSLT(bits, llvm::Constant::getNullValue(bits->getType()));
    return b.CreateSelect(negative, b.CreateNot(bits),
                          b.CreateAdd(bits, b.CreateVectorSplat(4, b.getInt32(0x7FFFFFFF))));
}

void FunctionTranslator::vu_max_min(const Insn& insn) {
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
    llvm::Value* fs = load_vf(insn.fs());
    llvm::Value* second = vu_second_operand(insn, form->operand);
    llvm::Value* fs_key = lane_key(builder_, fs);
    llvm::Value* second_key = lane_key(builder_, second);
    // On equal keys both take the second operand.
    llvm::Value* take_fs =
        form->max ? builder_.CreateICmpUGT(fs_key, second_key) : builder_.CreateICmpUGT(second_key, fs_key);
    store_vf(insn.fd(), builder_.CreateSelect(take_fs, fs, second), insn.dest());
}

// The outer-product pair: fs.yzx times ft.zxy, lane by lane.
static std::pair<llvm::Value*, llvm::Value*> outer_product_operands(llvm::IRBuilder<>& b, llvm::Value* fs,
                                                                    llvm::Value* ft) {
    return {b.CreateShuffleVector(fs, {1, 2, 0, 3}), b.CreateShuffleVector(ft, {2, 0, 1, 3})};
}

void FunctionTranslator::vu_opmula(const Insn& insn) {
    auto [a, b] = outer_product_operands(builder_, runtime_value(load_vf(insn.fs())),
                                         runtime_value(load_vf(insn.ft())));
    store_vf_masked(config_.vu_acc, builder_.CreateFMul(a, b), 14);
}

void FunctionTranslator::vu_opmsub(const Insn& insn) {
    constexpr unsigned xyz = 14;
    auto [a, b] = outer_product_operands(builder_, runtime_value(load_vf(insn.fs())),
                                         runtime_value(load_vf(insn.ft())));
    llvm::Value* result = builder_.CreateFSub(runtime_value(load_acc()), builder_.CreateFMul(a, b));
    result = builder_.CreateInsertElement(result, llvm::ConstantFP::get(float_, 0.0), std::uint64_t{3});
    store_vf(insn.fd(), result, xyz);
    set_mac_flags(result, xyz);
}

// Fixed-point scales of itof and ftoi 0, 4, 12 and 15, as powers of two.
static unsigned fixed_point_bits(std::uint16_t op, std::uint16_t first) {
    constexpr unsigned bits[] = {0, 4, 12, 15};
    return bits[op - first];
}

void FunctionTranslator::vu_itof(const Insn& insn) {
    if (insn.ft() == 0)
        return;
    llvm::Value* ints = builder_.CreateBitCast(load_vf(insn.fs()), lanes_of(i32_));
    llvm::Value* result = builder_.CreateSIToFP(runtime_value(ints), lanes_of(float_));
    if (unsigned bits = fixed_point_bits(insn.op, op_vitof0))
        // Multiplying by the exact reciprocal of a power of two rounds as the division would.
        result = builder_.CreateFMul(result, splat_float(llvm::ConstantFP::get(float_, 1.0 / (1u << bits))));
    store_vf(insn.ft(), result, insn.dest());
}

// Values beyond the 32-bit range, NaNs included, saturate by their sign bit as the console does.
void FunctionTranslator::vu_ftoi(const Insn& insn) {
    if (insn.ft() == 0)
        return;
    llvm::Value* x = runtime_value(load_vf(insn.fs()));
    if (unsigned bits = fixed_point_bits(insn.op, op_vftoi0))
        x = builder_.CreateFMul(x, splat_float(llvm::ConstantFP::get(float_, double(1u << bits))));
    llvm::Value* in_range = builder_.CreateAnd(
        builder_.CreateFCmpOGE(x, splat_float(llvm::ConstantFP::get(float_, -2147483648.0))),
        builder_.CreateFCmpOLT(x, splat_float(llvm::ConstantFP::get(float_, 2147483648.0))));
    llvm::Value* negative = builder_.CreateICmpSLT(builder_.CreateBitCast(x, lanes_of(i32_)),
                                                   llvm::Constant::getNullValue(lanes_of(i32_)));
    llvm::Value* saturated =
        builder_.CreateSelect(negative, splat_int(const_i32(sign_bit)), splat_int(const_i32(0x7FFFFFFF)));
    // fptosi of an out-of-range lane is poison, which the select never chooses.
    llvm::Value* result =
        builder_.CreateSelect(in_range, builder_.CreateFPToSI(x, lanes_of(i32_)), saturated);
    store_vf(insn.ft(), result, insn.dest());
}

void FunctionTranslator::vu_abs(const Insn& insn) {
    if (insn.ft() == 0)
        return;
    llvm::Value* bits = builder_.CreateBitCast(load_vf(insn.fs()), lanes_of(i32_));
    store_vf(insn.ft(), builder_.CreateAnd(bits, splat_int(const_i32(~sign_bit))), insn.dest());
}

// Six judgement bits, x > +w, x < -w, y > +w, ... (ordered, so a NaN sets neither), shifted in above
// the newest clip value.
void FunctionTranslator::vu_clip(const Insn& insn) {
    llvm::Value* w = splat_float(
        builder_.CreateUnaryIntrinsic(llvm::Intrinsic::fabs, runtime_value(load_vf_lane(insn.ft(), 3))));
    llvm::Value* fs = runtime_value(load_vf(insn.fs()));
    auto bits = [&](std::uint32_t x, std::uint32_t y, std::uint32_t z) {
        return llvm::ConstantVector::get({const_i32(x), const_i32(y), const_i32(z), const_i32(0)});
    };
    llvm::Value* zero = llvm::ConstantAggregateZero::get(lanes_of(i32_));
    llvm::Value* above = builder_.CreateSelect(builder_.CreateFCmpOGT(fs, w), bits(1, 4, 16), zero);
    llvm::Value* below =
        builder_.CreateSelect(builder_.CreateFCmpOLT(fs, builder_.CreateFNeg(w)), bits(2, 8, 32), zero);
    llvm::Value* judgement = builder_.CreateOrReduce(builder_.CreateOr(above, below));
    set_clip_flag(builder_.CreateOr(builder_.CreateShl(latest_flag(FlagRing::clip), 6), judgement));
}

void FunctionTranslator::vu_nop(const Insn&) {}

void FunctionTranslator::vu_move(const Insn& insn) {
    if (insn.ft() != 0)
        store_vf(insn.ft(), load_vf(insn.fs()), insn.dest());
}

void FunctionTranslator::vu_mr32(const Insn& insn) {
    if (insn.ft() == 0)
        return;
    llvm::Value* fs = load_vf(insn.fs());
    if (insn.ft() == insn.fs())
        store_context(to_int(builder_.CreateExtractElement(fs, std::uint64_t{0})), config_.vu_scratch);
    store_vf(insn.ft(), builder_.CreateShuffleVector(fs, {1, 2, 3, 0}), insn.dest());
}

// DIV, SQRT and RSQRT leave their result in the Q pipeline; it reaches Q by time in VU1 code and at the
// next WAITQ in EE code.
void FunctionTranslator::vu_q_operation(const Insn& insn) {
    llvm::Value* a = to_int(load_vf_lane(insn.fs(), field_fsf(insn)));
    llvm::Value* b = to_int(load_vf_lane(insn.ft(), field_ftf(insn)));
    llvm::Value* dividend = runtime_value(to_float(a));
    llvm::Value* divisor = runtime_value(to_float(b));
    llvm::Value* b_magnitude = builder_.CreateUnaryIntrinsic(llvm::Intrinsic::fabs, divisor);
    if (insn.op == op_vsqrt) {
        llvm::Value* root = builder_.CreateUnaryIntrinsic(llvm::Intrinsic::sqrt, b_magnitude);
        return start_q_operation(7, to_int(root), nullptr);
    }
    // A zero or denormal divisor gives the largest finite value with the quotient's sign.
    llvm::Value* zero_test = builder_.CreateICmpEQ(builder_.CreateAnd(b, exponent_bits), const_i32(0));
    llvm::Value* by_zero =
        builder_.CreateOr(builder_.CreateAnd(builder_.CreateXor(a, b), sign_bit), const_i32(fmax_bits));
    llvm::Value* quotient;
    unsigned latency;
    if (insn.op == op_vdiv) {
        quotient = builder_.CreateFDiv(dividend, divisor);
        latency = 7;
    } else {
        // The root of a negative divisor is taken of its magnitude, as SQRT does.
        llvm::Value* root = builder_.CreateUnaryIntrinsic(llvm::Intrinsic::sqrt, b_magnitude);
        quotient =
            builder_.CreateFMul(dividend, builder_.CreateFDiv(llvm::ConstantFP::get(float_, 1.0), root));
        latency = 13;
    }
    start_q_operation(latency, builder_.CreateSelect(zero_test, by_zero, to_int(quotient)), zero_test);
}

void FunctionTranslator::start_q_operation(unsigned latency, llvm::Value* result, llvm::Value* zero_test) {
    llvm::Value* now = builder_.CreateAdd(load_context(i32_, config_.ring_counter),
                                          const_i32(static_cast<std::uint32_t>(vu_form_.cycle_offset)));
    store_context(builder_.CreateAdd(now, const_i32(latency)), config_.q_pipeline);
    store_context(result, config_.q_pipeline + 4);
    store_context(zero_test ? builder_.CreateZExt(zero_test, i32_) : const_i32(0), config_.q_divide_flag);
}

void FunctionTranslator::vu_waitq(const Insn&) {
    store_context(load_context(i32_, config_.q_pipeline + 4), config_.q);
    store_context(const_i32(0), config_.q_pipeline);
}

void FunctionTranslator::vu_mtir(const Insn& insn) {
    store_vi(field_it(insn), to_int(load_vf_lane(insn.fs(), field_fsf(insn))));
}

void FunctionTranslator::vu_mfir(const Insn& insn) {
    if (insn.ft() == 0)
        return;
    llvm::Value* value =
        builder_.CreateSExt(builder_.CreateTrunc(load_vi(field_is(insn)), builder_.getInt16Ty()), i32_);
    store_vf(insn.ft(), splat_int(value), insn.dest());
}

void FunctionTranslator::vu_integer(const Insn& insn) {
    static constexpr std::pair<std::uint16_t, llvm::Instruction::BinaryOps> operations[] = {
        {op_viadd, llvm::Instruction::Add},
        {op_visub, llvm::Instruction::Sub},
        {op_viand, llvm::Instruction::And},
        {op_vior, llvm::Instruction::Or}};
    const auto* operation = operations;
    while (operation->first != insn.op)
        ++operation;
    if (field_id(insn) != 0)
        store_vi(field_id(insn),
                 builder_.CreateBinOp(operation->second, load_vi(field_is(insn)), load_vi(field_it(insn))));
}

void FunctionTranslator::vu_iaddi(const Insn& insn) {
    // imm5 in the fd field, signed.
    auto imm5 = static_cast<std::uint32_t>(static_cast<std::int32_t>(insn.sa() << 27) >> 27);
    if (field_it(insn) != 0)
        store_vi(field_it(insn), builder_.CreateAdd(load_vi(field_is(insn)), const_i32(imm5)));
}

// Transfers between the EE and VU0.

void FunctionTranslator::translate_qmfc2(const Insn& insn, std::uint32_t, bool) {
    // The slot's contents as they are, for VF0 too.
    std::uint32_t slot = vf_offset(config_, insn.rd());
    write_gpr(insn.rt(), load_context(i64_, slot));
    write_gpr_hi(insn.rt(), load_context(i64_, slot + 8));
}

void FunctionTranslator::translate_qmtc2(const Insn& insn, std::uint32_t, bool) {
    if (insn.rd() == 0)
        return;
    std::uint32_t slot = vf_offset(config_, insn.rd());
    store_context(read_gpr(insn.rt()), slot);
    store_context(read_gpr_hi(insn.rt()), slot + 8);
}

void FunctionTranslator::translate_lqc2(const Insn& insn, std::uint32_t, bool) {
    if (insn.rt() != 0)
        load128(address(insn), vf_offset(config_, insn.rt()));
}

void FunctionTranslator::translate_sqc2(const Insn& insn, std::uint32_t address_of_insn, bool in_delay_slot) {
    std::uint32_t slot = vf_offset(config_, insn.rt());
    store128(address(insn), load_context(i64_, slot), load_context(i64_, slot + 8), address_of_insn + 4,
             in_delay_slot);
}

void FunctionTranslator::translate_cfc2(const Insn& insn, std::uint32_t, bool) {
    if (insn.rt() == 0)
        return;
    unsigned reg = insn.rd();
    llvm::Value* value;
    if (reg <= 15) {
        value = builder_.CreateAnd(load_vi(reg), 0xFFFF);
    } else if (reg == 17 || reg == 18) {
        auto [ring, word] = reg == 17 ? std::pair{FlagRing::mac, config_.mac_flag}
                                      : std::pair{FlagRing::clip, config_.clip_flag};
        resolve_flag(ring, word);
        value = load_context(i32_, word);
    } else if (reg >= 20 && reg <= 22) {
        const std::uint32_t words[] = {config_.r, config_.i, config_.q};
        value = load_context(i32_, words[reg - 20]);
    } else if (reg >= 27) {
        value = const_i32(0);
    } else {
        fail("cfc2 of control register {} has no translation", reg);
    }
    write_gpr_sext(insn.rt(), value);
}

void FunctionTranslator::translate_ctc2(const Insn& insn, std::uint32_t, bool) {
    unsigned reg = insn.rd();
    llvm::Value* v = read_gpr32(insn.rt());
    if (reg >= 1 && reg <= 15) {
        store_vi(reg, builder_.CreateAnd(v, 0xFFFF));
    } else if (reg == 18) {
        // The value is visible at once and is the newest entry for the next CLIP.
        llvm::Value* clip = builder_.CreateAnd(v, 0xFFFFFF);
        store_context(clip, config_.clip_flag);
        flush_flag_rings(true);
        for (std::uint32_t slot = 0; slot < 8; ++slot) {
            store_context(clip, ring_offset(FlagRing::clip) + 4 + 4 * slot);
            store_context(const_i32(0), ring_offset(FlagRing::clip) + 36 + 4 * slot);
        }
    } else if (reg == 20) {
        store_context(builder_.CreateAnd(v, 0x7FFFFF), config_.r);
    } else if (reg == 21) {
        store_context(v, config_.i);
    } else if (reg == 22) {
        // The written value replaces a pending DIV result.
        store_context(const_i32(0), config_.q_pipeline);
        store_context(v, config_.q_pipeline + 4);
        store_context(v, config_.q);
    }
}

} // namespace qor
