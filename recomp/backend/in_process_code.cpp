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
    for (std::size_t i = 0; i < objects.size(); ++i) {
        llvm::StringRef bytes(objects[i].data(), objects[i].size());
        auto buffer = llvm::MemoryBuffer::getMemBufferCopy(bytes, fmt::format("qor_{}", i));
        if (llvm::Error error = jit_->addObjectFile(std::move(buffer)))
            fail_llvm("adding translated code", std::move(error));
    }
}

std::uint64_t InProcessCode::lookup(const std::string& symbol) {
    return expect_llvm("looking up a function", jit_->lookup(symbol)).getValue();
}

} // namespace qor
