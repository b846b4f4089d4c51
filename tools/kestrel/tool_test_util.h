// Runs the kestrel tool in-process for tests, with string streams in place of the terminal.
// Test code only.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tools/kestrel/commands.h"

namespace kestrel::cli {

struct ToolRun {
    int status;
    std::string out;
    std::string err;
};

inline ToolRun Kestrel(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), "kestrel");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::istringstream in(input);
    std::ostringstream out, err;
    int status = RunKestrel(static_cast<int>(argv.size()), argv.data(), in, out, err);
    return {status, out.str(), err.str()};
}

}  // namespace kestrel::cli
