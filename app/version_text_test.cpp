#include "app/version_text.h"

#include <gtest/gtest.h>

namespace qpc {
namespace {

TEST(VersionText, ShortFormOnlyWhenReleaseAndBuildAreZero) {
    struct Case {
        ProgramVersion version;
        const char* text;
    } cases[] = {
        {{1, 0, 0, 0}, "1.0"},
        {{1, 0, 0, 7}, "1.0.0.7"},
        {{2, 13, 1, 0}, "2.13.1.0"},
        {{10, 0, 0, 0}, "10.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(VersionText(c.version), c.text) << c.text;
}

}  // namespace
}  // namespace qpc
