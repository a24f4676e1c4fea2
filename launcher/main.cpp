/*
 * Passes the command line on and returns launcher_main's exit code.
 */
#include "launcher/launcher_main.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    return qor::launcher_main(std::vector<std::string>(argv + 1, argv + argc));
}
