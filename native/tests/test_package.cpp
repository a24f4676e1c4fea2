/*
 * Builds small native code libraries from a test's description of them, in place of recompiled
 * code. write_test_package emits the described functions and VU images as LLVM IR into one module,
 * while CodeTableBuilder fills a second module with the table that lists them. The two modules
 * meet only through symbol names, so a name given to a function has to be the one handed to the
 * table. Both are then compiled for the package's CPU and linked into one library. Two helpers
 * work on a finished file: one takes its digest, the other returns a copy cut short.
 */
#include "native/tests/test_package.h"

#include "common/files.h"
#include "recomp/backend/code_library_symbols.h"
#include "recomp/backend/code_table_builder.h"
#include "recomp/backend/compile_modules.h"
#include "recomp/backend/link_code_library.h"
#include "recomp/backend/target_machine.h"

#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/IRBuilder.h>

#include <fmt/format.h>

#include <elf.h>

#include <algorithm>
#include <cstring>

namespace qor::testing {

namespace {

// Registers are 16 bytes apart after a 16-byte head, so register 2 lies at 48, register 3 at 64
// and register 8 at 144. These offsets must agree with the context the runtime passes in.
constexpr std::uint32_t gpr_offset(int reg) {
    return 16 + 16 * static_cast<std::uint32_t>(reg);
}
constexpr std::uint32_t v0_offset = gpr_offset(2);
constexpr std::uint32_t v1_offset = gpr_offset(3);
// The last 32-bit word of the head, just before register 0.
constexpr std::uint32_t budget_offset = 12;

// The prefix keeps a function and a re-entry at the same address apart: 0x00100000 gives
// fn_00100000 or re_00100000. The emitter and the table both take their names from here, so they
// can't drift apart.
std::string symbol_of(const TestFunction& f) {
    return fmt::format("{}_{:08X}", f.reentry ? "re" : "fn", f.address);
}

// What both emitters of test functions build with: fields at byte offsets and callback slots.
class EmitterBase {
protected:
    explicit EmitterBase(llvm::Module& module)
        : module_(module), b_(module.getContext()), ptr_(llvm::PointerType::getUnqual(module.getContext())),
          i32_(b_.getInt32Ty()) {}

    // Indexing over 8-bit elements makes the offset count bytes, whatever type is loaded or stored
    // there.
    llvm::Value* field(llvm::Value* base, std::uint32_t offset) {
        return b_.CreateInBoundsGEP(b_.getInt8Ty(), base, b_.getInt64(offset));
    }
    // Slots are 8-byte pointers, so slot 2 is read from byte 16. The load is part of the emitted
    // code and happens when the test function runs.
    llvm::Value* callback(llvm::Value* table, unsigned slot) {
        return b_.CreateLoad(ptr_, field(table, 8 * slot));
    }

    // The order of these members matters: they are initialised as declared, and i32_ is obtained
    // from b_.
    llvm::Module& module_;
    llvm::IRBuilder<> b_;
    llvm::PointerType* ptr_;
    llvm::IntegerType* i32_;
};

// Turns one TestFunction into one function that takes four pointers, of which it uses the first,
// the context, and the last, the callback table.
class FunctionEmitter : EmitterBase {
public:
    explicit FunctionEmitter(llvm::Module& module) : EmitterBase(module) {
        i64_ = b_.getInt64Ty();
        // Calls go through plain pointers, so nothing checks these signatures against the
        // callbacks. Each must match what the runtime puts in its slot: read in 0, write in 1,
        // cop0 in 2.
        read_type_ = llvm::FunctionType::get(i64_, {ptr_, i32_, i32_}, false);
        write_type_ = llvm::FunctionType::get(b_.getVoidTy(), {ptr_, i32_, i64_, i32_}, false);
        cop0_type_ = llvm::FunctionType::get(b_.getVoidTy(), {ptr_, i32_}, false);
    }

