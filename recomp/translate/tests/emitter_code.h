// Hand-made functions around one emitter call each, for tests of the guest emitter and the
// instruction handlers apart from any driver: no code map, no function record, no stops. A function
// writes 0x600D into GPR 3 after its body and leaves with pc = start + 8; a store that asks for an exit
// leaves with pc = start + 4 where the function was added with an exit.
#pragma once

#include "recomp/backend/in_process_code.h"
#include "recomp/translate/guest_emitter.h"
#include "recomp/translate/tests/guest_bench.h"
#include "recomp/translate/translated_function.h"

#include <llvm/IR/LLVMContext.h>

#include <functional>
#include <memory>
#include <optional>

namespace qor::bench {

class EmitterCode {
public:
    static constexpr std::uint32_t code_start = 0x00100000;

    using Body = std::function<void(GuestEmitter&)>;
    enum class Exit { none, to_next };

    EmitterCode() : module_(std::make_unique<llvm::Module>("emitters", context_)) {}

    std::uint32_t add(const Body& body, Exit exit = Exit::to_next) {
        std::uint32_t start = next_;
        next_ += 16;
        GuestEmitter e(*module_, config_, package_layout.ram_size,
                       *declare_translated_function(*module_, fn_name(start)));
        auto leave_at = [&e](std::uint32_t pc) {
            e.flush_flag_rings(false);
            e.set_pc(pc);
            e.publish_context();
            e.builder().CreateRetVoid();
        };
        GuestEmitter::ExitHook hook;
        if (exit == Exit::to_next)
            hook = [leave_at, start] { leave_at(start + 4); };
        e.set_instruction(start, std::move(hook), [leave_at, start] { leave_at(start); });
        body(e);
        e.write_gpr(3, e.const_i64(0x600D));
        leave_at(start + 8);
        e.close_function();
        return start;
    }

    void compile() {
        jit_.emplace();
        jit_->add_objects(compile_modules({module_.get()}, "", 1));
    }

    EeFunction function(std::uint32_t start) {
        return reinterpret_cast<EeFunction>(jit_->lookup(fn_name(start)));
    }

private:
    TranslatorConfig config_ = make_translator_config(package_layout);
    llvm::LLVMContext context_;
    std::unique_ptr<llvm::Module> module_;
    std::optional<InProcessCode> jit_;
    std::uint32_t next_ = code_start;
};

} // namespace qor::bench
