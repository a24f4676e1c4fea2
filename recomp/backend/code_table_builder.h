// Builds the module "qor_table": the exported code table and the private arrays it points to.
#pragma once

#include "common/sha256.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>

#include <compare>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

// A guest address and the generated function that serves it. Ordered by address, then symbol.
struct AddressSymbol {
    std::uint32_t address = 0;
    std::string symbol;
    auto operator<=>(const AddressSymbol &) const = default;
};

class CodeTableBuilder {
public:
    explicit CodeTableBuilder(llvm::LLVMContext &context);

    // A private constant array of the elements under that name; a null pointer when empty.
    llvm::Constant *emit_array(llvm::Type *element, llvm::ArrayRef<llvm::Constant *> elements,
                               const std::string &name);
    llvm::Constant *emit_u32_array(std::span<const std::uint32_t> values, const std::string &name);
    // The module's function of that name, else a new declaration of a function taking nothing.
    llvm::Function *function_ref(const std::string &symbol);
    llvm::Constant *emit_entries(std::span<const AddressSymbol> entries, const std::string &name);
    // One image record; its arrays are named with the image index.
    llvm::Constant *emit_vu_image(std::uint32_t load_address, std::span<const std::uint32_t> words,
                                  const std::string &image_symbol, std::span<const std::uint32_t> starts,
                                  std::span<const AddressSymbol> entries, std::size_t index);
    // Defines qor_code_table, the library's one export.
    void emit_table(const Digest &elf_sha256, std::uint64_t layout_hash, std::string_view cpu,
                    std::uint32_t function_count, llvm::Constant *functions, std::uint32_t entry_count,
                    llvm::Constant *entries, llvm::ArrayRef<llvm::Constant *> images);

    // Hands the module over; the builder is done with it.
    std::unique_ptr<llvm::Module> take_module() { return std::move(module_); }

private:
    llvm::LLVMContext &context_;
    std::unique_ptr<llvm::Module> module_;
    llvm::PointerType *ptr_;
    llvm::IntegerType *i32_;
    llvm::StructType *entry_type_;
    llvm::StructType *image_type_;
};

} // namespace qor