    // The effects run in the order they are emitted here, whatever order the test set them in the
    // spec.
    void emit(const TestFunction& spec) {
        auto* type = llvm::FunctionType::get(b_.getVoidTy(), {ptr_, ptr_, ptr_, ptr_}, false);
        llvm::Function* f =
            llvm::Function::Create(type, llvm::GlobalValue::ExternalLinkage, symbol_of(spec), module_);
        mark_generated_function(*f);
        b_.SetInsertPoint(llvm::BasicBlock::Create(module_.getContext(), "entry", f));
        llvm::Value* ctx = f->getArg(0);
        llvm::Value* callbacks = f->getArg(3);
        // Only the low 8 bytes of each 16-byte register are written. This comes before the
        // counting below, so setting register 2 to 5 and asking for a count leaves 6.
        for (auto [reg, value] : spec.set_registers)
            b_.CreateStore(b_.getInt64(value), field(ctx, gpr_offset(reg)));
        // Zero must skip the loop altogether, because it tests its condition at the bottom and
        // would run once.
        if (spec.busy_iterations)
            emit_busy_loop(*f, ctx, spec);
        // The count lives in the context, not in the library, so it adds up over repeated calls
        // with the same context.
        if (spec.count_in_v0) {
            llvm::Value* at = field(ctx, v0_offset);
            b_.CreateStore(b_.CreateAdd(b_.CreateLoad(i64_, at), b_.getInt64(1)), at);
        }
        if (spec.hw_store_address)
            b_.CreateCall(
                write_type_, callback(callbacks, 1),
                {ctx, b_.getInt32(*spec.hw_store_address), b_.getInt64(spec.hw_store_value), b_.getInt32(4)});
        // The load follows the store, so one function can write a hardware address and read it
        // back. All 64 bits of the result go into register 3, though the access is 4 bytes wide.
        if (spec.hw_load_address) {
            llvm::Value* value = b_.CreateCall(read_type_, callback(callbacks, 0),
                                               {ctx, b_.getInt32(*spec.hw_load_address), b_.getInt32(4)});
            b_.CreateStore(value, field(ctx, v1_offset));
        }
        if (spec.cop0_word)
            b_.CreateCall(cop0_type_, callback(callbacks, 2), {ctx, b_.getInt32(*spec.cop0_word)});
        // Written after the callbacks, so this value replaces anything they left in the budget
        // word.
        if (spec.budget_left)
            b_.CreateStore(b_.getInt32(static_cast<std::uint32_t>(*spec.budget_left)),
                           field(ctx, budget_offset));
        // The next pc is the context's first word, so the context pointer serves as its address.
        // The function returns nothing; this word says where to go on.
        b_.CreateStore(b_.getInt32(spec.next_pc), ctx);
        b_.CreateRetVoid();
    }

private:
    // Volatile stores keep the loop, and the stack area, from being folded away.
    void emit_busy_loop(llvm::Function& f, llvm::Value* ctx, const TestFunction& spec) {
        llvm::LLVMContext& c = module_.getContext();
        // Emitted ahead of the loop, so the stack area is allocated once and not again on each
        // pass.
        llvm::Value* area = spec.busy_stack_bytes
                                ? b_.CreateAlloca(llvm::ArrayType::get(b_.getInt8Ty(), spec.busy_stack_bytes))
                                : nullptr;
        // The phi below needs the block the loop is entered from, so it is noted before the
        // insertion point moves.
        llvm::BasicBlock* before = b_.GetInsertBlock();
        llvm::BasicBlock* loop = llvm::BasicBlock::Create(c, "busy", &f);
        llvm::BasicBlock* done = llvm::BasicBlock::Create(c, "busy_done", &f);
        b_.CreateBr(loop);
        b_.SetInsertPoint(loop);
        llvm::PHINode* i = b_.CreatePHI(i64_, 2);
        i->addIncoming(b_.getInt64(0), before);
        // Register 8 takes the counter on each pass and ends at one less than the iterations: 1000
        // passes leave 999. A value the spec set for that register is lost.
        b_.CreateStore(i, field(ctx, gpr_offset(8)), true);
        // The counter goes round the area's words, so none of them keeps a stale value that looks like
        // a return address.
        if (area) {
            // With 64 bytes there are 8 words, so pass 9 writes word 1 again. A nonzero size must
            // be at least 8, or the divisor becomes 0.
            llvm::Value* word = b_.CreateURem(i, b_.getInt64(spec.busy_stack_bytes / 8));
            b_.CreateStore(i, b_.CreateInBoundsGEP(i64_, area, word), true);
        }
        llvm::Value* next = b_.CreateAdd(i, b_.getInt64(1));
        i->addIncoming(next, loop);
        // The test uses the already increased counter, so the body runs exactly busy_iterations
        // times.
        b_.CreateCondBr(b_.CreateICmpULT(next, b_.getInt64(spec.busy_iterations)), loop, done);
        // Leaves the builder after the loop, where emit goes on with the remaining effects.
        b_.SetInsertPoint(done);
    }

