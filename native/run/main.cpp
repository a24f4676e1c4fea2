/*
 * Hands the command line to the runtime and ends the process with its result.
 */
#include "host/process.h"
#include "native/run/runtime.h"

int main(int argc, char** argv) {
    host::exit_process(qor::runtime_main(argc, argv));
}
