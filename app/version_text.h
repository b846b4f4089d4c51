#pragma once
// The version text shown in the window caption, from the four numbers of the program's version.

#include <string>

namespace qpc {

struct ProgramVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned release = 0;
    unsigned build = 0;
};

// The version this program was built as.
ProgramVersion CurrentVersion();

// "major.minor" when release and build are both 0, else all four numbers joined by ".".
std::string VersionText(const ProgramVersion& v);

}  // namespace qpc