    llvm::IntegerType* i64_;
    llvm::FunctionType* read_type_;
    llvm::FunctionType* write_type_;
    llvm::FunctionType* cop0_type_;
};

// The functions of VU1 test images: arguments the VU1 state, VU1 data memory and the VuCallbacks.
class VuFunctionEmitter : EmitterBase {
public:
    explicit VuFunctionEmitter(llvm::Module& module) : EmitterBase(module) {
        read_type_ = llvm::FunctionType::get(i32_, {ptr_, i32_}, false);
        kick_type_ = llvm::FunctionType::get(b_.getVoidTy(), {ptr_, i32_, i32_}, false);
    }

    // The image function serves every block start: it takes the one the state's pc names.
    void emit_image(const TestVuImage& image, const std::string& symbol) {
        llvm::Function* f = begin(symbol);
        llvm::LLVMContext& c = module_.getContext();
        llvm::BasicBlock* other = llvm::BasicBlock::Create(c, "other", f);
        // Keeps the low 14 bits of the pc, so 0x4008 selects the start at 0x0008. A start's
        // address must therefore be below 0x4000 to be reached, and no two starts may share one,
        // since switch cases must be distinct.
        llvm::Value* pc = b_.CreateAnd(b_.CreateLoad(i32_, f->getArg(0)), b_.getInt32(0x3FFF));
        llvm::SwitchInst* by_pc = b_.CreateSwitch(pc, other, static_cast<unsigned>(image.starts.size()));
        for (const TestVuPlace& place : image.starts) {
            llvm::BasicBlock* block = llvm::BasicBlock::Create(c, "start", f);
            by_pc->addCase(b_.getInt32(place.address), block);
            b_.SetInsertPoint(block);
            emit_place(*f, place);
        }
        b_.SetInsertPoint(other);
        // A pc that matches no start gets the effects of a default-constructed place and returns.
        emit_place(*f, TestVuPlace{});
    }

    // An entry has a function to itself and doesn't look at the pc, unlike the image function.
    void emit_entry(const TestVuPlace& place, const std::string& symbol) {
        llvm::Function* f = begin(symbol);
        emit_place(*f, place);
    }

private:
    // Leaves the builder in the new function's entry block, ready for the caller to emit into.
    llvm::Function* begin(const std::string& symbol) {
        auto* type = llvm::FunctionType::get(b_.getVoidTy(), {ptr_, ptr_, ptr_}, false);
        llvm::Function* f = llvm::Function::Create(type, llvm::GlobalValue::ExternalLinkage, symbol, module_);
        mark_generated_function(*f);
        b_.SetInsertPoint(llvm::BasicBlock::Create(module_.getContext(), "entry", f));
        return f;
    }

