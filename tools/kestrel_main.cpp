// kestrel: the table engine's command-line tool (info, dump, create, append, ...).
#include <iostream>

#include "tools/kestrel/commands.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    return kestrel::cli::RunKestrel(argc, argv, std::cin, std::cout, std::cerr);
}
