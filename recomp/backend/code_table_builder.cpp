/*
 * Turns guest addresses, microcode words and symbol names into one LLVM module of constant data,
 * rooted in a single exported struct. Callers first build the arrays and image records, pass the
 * resulting constants to emit_table, and then take the module. Functions are only declared here,
 * and their bodies come from other objects at link time. The struct types are spelled out field by
 * field, so whoever reads the library must use the same order and widths.
 */
#include "recomp/backend/code_table_builder.h"

#include "common/abi/code_table.h"
#include "recomp/backend/code_library_symbols.h"

#include <llvm/IR/GlobalVariable.h>

#include <fmt/format.h>

namespace qor {

CodeTableBuilder::CodeTableBuilder(llvm::LLVMContext &context)
    : context_(context), module_(std::make_unique<llvm::Module>("qor_table", context)),
      ptr_(llvm::PointerType::getUnqual(context)), i32_(llvm::Type::getInt32Ty(context)) {
    // The two 32-bit fields put the pointer at offset 8 on a 64-bit target, which gives entries of
    // 16 bytes without hidden padding.
    entry_type_ = llvm::StructType::create(context, {i32_, i32_, ptr_}, "QorCodeEntry");
    image_type_ = llvm::StructType::create(context, {i32_, i32_, ptr_, ptr_, i32_, i32_, ptr_, ptr_},
                                           "QorVuImageTable");
}

llvm::Constant *CodeTableBuilder::emit_array(llvm::Type *element, llvm::ArrayRef<llvm::Constant *> elements,
                                             const std::string &name) {
    // The null pointer stands beside a count of 0 in the records, so a reader must go by the count
    // before following the pointer.
    if (elements.empty())
        return llvm::ConstantPointerNull::get(ptr_);
    llvm::ArrayType *type = llvm::ArrayType::get(element, elements.size());
    // The constructor inserts the variable into the module, which then owns it. Private linkage
    // keeps the name out of the object's symbol table.
    return new llvm::GlobalVariable(*module_, type, true, llvm::GlobalValue::PrivateLinkage,
                                    llvm::ConstantArray::get(type, elements), name);
}

llvm::Constant *CodeTableBuilder::emit_u32_array(std::span<const std::uint32_t> values,
                                                 const std::string &name) {
    std::vector<llvm::Constant *> elements;
    elements.reserve(values.size());
    for (std::uint32_t value : values)
        elements.push_back(llvm::ConstantInt::get(i32_, value));
    return emit_array(i32_, elements, name);
}

llvm::Function *CodeTableBuilder::function_ref(const std::string &symbol) {
    // Creating a second function under a taken name would make LLVM rename it, and the linker
    // would then look for a symbol that nobody defines. Looking it up first also lets several
    // entries share one function.
    if (llvm::Function *existing = module_->getFunction(symbol))
        return existing;
    // The void signature is only a placeholder for the declaration: the table stores the address
    // and nothing here calls it.
    llvm::Function *declared =
        llvm::Function::Create(llvm::FunctionType::get(llvm::Type::getVoidTy(context_), false),
                               llvm::GlobalValue::ExternalLinkage, symbol, *module_);
    // Generated functions are hidden in the modules that define them; saying so here too lets the
    // linker resolve the table's pointers inside the library.
    make_library_local(*declared);
    return declared;
}

// Entries keep the order given, without sorting or removal of duplicates, so any order a reader
// relies on must come from the caller.
llvm::Constant *CodeTableBuilder::emit_entries(std::span<const AddressSymbol> entries,
                                               const std::string &name) {
    std::vector<llvm::Constant *> elements;
    elements.reserve(entries.size());
    for (const AddressSymbol &entry : entries)
        elements.push_back(llvm::ConstantStruct::get(
            entry_type_, {llvm::ConstantInt::get(i32_, entry.address), llvm::ConstantInt::get(i32_, 0),
                          function_ref(entry.symbol)}));
    return emit_array(entry_type_, elements, name);
}

// Returns the record as a value, not as a variable of its own; emit_table places it inside the
// image array. Starts are bare addresses served by the image's one function, while each entry
// brings its own. Index 2 names the arrays vu_words_2, vu_starts_2 and vu_entries_2.
llvm::Constant *CodeTableBuilder::emit_vu_image(std::uint32_t load_address,
                                                std::span<const std::uint32_t> words,
                                                const std::string &image_symbol,
                                                std::span<const std::uint32_t> starts,
                                                std::span<const AddressSymbol> entries, std::size_t index) {
    auto u32 = [&](std::uint64_t value) { return llvm::ConstantInt::get(i32_, value); };
    return llvm::ConstantStruct::get(image_type_,
                                     {u32(load_address), u32(words.size()),
                                      emit_u32_array(words, fmt::format("vu_words_{}", index)),
                                      function_ref(image_symbol), u32(starts.size()), u32(entries.size()),
                                      emit_u32_array(starts, fmt::format("vu_starts_{}", index)),
                                      emit_entries(entries, fmt::format("vu_entries_{}", index))});
}

// Meant to be called once per builder, since LLVM would rename a second table. Both counts come
// separately from their arrays and are not checked against them, so the caller must keep them in
// step.
void CodeTableBuilder::emit_table(const Digest &elf_sha256, std::uint64_t layout_hash, std::string_view cpu,
                                  std::uint32_t function_count, llvm::Constant *functions,
                                  std::uint32_t entry_count, llvm::Constant *entries,
                                  llvm::ArrayRef<llvm::Constant *> images) {
    std::uint8_t cpu_bytes[16] = {};
    // Unused bytes stay zero, so "x86-64-v3" fills 9 of the 16; a name longer than
    // code_table_cpu_chars is cut off.
    for (std::size_t i = 0; i < cpu.size() && i < code_table_cpu_chars; ++i)
        cpu_bytes[i] = static_cast<std::uint8_t>(cpu[i]);
    llvm::Type *i64 = llvm::Type::getInt64Ty(context_);
    llvm::Type *digest_type = llvm::ArrayType::get(llvm::Type::getInt8Ty(context_), 32);
    llvm::Type *cpu_type = llvm::ArrayType::get(llvm::Type::getInt8Ty(context_), 16);
    // On a 64-bit target the digest starts at offset 8, the layout hash at 40, the processor name
    // at 48 and the first pointer at 72.
    llvm::StructType *table_type = llvm::StructType::create(
        context_, {i32_, i32_, digest_type, i64, cpu_type, i32_, i32_, ptr_, ptr_, i32_, i32_, ptr_, ptr_},
        "QorCodeTable");
    auto u32 = [&](std::uint64_t value) { return llvm::ConstantInt::get(i32_, value); };
    // The zero after the image count fills the 32 bits before the last two pointers, which puts
    // them at offset 96 without hidden padding.
    llvm::Constant *value = llvm::ConstantStruct::get(
        table_type, {u32(code_table_magic), u32(code_table_format),
                     llvm::ConstantDataArray::get(context_, llvm::ArrayRef<std::uint8_t>(elf_sha256)),
                     llvm::ConstantInt::get(i64, layout_hash),
                     llvm::ConstantDataArray::get(context_, llvm::ArrayRef<std::uint8_t>(cpu_bytes)),
                     u32(function_count), u32(entry_count), functions, entries, u32(images.size()), u32(0),
                     emit_array(image_type_, images, "vu_images"), function_ref("qor_dispatch")});
    auto *table = new llvm::GlobalVariable(*module_, table_type, true, llvm::GlobalValue::ExternalLinkage,
                                           value, std::string(code_table_symbol));
    // The one symbol the library exports.
    table->setVisibility(llvm::GlobalValue::DefaultVisibility);
}

} // namespace qor