    // Ends the current block with a return, so nothing may be emitted into that block afterwards.
    // This also keeps one start of an image from running on into the next.
    void emit_place(llvm::Function& f, const TestVuPlace& place) {
        llvm::Value* state = f.getArg(0);
        llvm::Value* data = f.getArg(1);
        llvm::Value* callbacks = f.getArg(2);
        const ContextLayout& l = package_layout;
        // The offset is optional, so 0 is a usable place in data memory and doesn't mean that no
        // count is wanted.
        if (place.count_at) {
            llvm::Value* at = field(data, *place.count_at);
            b_.CreateStore(b_.CreateAdd(b_.CreateLoad(i32_, at), b_.getInt32(1)), at);
        }
        // Each use emits a call of its own. A place that both stores the top and kicks relative to
        // it asks the callback twice.
        auto read = [&](std::uint32_t code) {
            return b_.CreateCall(read_type_, callback(callbacks, 0), {state, b_.getInt32(code)});
        };
        if (place.top_to)
            b_.CreateStore(read(l.xtop_code), field(data, *place.top_to));
        if (place.itop_to)
            b_.CreateStore(read(l.xitop_code), field(data, *place.itop_to));
        if (place.kick) {
            // The kick value is either used as it stands or added to the top read at run time:
            // with a top of 256 and a kick of 4, the callback gets 260.
            llvm::Value* vi = b_.getInt32(*place.kick);
            if (place.kick_after_top)
                vi = b_.CreateAdd(read(l.xtop_code), vi);
            b_.CreateCall(kick_type_, callback(callbacks, 1), {state, b_.getInt32(l.xgkick_code), vi});
        }
        // These two offsets come from the package's layout, not from the fixed constants that
        // FunctionEmitter uses.
        b_.CreateStore(b_.getInt32(place.next_pc), field(state, l.pc));
        b_.CreateStore(b_.getInt32(place.stop), field(state, l.exit_word));
        b_.CreateRetVoid();
    }

    llvm::FunctionType* read_type_;
    llvm::FunctionType* kick_type_;
};

// The images' functions into the module and their records into the table, in image order.
std::vector<llvm::Constant*> emit_vu_images(const std::vector<TestVuImage>& images, llvm::Module& code,
                                            CodeTableBuilder& table) {
    VuFunctionEmitter emitter(code);
    std::vector<llvm::Constant*> records;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const TestVuImage& image = images[i];
        // The image's index is part of its symbols, so images that hold the same addresses don't
        // clash in the shared module.
        const std::string image_symbol = fmt::format("vu_image_{}", i);
        emitter.emit_image(image, image_symbol);
        // Starts are listed by address alone because the image function serves them all, while
        // each entry also carries the symbol of its own function.
        std::vector<std::uint32_t> starts;
        for (const TestVuPlace& place : image.starts)
            starts.push_back(place.address);
        std::vector<AddressSymbol> entries;
        for (const TestVuPlace& place : image.entries) {
            entries.push_back({place.address, fmt::format("vu_entry_{}_{:04X}", i, place.address)});
            emitter.emit_entry(place, entries.back().symbol);
        }
        // The test may list its starts in any order; the table gets them ascending.
        std::sort(starts.begin(), starts.end());
        std::sort(entries.begin(), entries.end());
        records.push_back(
            table.emit_vu_image(image.load_address, image.words, image_symbol, starts, entries, i));
    }
    return records;
}

// The table's dispatcher slot must name a function of the library; the runtime never calls it.
void emit_dispatcher(llvm::Module& module) {
    llvm::LLVMContext& c = module.getContext();
    llvm::Type* ptr = llvm::PointerType::getUnqual(c);
    // The same four-pointer signature as the emitted test functions, with a body that only
    // returns.
    auto* type = llvm::FunctionType::get(llvm::Type::getVoidTy(c), {ptr, ptr, ptr, ptr}, false);
    llvm::Function* f =
        llvm::Function::Create(type, llvm::GlobalValue::ExternalLinkage, "qor_dispatch", module);
    mark_generated_function(*f);
    llvm::IRBuilder<> b(llvm::BasicBlock::Create(c, "entry", f));
    b.CreateRetVoid();
}

// Replaces the magic and the format of the emitted table, for libraries of another version.
void set_table_version(llvm::Module& module, std::uint32_t magic, std::uint32_t format) {
    // Finds the table by its symbol and reads its initializer, so it can only run once emit_table
    // has built it.
    llvm::GlobalVariable* table = module.getGlobalVariable(std::string(code_table_symbol));
    auto* value = llvm::cast<llvm::ConstantStruct>(table->getInitializer());
    // LLVM constants can't be changed in place. The fields are copied, the first two replaced, and
    // a new constant of the same type takes the old one's place.
    std::vector<llvm::Constant*> fields;
    for (unsigned i = 0; i < value->getNumOperands(); ++i)
        fields.push_back(value->getOperand(i));
    llvm::Type* i32 = llvm::Type::getInt32Ty(module.getContext());
    fields[0] = llvm::ConstantInt::get(i32, magic);
    fields[1] = llvm::ConstantInt::get(i32, format);
    table->setInitializer(llvm::ConstantStruct::get(value->getType(), fields));
}

} // namespace

