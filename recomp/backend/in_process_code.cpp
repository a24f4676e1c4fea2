/*
 * Wraps an ORC LLJIT built for the host CPU: construction sets it up, objects are copied in, and
 * symbols are then resolved to host addresses. An LLVM error on any of these paths goes to fail
 * with the step under way.
 */
#include "recomp/backend/in_process_code.h"

#include "common/error.h"
#include "recomp/backend/target_machine.h"

#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/Support/Error.h>
#include <llvm/Support/MemoryBuffer.h>

#include <fmt/format.h>

namespace qor {

namespace {

[[noreturn]] void fail_llvm(std::string_view step, llvm::Error error) {
    fail("LLVM: {}: {}", step, llvm::toString(std::move(error)));
}

// Takes the error out before the Expected is dropped; LLVM builds with checks abort on one
// destroyed unhandled.
template <typename T> T expect_llvm(std::string_view step, llvm::Expected<T> value) {
    if (!value)
        fail_llvm(step, value.takeError());
    return std::move(*value);
}

} // namespace

InProcessCode::InProcessCode() {
    init_native_target();
    auto host = expect_llvm("detecting the host CPU", llvm::orc::JITTargetMachineBuilder::detectHost());
    jit_ = expect_llvm("creating the JIT",
                       llvm::orc::LLJITBuilder().setJITTargetMachineBuilder(std::move(host)).create());
}

InProcessCode::~InProcessCode() = default;

void InProcessCode::add_objects(const std::vector<ObjectFile>& objects) {
    for (std::size_t i = 0; i < objects.size(); ++i)
        add_object(objects[i], fmt::format("qor_{}", i), "adding translated code");
}

void InProcessCode::add_object(const ObjectFile& object, const std::string& name, std::string_view step) {
    llvm::StringRef bytes(object.data(), object.size());
    if (llvm::Error error = jit_->addObjectFile(llvm::MemoryBuffer::getMemBufferCopy(bytes, name)))
        fail_llvm(step, std::move(error));
}

// LLJIT links an added object when one of its symbols is first looked up, so an unresolved
// reference surfaces here, not in add_object.
std::uint64_t InProcessCode::lookup(const std::string& symbol, std::string_view step) {
    return expect_llvm(step, jit_->lookup(symbol)).getValue();
}

} // namespace qor
