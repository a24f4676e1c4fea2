// Makes a fixture disc for a test program:
//   qor_fixture_disc <program.elf> <disc folder> <table file>
// Then QOR_TEST_EXPECTED_DISC=<table file> lets a test build of the runtime or launcher accept the folder.
#include "data/tests/fixture_disc.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: qor_fixture_disc <program.elf> <disc folder> <table file>\n");
        return 2;
    }
    try {
        qor::testing::write_table(argv[3], qor::testing::make_fixture_disc(argv[1], argv[2]));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 3;
    }
}