Digest digest_of_file(const std::filesystem::path& file) {
    std::vector<std::uint8_t> bytes = read_file(file, 0x4000000);
    Sha256 sha;
    sha.update(bytes);
    return sha.finish();
}

// Functions are emitted first, then the table that names them, then both modules are compiled and
// linked. The magic and format come from the package each time, so a test for a matching library
// must supply the matching values.
void write_test_package(const TestPackage& package, const std::filesystem::path& output) {
    // Declared first so that it is destroyed last: both modules and the constants passed between
    // them belong to this context.
    llvm::LLVMContext context;
    auto code = std::make_unique<llvm::Module>("test_code", context);
    FunctionEmitter emitter(*code);
    std::vector<AddressSymbol> starts;
    std::vector<AddressSymbol> places;
    for (const TestFunction& f : package.functions) {
        // The function's address and symbol go into one of two lists, so re-entries end up in a
        // table separate from the ordinary functions.
        emitter.emit(f);
        (f.reentry ? places : starts).push_back({f.address, symbol_of(f)});
    }
    emit_dispatcher(*code);
    std::sort(starts.begin(), starts.end());
    std::sort(places.begin(), places.end());

    CodeTableBuilder table(context);
    // The table holds each array and its length as separate values. Both come from the same list,
    // which must not change between here and emit_table.
    llvm::Constant* functions = table.emit_entries(starts, "qor_functions");
    llvm::Constant* entries = table.emit_entries(places, "qor_entries");
    // The image functions join the other code, while the returned records belong to the table's
    // module.
    const std::vector<llvm::Constant*> images = emit_vu_images(package.vu_images, *code, table);
    table.emit_table(package.program_digest, package.layout_hash, package.cpu,
                     static_cast<std::uint32_t>(starts.size()), functions,
                     static_cast<std::uint32_t>(places.size()), entries, images);
    // Takes the module out of the builder, so everything that emits through the builder has to
    // come before this.
    std::unique_ptr<llvm::Module> table_module = table.take_module();
    set_table_version(*table_module, package.magic, package.format);

    // The native target has to be set up before LLVM can generate code for it.
    init_native_target();
    std::vector<ObjectFile> objects = compile_modules({code.get(), table_module.get()}, package.cpu, 1);
    link_code_library(objects, output);
}

// Cuts the copy one byte before the end of its last loaded data. Dropping the file's last byte
// might only touch section headers, which loading doesn't need. With segments ending at 0x1200 and
// 0x2080, the result is 0x207F bytes long. The input must be a 64-bit ELF file with at least one
// nonempty loadable segment.
std::vector<std::uint8_t> truncated_library(const std::filesystem::path& library) {
    std::vector<std::uint8_t> bytes = read_file(library, 1 << 26);
    Elf64_Ehdr header;
    // Copied out rather than read through a cast pointer, as a byte buffer holds no header object
    // to point at.
    std::memcpy(&header, bytes.data(), sizeof header);
    std::uint64_t end = 0;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        std::memcpy(&segment, bytes.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        // Uses the size in the file, not in memory, because zero-filled data at a segment's end
        // takes no bytes in the file. The maximum makes the order of the segments irrelevant.
        if (segment.p_type == PT_LOAD)
            end = std::max<std::uint64_t>(end, segment.p_offset + segment.p_filesz);
    }
    bytes.resize(static_cast<std::size_t>(end - 1));
    return bytes;
}

} // namespace qor::testing
