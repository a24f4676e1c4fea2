// Libraries linked from generated modules: what they export, what their table holds, and what a
// failed link leaves behind.
#include "common/abi/code_table.h"
#include "common/abi/context_layout.h"
#include "common/error.h"
#include "common/files.h"
#include "host/library.h"
#include "host/process.h"
#include "recomp/backend/code_table_builder.h"
#include "recomp/backend/compile_modules.h"
#include "recomp/backend/link_code_library.h"
#include "recomp/backend/tests/synthetic_module.h"

#include "host/tests/temp_folder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using qor::AddressSymbol;
using qor::testing::fn_symbol;
using qor::testing::SyntheticModule;

// Every object here is compiled for this CPU, whatever name the table carries.
constexpr const char* cpu = "x86-64-v3";

// One VU1 image for the table. build_objects defines a function for the image itself and another
// for each entry's symbol, so those symbols must be unique across images.
struct VuImageSpec {
    std::uint32_t load_address;
    std::vector<std::uint32_t> words;
    std::vector<std::uint32_t> starts;
    std::vector<AddressSymbol> entries;
};

// What a library is built from: functions, re-entry places and VU1 images.
struct LibrarySpec {
    // Needs at least one address: the dispatcher is made to call the first.
    std::vector<std::uint32_t> functions;
    // A place gets no code of its own; its table entry points at the function that starts at the
    // second address. That start must also be in functions, or its symbol stays undefined and the
    // link fails.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reentries; // place, function start
    std::vector<VuImageSpec> images;
    // Only the text stored in the table; it does not change how the code is compiled.
    std::string table_cpu = cpu;
    std::vector<std::string> undefined; // referenced by the table but defined nowhere
};

// Consecutive byte values starting at 0xC0, so a shifted, reversed or cut copy in the table does
// not compare equal.
qor::Digest test_digest() {
    qor::Digest d{};
    for (std::size_t i = 0; i < d.size(); ++i)
        d[i] = static_cast<std::uint8_t>(0xC0 + i);
    return d;
}

std::string vu_image_symbol(std::size_t i) {
    return "vu_image_" + std::to_string(i);
}

// Generated modules split over two parts, the dispatcher, the VU1 functions and the table module,
// compiled as the package build does.
std::vector<qor::ObjectFile> build_objects(const LibrarySpec& spec) {
    // Functions alternate between the parts: with full_spec, 0x00100000 and 0x00104000 land in
    // part 0, 0x00100040 and 0x80075000 in part 1. The table's pointers therefore have to be
    // resolved across object files.
    std::vector<SyntheticModule> modules(2);
    for (int i = 0; i < 2; ++i)
        modules[i] = qor::testing::make_empty_module("part" + std::to_string(i));
    for (std::size_t i = 0; i < spec.functions.size(); ++i) {
        const std::uint32_t a = spec.functions[i];
        qor::testing::define_synthetic_function(*modules[i % 2].module, fn_symbol(a), a, 40, a);
    }
    // The dispatcher calls the first function of the spec, so running it must leave the same pc as
    // running that function.
    qor::testing::define_calling_function(*modules[0].module, "qor_dispatch",
                                          fn_symbol(spec.functions.front()));
    for (std::size_t i = 0; i < spec.images.size(); ++i) {
        // The addresses 0x7000, 0x7001 and so on give each image function its own final pc, which
        // shows a table entry that points at the wrong image.
        qor::testing::define_synthetic_function(*modules[1].module, vu_image_symbol(i), 0x7000 + i, 20, i);
        for (const AddressSymbol& e : spec.images[i].entries)
            qor::testing::define_synthetic_function(*modules[1].module, e.symbol, e.address, 10, e.address);
    }

    std::vector<AddressSymbol> functions;
    for (std::uint32_t a : spec.functions)
        functions.push_back({a, fn_symbol(a)});
    // Adds a table row whose symbol no module defines. It makes the table module refer to that
    // name and leaves the linker to find it undefined.
    for (const std::string& missing : spec.undefined)
        functions.push_back({0x00FFFF00, missing});
    std::vector<AddressSymbol> entries;
    for (auto [place, start] : spec.reentries)
        entries.push_back({place, fn_symbol(start)});
    // The spec may list addresses in any order while the table holds them ascending: full_spec
    // gives 0x00100048 before 0x00100008, and the read-back test expects them swapped.
    std::sort(functions.begin(), functions.end());
    std::sort(entries.begin(), entries.end());

    // The table module has its own LLVM context, separate from those of the two parts, so it meets
    // their functions only by symbol name at link time. The context is stored beside the module
    // because a module must not outlive it.
    SyntheticModule table;
    table.context = std::make_unique<llvm::LLVMContext>();
    qor::CodeTableBuilder builder(*table.context);
    std::vector<llvm::Constant*> images;
    for (std::size_t i = 0; i < spec.images.size(); ++i) {
        const VuImageSpec& image = spec.images[i];
        images.push_back(builder.emit_vu_image(image.load_address, image.words, vu_image_symbol(i),
                                               image.starts, image.entries, i));
    }
    // Entries and functions use the same row form, so a re-entry place is simply another address
    // for a function symbol.
    llvm::Constant* entry_array = builder.emit_entries(entries, "entries");
    llvm::Constant* function_array = builder.emit_entries(functions, "functions");
    builder.emit_table(test_digest(), qor::layout_hash(qor::package_layout), spec.table_cpu,
                       static_cast<std::uint32_t>(functions.size()), function_array,
                       static_cast<std::uint32_t>(entries.size()), entry_array, images);
    table.module = builder.take_module();

    std::vector<qor::ObjectFile> objects =
        qor::compile_modules({modules[0].module.get(), modules[1].module.get()}, cpu, 0);
    objects.push_back(std::move(qor::compile_modules({table.module.get()}, cpu, 1).front()));
    return objects;
}

