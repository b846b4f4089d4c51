/*
 * Checks the lookup order behind Port, HttpPort and ListenAddress: a non-empty environment
 * variable beats a non-empty settings value, which beats the default, and a malformed value throws
 * EWebSettingError whose message names its source and text. Each case sets variables with
 * ScopedEnv and settings with ScopedOverride, both undone when the scope ends, so cases do not
 * leak into one another. StateFolder is checked under a set WINEPREFIX.
 */
#include "hotsync/web/web_paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/scoped_override.h"
#include "settings/settings_values.h"
#include "xbase/testing_util.h"

namespace qpc::web {
namespace {

using kestrel::testing::ScopedEnv;

TEST(WebPathsTest, StateFolderLiesInThePrefix) {
    ScopedEnv prefix("WINEPREFIX", "/tmp/quorvel-prefix");
    EXPECT_EQ(StateFolder(), "/tmp/quorvel-prefix/quorvel-web");
}

TEST(WebPathsTest, EnvironmentThenSettingsThenDefault) {
    struct Case {
        const char* what;
        std::optional<std::string> env;  // nullopt: not set
        std::string ini;                 // as the settings file gives it; "" when missing
        std::optional<int> port;         // nullopt: refused
        std::string message;             // part of the refusal
    };
    // "zero in the settings" is refused because zero means any free port only when it comes from
    // the variable; from the file it reaches ParsePort, which rejects anything below 1. "far too
    // high" is refused by the five-digit limit before any sum is taken.
    const Case cases[] = {
        {"neither", std::nullopt, "", kDefaultPort, ""},
        {"settings", std::nullopt, "9443", 9443, ""},
        {"environment over settings", "10443", "9443", 10443, ""},
        {"empty variable counts as not set", "", "9443", 9443, ""},
        {"highest", "65535", "", 65535, ""},
        {"leading zero", "0443", "", 443, ""},
        {"zero from the environment: any free port", "0", "", 0, ""},
        {"zero in the settings", std::nullopt, "0", std::nullopt, "[WEB] PORT"},
        {"too high", "65536", "", std::nullopt, "\"65536\""},
        {"far too high", "99999999999", "", std::nullopt, "\"99999999999\""},
        {"sign", "+8443", "", std::nullopt, "\"+8443\""},
        {"blank", " 8443", "", std::nullopt, "\" 8443\""},
        {"word", "https", "", std::nullopt, "\"https\""},
        {"bad setting", std::nullopt, "84x3", std::nullopt, "[WEB] PORT em /app/quorvel-pc.ini"},
        // A good variable wins over a bad setting: the person who set it meant it.
        {"good variable, bad setting", "8444", "84x3", 8444, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv env(kPortVariable, c.env);
        // The HTTP variable is cleared so that the check at the end of each case shows nothing set
        // for the HTTPS port reaches HttpPort.
        ScopedEnv http(kHttpPortVariable, std::nullopt);
        SettingsValues values;
        values.settings_file = "/app/quorvel-pc.ini";
        values.web_port = c.ini;
        platform::ScopedOverride settings(SetSettings, values);
        if (c.port) {
            EXPECT_EQ(Port(), *c.port);
        } else {
            try {
                Port();
                ADD_FAILURE() << "accepted";
            } catch (const EWebSettingError& e) {
                // The message must contain the case's expected part: the variable or key, or the
                // quoted text.
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            }
        }
        EXPECT_EQ(HttpPort(), kDefaultHttpPort);
    }
}

TEST(WebPathsTest, HttpPortAndAddressFollowTheSameRules) {
    SettingsValues values;
    // values is assigned to again below without being reinstalled, and the checks expect
    // Settings() to see each change.
    platform::ScopedOverride settings(SetSettings, values);
    ScopedEnv port(kPortVariable, std::nullopt);
    ScopedEnv unset_http(kHttpPortVariable, std::nullopt);
    {
        ScopedEnv http(kHttpPortVariable, "8081");
        EXPECT_EQ(HttpPort(), 8081);
        EXPECT_EQ(Port(), kDefaultPort);
    }
    values.web_http_port = "80";
    EXPECT_EQ(HttpPort(), 80);
    // The minus sign is not a digit, so ParsePort refuses it.
    values.web_http_port = "-1";
    EXPECT_THROW(HttpPort(), EWebSettingError);

    struct Case {
        std::optional<std::string> env;
        std::string ini;
        std::optional<std::string> address;  // nullopt: refused
    };
    // An empty variable counts as unset, so "::" from the settings wins. A bracketed address and
    // an octet over 255 fail inet_pton for both families and are refused.
    const Case cases[] = {
        {std::nullopt, "", ""},  // all interfaces
        {std::nullopt, "192.168.0.10", "192.168.0.10"},
        {"::1", "192.168.0.10", "::1"},
        {"0.0.0.0", "", "0.0.0.0"},
        {"", "::", "::"},
        {"pc.local", "", std::nullopt},  // names are resolved by nobody here
        {std::nullopt, "192.168.0.300", std::nullopt},
        {"[::1]", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env.value_or("(unset)") + " / " + c.ini);
        ScopedEnv env(kAddressVariable, c.env);
        values.web_address = c.ini;
        if (c.address)
            EXPECT_EQ(ListenAddress(), *c.address);
        else
            EXPECT_THROW(ListenAddress(), EWebSettingError);
    }
}

}  // namespace
}  // namespace qpc::web
