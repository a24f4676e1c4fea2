// LLVM's own failures end the program as every other failure does: an "error: " line, exit code 3.
#include "recomp/cli.h"

#include <llvm/Support/ErrorHandling.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

// The handlers come from recomp_main itself, as in the real program.
void start_program() {
    char name[] = "qorrecomp";
    char* argv[] = {name, nullptr};
    qor::recomp_main(1, argv);
}

TEST(LlvmErrorsDeathTest, FatalErrorEndsWithAnErrorLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            start_program();
            llvm::report_fatal_error("the back end gave up");
        },
        ::testing::ExitedWithCode(3), "error: the back end gave up\n$");
}

TEST(LlvmErrorsDeathTest, FatalErrorOnACompileThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            start_program();
            std::thread([] { llvm::report_fatal_error("failed on a worker"); }).join();
        },
        ::testing::ExitedWithCode(3), "error: failed on a worker\n$");
}

TEST(LlvmErrorsDeathTest, OutOfMemory) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            start_program();
            llvm::report_bad_alloc_error("Allocation failed");
        },
        ::testing::ExitedWithCode(3), "error: out of memory\n$");
}

} // namespace