// Covers the shapes the tests need: addresses in low and high ranges, re-entry places out of
// order, one image with starts and entries, and a second with neither, whose arrays must come out
// null.
const LibrarySpec full_spec{
    {0x00100000, 0x00100040, 0x00104000, 0x80075000},
    {{0x00100048, 0x00100040}, {0x00100008, 0x00100000}},
    {{0x0000,
      {0x11, 0x22, 0x33, 0x44},
      {0x0000, 0x0008},
      {{0x0010, "vu_entry_0_0010"}, {0x0020, "vu_entry_0_0020"}}},
     {0x0800, {0x55, 0x66}, {}, {}}},
    cpu,
    {},
};

// The three callbacks do nothing and reads give zero; they exist so that the generated functions
// receive valid pointers.
std::uint64_t hw_read(void*, std::uint32_t, std::uint32_t) {
    return 0;
}
void hw_write(void*, std::uint32_t, std::uint64_t, std::uint32_t) {}
void cop0_op(void*, std::uint32_t) {}

// Guest state for calling generated functions: they run until their first budget charge.
struct GuestMachine {
    std::vector<std::uint8_t> context = std::vector<std::uint8_t>(2048);
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(qor::package_layout.ram_size);
    std::vector<std::uint8_t> scratchpad = std::vector<std::uint8_t>(0x10000);
    void* callbacks[3] = {reinterpret_cast<void*>(&hw_read), reinterpret_cast<void*>(&hw_write),
                          reinterpret_cast<void*>(&cop0_op)};

    // Clears the context before each call, so a pc left by an earlier function cannot make a later
    // check pass; ram and scratchpad carry over. The result is the first four bytes of the
    // context, where the generated code leaves its pc.
    std::uint32_t run(qor::CodeFunction f) {
        std::fill(context.begin(), context.end(), 0);
        reinterpret_cast<qor::testing::GeneratedFunction>(f)(context.data(), ram.data(), scratchpad.data(),
                                                             callbacks);
        std::uint32_t pc;
        std::memcpy(&pc, context.data(), 4);
        return pc;
    }
};

// Each test works in a temporary folder named after itself, so tests running at the same time do
// not touch each other's libraries.
class CodeLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        dir = host::testing::fresh_temp_folder(
            "qor_code_library_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string contents(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The names of the defined symbols that readelf lists in the table given by the option.
    static std::vector<std::string> defined_symbols(const fs::path& library, const char* option) {
        host::ProcessResult r = host::run_process(QOR_READELF, {option, "-W", library.string()});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        std::vector<std::string> names;
        std::istringstream lines(r.output);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string num, value, size, type, bind, vis, ndx, name;
            // Headings and blank lines fall out here, having too few words or a first word that is
            // not a number. The number column reads like "5:", so only its first character is
            // tested. A row such as "5: 0000000000001000 64 FUNC LOCAL HIDDEN 7 fn_00100040"
            // passes with ndx "7".
            if (!(words >> num >> value >> size >> type >> bind >> vis >> ndx) ||
                !std::isdigit(static_cast<unsigned char>(num[0])))
                continue;
            // Read apart from the other columns because a symbol may have no name; such a row is
            // then skipped by the empty check.
            words >> name;
            if (ndx != "UND" && !name.empty())
                names.push_back(name);
        }
        return names;
    }

    // The handle is not closed, so the table and the functions it points to stay mapped while the
    // test uses the reference.
    static const qor::QorCodeTable& load_table(const fs::path& library) {
        std::string error;
        void* handle = host::load_library(library, error);
        EXPECT_NE(handle, nullptr) << error;
        void* table = handle ? host::library_symbol(handle, "qor_code_table", error) : nullptr;
        // Throws because the ASSERT macros work only in functions returning void, and there is no
        // table to return a reference to.
        if (!table)
            throw std::runtime_error("no code table: " + error);
        return *static_cast<const qor::QorCodeTable*>(table);
    }

    fs::path dir;
};

