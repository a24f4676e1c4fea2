/*
 * Hands the command line to recomp_main and returns its exit status.
 */
#include "recomp/cli.h"

int main(int argc, char** argv) {
    return qor::recomp_main(argc, argv);
}
