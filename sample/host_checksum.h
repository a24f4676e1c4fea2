// The sample program's checksum compiled for the host, for the tests that run it: the value a run
// that drew every frame with the stick at rest exits with.
#pragma once

namespace sample_program {
// Each test file that includes this gets its own copy.
namespace {
#include "sample/work.c"

unsigned int expected_exit() {
    return sample_checksum(SAMPLE_FRAMES, 0);
}
} // namespace
} // namespace sample_program