TEST_F(CodeLibrary, ExportsOnlyTheCodeTable) {
    const fs::path library = dir / qor::code_library_name;
    qor::link_code_library(build_objects(full_spec), library);
    // Comparing the whole list also catches an extra export, such as a translated function that
    // lost its hidden visibility.
    EXPECT_EQ(defined_symbols(library, "--dyn-syms"), std::vector<std::string>{"qor_code_table"});
    // The profiler names translated code from the symbol table, so it stays.
    std::vector<std::string> all = defined_symbols(library, "--syms");
    // The function survives "--gc-sections" because the exported table, which the linker keeps,
    // points to it.
    EXPECT_NE(std::find(all.begin(), all.end(), "fn_00100040"), all.end());
    EXPECT_FALSE(fs::exists(dir / "qorcode-objects"));
    EXPECT_FALSE(fs::exists(dir / "qorcode.so.partial"));
}

TEST_F(CodeLibrary, TableReadsBackThroughTheLoader) {
    const fs::path library = dir / qor::code_library_name;
    LibrarySpec spec = full_spec;
    // Twenty characters, longer than the 16-byte field, to exercise the cut.
    spec.table_cpu = "a-cpu-name-of-20-chr";
    qor::link_code_library(build_objects(spec), library);
    const qor::QorCodeTable& t = load_table(library);

    // Compares bytes in memory, which checks the order they are stored in as well as the value.
    EXPECT_EQ(std::memcmp(&t.magic, "QORC", 4), 0);
    EXPECT_EQ(t.format, 3u);
    const qor::Digest digest = test_digest();
    EXPECT_EQ(std::memcmp(t.elf_sha256, digest.data(), 32), 0);
    EXPECT_EQ(t.layout_hash, qor::layout_hash(qor::package_layout));
    // Reads all 16 bytes: the first 15 characters are kept and the last byte is the terminator, so
    // the name can still be read as a C string.
    EXPECT_EQ(std::string(t.cpu, 16), std::string("a-cpu-name-of-2") + '\0');
    EXPECT_EQ(t.reserved, 0u);

    GuestMachine guest;
    const std::uint32_t functions[] = {0x00100000, 0x00100040, 0x00104000, 0x80075000};
    ASSERT_EQ(t.function_count, 4u);
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(t.functions[i].address, functions[i]);
        EXPECT_EQ(t.functions[i].reserved, 0u);
        // Calling through the pointer shows that the loader relocated it to the right code, which
        // the address column alone cannot show.
        EXPECT_EQ(guest.run(t.functions[i].function), qor::testing::pc_after(functions[i]));
    }
    ASSERT_EQ(t.entry_count, 2u);
    EXPECT_EQ(t.entries[0].address, 0x00100008u);
    // Place 0x00100008 belongs to the function at 0x00100000, so both rows must hold the same
    // pointer. Likewise 0x00100048 shares the pointer of 0x00100040, the second function.
    EXPECT_EQ(t.entries[0].function, t.functions[0].function);
    EXPECT_EQ(t.entries[1].address, 0x00100048u);
    EXPECT_EQ(t.entries[1].function, t.functions[1].function);
    EXPECT_EQ(guest.run(t.dispatcher), qor::testing::pc_after(0x00100000));

    ASSERT_EQ(t.vu_image_count, 2u);
    const qor::QorVuImageTable& image = t.vu_images[0];
    EXPECT_EQ(image.load_address, 0u);
    ASSERT_EQ(image.word_count, 4u);
    EXPECT_EQ(std::vector<std::uint32_t>(image.words, image.words + 4),
              (std::vector<std::uint32_t>{0x11, 0x22, 0x33, 0x44}));
    // Image 0 was generated with 0x7000 and image 1 with 0x7001, so the final pc tells the two
    // apart.
    EXPECT_EQ(guest.run(image.image_function), qor::testing::pc_after(0x7000));
    ASSERT_EQ(image.start_count, 2u);
    EXPECT_EQ(image.starts[1], 8u);
    ASSERT_EQ(image.entry_count, 2u);
    EXPECT_EQ(image.entries[1].address, 0x20u);
    EXPECT_EQ(guest.run(image.entries[1].function), qor::testing::pc_after(0x20));

    // The image without starts and entries: its words are still present, while both empty arrays
    // are a zero count with a null pointer. A reader must go by the count before following either.
    const qor::QorVuImageTable& bare = t.vu_images[1];
    EXPECT_EQ(bare.load_address, 0x800u);
    EXPECT_EQ(bare.word_count, 2u);
    EXPECT_EQ(bare.words[1], 0x66u);
    EXPECT_EQ(bare.start_count, 0u);
    EXPECT_EQ(bare.starts, nullptr);
    EXPECT_EQ(bare.entry_count, 0u);
    EXPECT_EQ(bare.entries, nullptr);
    EXPECT_EQ(guest.run(bare.image_function), qor::testing::pc_after(0x7001));
}

