// Prints the measurement table, for the test that compares widths across processes.
#include "frontkit/tests/measure_table.h"

#include <cstdio>

int main() {
    std::fputs(qor::testing::measurement_table().c_str(), stdout);
    return 0;
}
