// Translated code compiled into this process (ORC LLJIT), for developer commands and tests.
#pragma once

#include "recomp/backend/compile_modules.h"

#include <llvm/ExecutionEngine/Orc/LLJIT.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

class InProcessCode {
public:
    // Detects the host and makes an empty JIT.
    InProcessCode();
    ~InProcessCode();

    // Adds object i as the in-memory buffer "qor_{i}".
    void add_objects(const std::vector<ObjectFile>& objects);
    // Adds one object under the name; a failure names the step.
    void add_object(const ObjectFile& object, const std::string& name, std::string_view step);
    // The host address of a symbol of the added code; a failure names the step.
    std::uint64_t lookup(const std::string& symbol, std::string_view step = "looking up a function");

private:
    std::unique_ptr<llvm::orc::LLJIT> jit_;
};

} // namespace qor
