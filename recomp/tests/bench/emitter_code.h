// Hand-made functions around one emitter call each, for tests of the FunctionTranslator's emitters
// apart from the block walk. A function writes 0x600D into GPR 3 after its body and leaves with
// pc = start + 8.
#pragma once

#include "recomp/tests/bench/guest_bench.h"
#include "recomp/translate/function_translator.h"
#include "recomp/translate/in_process_code.h"
#include "recomp/translate/translated_function.h"

#include <llvm/IR/LLVMContext.h>

#include <functional>
#include <memory>
#include <optional>

namespace qor::bench {

class EmitterCode {
public:
    static constexpr std::uint32_t code_start = 0x00100000;
    static constexpr std::uint32_t code_words = 0x400;

    using Body = std::function<void(FunctionTranslator&, std::uint32_t start)>;

    EmitterCode() : module_(std::make_unique<llvm::Module>("emitters", context_)) {
        map_.code_start = code_start;
        map_.code_end = code_start + 4 * code_words;
        map_.insns.resize(code_words);
        map_.flags.assign(code_words, CodeFlag::Reached);
        config_.system_ops = true;
    }

    // length is the function's size in bytes: the store's next address (start + 4) lies outside a
    // function of 4 bytes.
    std::uint32_t add(const Body& body, std::uint32_t length = 16) {
        std::uint32_t start = next_;
        next_ += 16;
        FunctionInfo info{start, start + length};
        FunctionTranslator t(map_, config_, package_layout.ram_size, *module_, info, stats_, reasons_,
                             places_);
        t.open_function();
        body(t, start);
        t.write_gpr(3, t.const_i64(0x600D));
        t.return_to(t.const_i32(start + 8));
        t.close_function();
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
    CodeMap map_;
    TranslatorConfig config_ = make_translator_config(package_layout);
    llvm::LLVMContext context_;
    std::unique_ptr<llvm::Module> module_;
    TranslateStats stats_;
    StopReasons reasons_;
    std::vector<std::uint32_t> places_;
    std::optional<InProcessCode> jit_;
    std::uint32_t next_ = code_start;
};

} // namespace qor::bench