// The smallest library build_objects can make: one function, which the dispatcher needs, and
// nothing else. An unset CPU name fills the whole field with zero bytes.
TEST_F(CodeLibrary, EmptyArraysAreNull) {
    const fs::path library = dir / "bare.so";
    LibrarySpec spec;
    spec.functions = {0x00200000};
    spec.table_cpu = "";
    qor::link_code_library(build_objects(spec), library);
    const qor::QorCodeTable& t = load_table(library);
    EXPECT_EQ(std::string(t.cpu, 16), std::string(16, '\0'));
    EXPECT_EQ(t.function_count, 1u);
    EXPECT_EQ(t.entry_count, 0u);
    EXPECT_EQ(t.entries, nullptr);
    EXPECT_EQ(t.vu_image_count, 0u);
    EXPECT_EQ(t.vu_images, nullptr);
}

// The failure comes from LLD itself, after the objects are written, so it covers the removal of
// both the folder and the partial file. Plain text serves as the old library, since the link only
// replaces it and never reads it.
TEST_F(CodeLibrary, UndefinedFunctionFailsTheLinkAndKeepsTheOldLibrary) {
    const fs::path library = dir / qor::code_library_name;
    qor::write_file(library, std::string_view("the previous library"));
    LibrarySpec spec = full_spec;
    spec.undefined = {"fn_00FFFF00"};
    std::vector<qor::ObjectFile> objects = build_objects(spec);
    try {
        qor::link_code_library(objects, library);
        FAIL() << "the link succeeded";
    } catch (const qor::Error& e) {
        const std::string text = e.what();
        EXPECT_TRUE(text.starts_with("linking the translated code failed: ")) << text;
        // LLD says "hidden" because the table module declares the function with hidden visibility.
        EXPECT_NE(text.find("undefined hidden symbol: fn_00FFFF00"), std::string::npos) << text;
        // LLD's output ends in a newline, which link_code_library strips so that the message can
        // end its own line.
        EXPECT_NE(text.back(), '\n');
    }
    EXPECT_EQ(contents(library), "the previous library");
    EXPECT_FALSE(fs::exists(dir / "qorcode-objects")) << "a failed link leaves nothing behind";
    EXPECT_FALSE(fs::exists(dir / (std::string(qor::code_library_name) + ".partial")));

    // The next good link replaces the old library and clears the folder.
    qor::link_code_library(build_objects(full_spec), library);
    EXPECT_NE(contents(library), "the previous library");
    EXPECT_FALSE(fs::exists(dir / "qorcode-objects"));
}

// A folder named part0.o makes opening the first object fail before LLD runs. The objects folder
// already exists here, and that alone must not stop the link, or a different message would come
// out.
TEST_F(CodeLibrary, UnwritableObjectIsReportedByPath) {
    fs::create_directories(dir / "qorcode-objects" / "part0.o"); // a folder where the object goes
    try {
        qor::link_code_library(build_objects(full_spec), dir / qor::code_library_name);
        FAIL() << "the link succeeded";
    } catch (const qor::Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "cannot write '" + (dir / "qorcode-objects" / "part0.o").string() + "'");
    }
}

// Works on the path text alone: the last component is replaced whatever its name or extension, and
// nothing has to exist on disk.
TEST_F(CodeLibrary, ObjectsFolderLiesBesideTheOutput) {
    EXPECT_EQ(qor::objects_folder("/x/qorcode.so"), fs::path("/x/qorcode-objects"));
    EXPECT_EQ(qor::objects_folder("/x/y/lib"), fs::path("/x/y/qorcode-objects"));
}

TEST_F(CodeLibrary, LoaderErrorsCarryTheLoadersText) {
    std::string error;
    EXPECT_EQ(host::load_library(dir / "missing.so", error), nullptr);
    EXPECT_NE(error.find("missing.so"), std::string::npos) << error;
    const fs::path not_library = dir / "text.so";
    qor::write_file(not_library, std::string_view("not a library"));
    // Cleared so that the text of the first failure cannot satisfy the check on the second, where
    // the file exists but is no ELF library.
    error.clear();
    EXPECT_EQ(host::load_library(not_library, error), nullptr);
    EXPECT_FALSE(error.empty());
}

} // namespace
