// RDKINST.exe: the installer tool that enters the conduit in the current user's registry file.
#include <iostream>

#include "tools/rdkinst/installer.h"

int main(int argc, char* argv[]) {
    return qpc::rdkinst::RunRdkinst(argc, argv, std::cout, std::cerr);
}
