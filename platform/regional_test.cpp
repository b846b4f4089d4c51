#include "platform/regional.h"

#include <gtest/gtest.h>

#include "platform/scoped_override.h"

namespace platform {
namespace {

// Dates and numbers read and show as a Brazilian user writes them, whatever the machine's locale,
// and they come back when a test removes the settings it installed.
TEST(Regional, BrazilianPortugueseUnlessReplaced) {
    auto expect_brazilian = [] {
        EXPECT_EQ(Regional().short_date_format, "dd/MM/yyyy");
        EXPECT_EQ(Regional().date_separator, '/');
        EXPECT_EQ(Regional().decimal_separator, ',');
        EXPECT_EQ(Regional().thousand_separator, '.');
    };
    expect_brazilian();
    RegionalSettings us{"M/d/yyyy", '/', '.', ','};
    {
        ScopedOverride use(SetRegional, us);
        EXPECT_EQ(Regional().decimal_separator, '.');
    }
    expect_brazilian();
}

}  // namespace
}  // namespace platform
