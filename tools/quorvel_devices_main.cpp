// quorvel-devices: pairs, lists and revokes the phone handhelds.
#include <iostream>

#include "tools/quorvel_devices/run.h"

int main(int argc, char** argv) {
    return qpc::cli::RunDevices(argc, argv, std::cout, std::cerr);
}
