// quorvel-exchange: the product import, the count exports and the same-day unification, headless.
#include <iostream>

#include "tools/quorvel_exchange/run.h"

int main(int argc, char** argv) {
    return qpc::cli::RunExchange(argc, argv, std::cout, std::cerr);
}
