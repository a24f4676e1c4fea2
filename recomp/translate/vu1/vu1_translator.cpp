#include "recomp/translate/vu1/vu1_translator.h"

#include "common/error.h"
#include "recomp/backend/code_table_builder.h"
#include "recomp/backend/in_process_code.h"
#include "recomp/backend/target_machine.h"
#include "recomp/translate/unsupported.h"
#include "recomp/translate/vu1/vu1_pairs.h"

#include <fmt/format.h>
#include <llvm/Support/raw_ostream.h>

#include <set>

namespace qor {

namespace {

constexpr std::string_view already_compiled = "the microcode translator was already compiled";

std::string entry_name(std::size_t image, std::uint32_t address) {
    return fmt::format("vu_entry_{}_{:04X}", image, address);
}

} // namespace

VuTranslator::VuTranslator(const TranslatorConfig& config, const VuLayout& layout,
                           const VuConstants& constants)
    : config_(config), layout_(layout), constants_(constants), host_(make_target_machine("")),
      context_(std::make_unique<llvm::LLVMContext>()), module_(new_module("qorvu", *context_)) {
    // Microcode blocks are long and their registers are mostly vectors: keeping the words in a local
    // copy across the blocks of a function made the VU1 translation bench compile four times slower
    // for little gain, so each block reads and writes the state itself.
    config_.function_wide_words = false;
}

VuTranslator::~VuTranslator() = default;

std::unique_ptr<llvm::Module> VuTranslator::new_module(const std::string& name,
                                                       llvm::LLVMContext& context) const {
    auto module = std::make_unique<llvm::Module>(name, context);
    module->setDataLayout(host_->createDataLayout());
    module->setTargetTriple(host_->getTargetTriple());
    return module;
}

void VuTranslator::require_open(std::string_view text) const {
    if (!module_)
        fail("{}", text);
}

std::string VuTranslator::image_function_name(std::size_t i) const {
    return fmt::format("vu_image_{}", i);
}

std::vector<std::uint32_t> VuTranslator::block_starts(std::size_t i) const {
    std::vector<std::uint32_t> starts;
    for (const auto& [start, block] : images_.at(i)->blocks)
        starts.push_back(start);
    return starts;
}

std::uint64_t VuTranslator::add_image(std::uint32_t address, std::vector<std::uint32_t> words,
                                      std::span<const std::uint32_t> extra_starts) {
    require_open("compile() was already called");
    if (address % 8 != 0 || words.size() % 2 != 0)
        fail("a microcode image must hold whole instruction pairs");
    const std::size_t index = images_.size();
    Image& image = *images_.emplace_back(std::make_unique<Image>());
    image.image = {address, std::move(words)};
    form_blocks(image, extra_starts);
    VuFunctionSetting setting{config_, layout_, constants_, image.image, block_counts_};
    emit_vu_image_function(*module_, setting, image_function_name(index), image.blocks, nullptr);
    return index;
}

// A stack of addresses: the image's start, every branch target in the image (reached or not), the
// extra starts; then each formed block adds the pair after it and its branch's target. Every address
// is kept inside micro memory. A start inside an earlier block gets a block of its own, which repeats
// the rest of that block's pairs.
void VuTranslator::form_blocks(Image& image, std::span<const std::uint32_t> extra_starts) {
    const VuImage& vu = image.image;
    const std::uint64_t end = vu.address + 4 * std::uint64_t{vu.words.size()};
    const std::uint32_t mask = constants_.addr_mask;
    const VuBlockBuilder builder{vu, constants_};
    std::vector<std::uint32_t> work{vu.address & mask};
    for (std::uint64_t a = vu.address; a + 8 <= end; a += 8) {
        const VuPair pair = builder.pair_at(static_cast<std::uint32_t>(a));
        if (pair.has_branch_target())
            work.push_back(vu_branch_target(static_cast<std::uint32_t>(a), pair.lower) & mask);
    }
    for (std::uint32_t s : extra_starts)
        work.push_back(s & mask);

    std::set<std::uint32_t> visited;
    while (!work.empty()) {
        const std::uint32_t s = work.back();
        work.pop_back();
        if (!visited.insert(s).second)
            continue;
        if (s % 8 != 0 || s < vu.address || std::uint64_t{s} + 8 > end)
            continue;
        VuBlock block;
        try {
            block = build_vu_block(builder, s);
        } catch (const detail::Unsupported& rejected) {
            failed_blocks_.try_emplace(s, rejected.what());
            continue;
        }
        const VuBlockExits exits = vu_block_exits(builder, block);
        work.push_back(exits.after);
        if (exits.target)
            work.push_back(*exits.target);
        image.blocks.emplace(s, std::move(block));
    }
}

std::vector<ObjectFile> VuTranslator::compile(const std::string& cpu, std::uint32_t threads) {
    require_open(already_compiled);
    const unsigned count = compile_thread_count(threads);
    std::vector<EntryModule> entry_modules;
    for (unsigned t = 0; t < count; ++t) {
        EntryModule m;
        m.context = std::make_unique<llvm::LLVMContext>();
        m.module = new_module(fmt::format("qorvu_entries_{}", t), *m.context);
        entry_modules.push_back(std::move(m));
    }

    // Entry functions are dealt in turn, so the modules come out about the same size.
    std::uint64_t formed = 0;
    for (std::size_t n = 0; n < images_.size(); ++n) {
        Image& image = *images_[n];
        const VuImage& vu = image.image;
        const VuBlockBuilder builder{vu, constants_};
        const std::uint64_t end = vu.address + 4 * std::uint64_t{vu.words.size()};
        for (std::uint64_t a = vu.address; a + 8 <= end; a += 8) {
            const auto p = static_cast<std::uint32_t>(a);
            if (image.blocks.contains(p))
                continue;
            std::map<std::uint32_t, VuBlock> single;
            try {
                single.emplace(p, build_vu_block(builder, p));
            } catch (const detail::Unsupported&) {
                continue; // such a pair has no entry function
            }
            llvm::Module& module = *entry_modules[formed++ % count].module;
            llvm::Function* image_function = declare_vu_image(module, image_function_name(n));
            VuBlockCounts discarded;
            VuFunctionSetting setting{config_, layout_, constants_, vu, discarded};
            const std::string name = entry_name(n, p);
            emit_vu_image_function(module, setting, name, single, image_function);
            image.entries.emplace(p, name);
            ++entry_count_;
        }
    }

    // An entry function runs one block, for a program started in the middle of one, and goes on in
    // its image function: it compiles cold, at a quarter of the light effort's code-generation time
    // (entry functions are most of the microcode's code).
    std::vector<llvm::Module*> modules{module_.get()};
    std::vector<CompileEffort> efforts{CompileEffort::light};
    for (EntryModule& m : entry_modules) {
        modules.push_back(m.module.get());
        efforts.push_back(CompileEffort::cold);
    }
    // Each module goes as soon as its object is made, on the thread that made it.
    return compile_modules(modules, cpu, count, efforts, [&](std::size_t i) {
        if (i == 0) {
            module_.reset();
            return;
        }
        entry_modules[i - 1].module.reset();
        entry_modules[i - 1].context.reset();
    });
}

void VuTranslator::jit() {
    require_open(already_compiled);
    std::vector<ObjectFile> objects = compile_modules({module_.get()}, "", 1);
    jit_ = std::make_unique<InProcessCode>();
    jit_->add_object(objects.front(), "qorvu", "adding translated microcode");
    module_.reset();
    for (std::size_t i = 0; i < images_.size(); ++i)
        jit_addresses_.push_back(jit_->lookup(image_function_name(i), "looking up an image"));
}

std::string VuTranslator::ir_text() const {
    if (!module_)
        return {};
    std::string text;
    llvm::raw_string_ostream out(text);
    module_->print(out, nullptr);
    return text;
}

std::vector<llvm::Constant*> emit_vu_image_records(CodeTableBuilder& table, const VuTranslator& translator) {
    std::vector<llvm::Constant*> records;
    for (std::size_t i = 0; i < translator.image_count(); ++i) {
        std::vector<AddressSymbol> entries;
        for (const auto& [address, symbol] : translator.image_entries(i))
            entries.push_back({address, symbol});
        records.push_back(table.emit_vu_image(translator.image_address(i), translator.image_words(i),
                                              translator.image_function_name(i), translator.block_starts(i),
                                              entries, i));
    }
    return records;
}

} // namespace qor
