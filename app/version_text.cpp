/*
 * Builds the version from the QPC_VERSION_* build constants and formats any version as caption
 * text, dropping release and build when both are zero.
 */
#include "app/version_text.h"

#include <fmt/format.h>

#include "qpc_version.h"

namespace qpc {

ProgramVersion CurrentVersion() {
    return {QPC_VERSION_MAJOR, QPC_VERSION_MINOR, QPC_VERSION_RELEASE, QPC_VERSION_BUILD};
}

std::string VersionText(const ProgramVersion& v) {
    if (v.release == 0 && v.build == 0) return fmt::format("{}.{}", v.major, v.minor);
    return fmt::format("{}.{}.{}.{}", v.major, v.minor, v.release, v.build);
}

}  // namespace qpc
