/*
 * Drives RunDevices end to end, as the command line would. The fixture points WINEPREFIX at a
 * fresh temporary directory, so every test starts with no state folder, and unsets both port
 * variables so the default ports 8443 and 8080 apply. The tests cover a full pair, list and revoke
 * cycle, how the link picks its host and ports from options, settings and variables, and which
 * command lines and environments end in status 2. Output is captured in string streams and checked
 * by regex.
 */
#include "tools/quorvel_devices/run.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "hotsync/web/device_registry.h"
#include "hotsync/web/local_ca.h"
#include "hotsync/web/qr_code.h"
#include "hotsync/web/web_paths.h"
#include "xbase/testing_util.h"

namespace qpc::cli {
namespace {

using kestrel::testing::ScopedEnv;

class QuorvelDevicesTest : public ::testing::Test {
  protected:
    // argv points into the strings held by args, which live until RunDevices returns. Emptying out
    // and err first means each check sees only this run's output.
    int Run(std::vector<std::string> args) {
        args.insert(args.begin(), "quorvel-devices");
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        out.str("");
        err.str("");
        return RunDevices(static_cast<int>(argv.size()), argv.data(), out, err);
    }
    // The link the last pairing printed, split into host, port and token.
    std::smatch Link() {
        // The output is copied into the member text because a smatch holds iterators into the
        // string it searched; matching a local copy would leave the returned match dangling.
        text = out.str();
        std::smatch match;
        // The link must be the last line of the output and carry a 32-digit lower-case hex token.
        // Group 1 is the whole link, 2 the host, 3 the port and 4 the token.
        EXPECT_TRUE(std::regex_search(
            text, match, std::regex(R"(\n(https://(.+):(\d+)/#pair=([0-9a-f]{32}))\n$)")))
            << text;
        return match;
    }
    // True only when server.crt in the state folder can be read and parsed and X509_check_host
    // returns 1 for host; a missing file or an unreadable certificate gives false.
    bool ServerNames(const std::string& host) {
        FILE* file = std::fopen((web::StateFolder() + "/server.crt").c_str(), "r");
        if (!file) return false;
        X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
        std::fclose(file);
        const bool named = cert && X509_check_host(cert, host.data(), host.size(), 0, nullptr) == 1;
        X509_free(cert);
        return named;
    }

    kestrel::testing::TempDir dir;
    ScopedEnv prefix{"WINEPREFIX", dir.File("prefix")};
    // std::nullopt unsets the variable for the test, so a port set in the caller's environment
    // cannot change the expected 8443 and 8080.
    ScopedEnv port{web::kPortVariable, std::nullopt};
    ScopedEnv http_port{web::kHttpPortVariable, std::nullopt};
    std::ostringstream out, err;
    std::string text;
};

TEST_F(QuorvelDevicesTest, PairListRevoke) {
    EXPECT_EQ(Run({"list"}), 0);
    EXPECT_EQ(out.str(), "Nenhum aparelho pareado.\n");

    // The mixed-case host checks that the link and the certificate use the canonical lower-case
    // form.
    ASSERT_EQ(Run({"pair", "Coletor 1", "--host", "PC.Loja.test"}), 0) << err.str();
    const std::smatch link = Link();
    ASSERT_FALSE(link.empty());
    EXPECT_EQ(link[2], "pc.loja.test");
    EXPECT_EQ(link[3], "8443");
    // The authority's address and fingerprint, the code of the very link printed.
    const web::Certificates certificates =
        web::EnsureCertificates(web::StateFolder(), {"pc.loja.test"});
    EXPECT_NE(text.find("   http://pc.loja.test:8080/\n"), std::string::npos) << text;
    EXPECT_NE(text.find("   " + certificates.ca_fingerprint + "\n"), std::string::npos);
    EXPECT_NE(text.find(web::QrAsText(web::EncodeQr(link[1].str()))), std::string::npos);
    // The server certificate names the host the phone is sent to.
    EXPECT_TRUE(ServerNames("pc.loja.test"));

    // The token is the registry's: the phone trades it for its secret.
    std::string secret;
    web::DeviceRegistry registry(web::StateFolder());
    // Redeem returns the device name for the printed token, which shows that the token the command
    // printed is one the registry holds.
    EXPECT_EQ(registry.Redeem(link[4].str(), &secret), "Coletor 1");

    EXPECT_EQ(Run({"list"}), 0);
    EXPECT_TRUE(std::regex_match(out.str(), std::regex("Coletor 1  pareado em "
                                                       R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\n)")))
        << out.str();
    EXPECT_EQ(Run({"revoke", "Coletor 1"}), 0) << err.str();
    // The device is already gone, so this revoke is refused with status 1 and the error quotes the
    // name.
    EXPECT_EQ(Run({"revoke", "Coletor 1"}), 1);
    EXPECT_NE(err.str().find("\"Coletor 1\""), std::string::npos);
    EXPECT_EQ(Run({"list"}), 0);
    EXPECT_EQ(out.str(), "Nenhum aparelho pareado.\n");
}

TEST_F(QuorvelDevicesTest, LinkTakesItsHostAndPortsFromTheOptionsAndSettings) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::optional<std::string> port_variable;
        std::string host_shown;  // empty: this machine's first address off loopback
        const char* port_shown;
        const char* certificate_address;
    };
    // The settings file uses ports different from the defaults, so the link shows which source
    // won.
    kestrel::testing::WriteText(dir.File("quorvel-pc.ini"), "[WEB]\nPORT=7443\nHTTPPORT=7080\n");
    // A "{}" in certificate_address is filled in with the host the link used. In "variable over
    // settings", the variable's 9443 overrides PORT=7443, while HTTPPORT=7080 still comes from the
    // file.
    const Case cases[] = {
        {"defaults", {}, std::nullopt, "", "8443", "http://{}:8080/"},
        {"IPv6", {"--host", "0:0::1"}, std::nullopt, "[::1]", "8443", "http://[::1]:8080/"},
        {"settings file",
         {"--ini", dir.File("quorvel-pc.ini")},
         std::nullopt,
         "",
         "7443",
         "http://{}:7080/"},
        {"variable over settings",
         {"--ini", dir.File("quorvel-pc.ini")},
         "9443",
         "",
         "9443",
         "http://{}:7080/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv variable(web::kPortVariable, c.port_variable);
        std::vector<std::string> args = {"pair", "Coletor"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ASSERT_EQ(Run(args), 0) << err.str();
        const std::smatch link = Link();
        ASSERT_FALSE(link.empty());
        std::string host = c.host_shown;
        if (host.empty()) {
            // With no --host, the test takes whatever host the link shows. It must be an IPv4
            // address or the first of LocalHosts, and it must not start with "127.", which rfind
            // with position 0 checks as a prefix.
            host = link[2];
            // Not loopback unless this machine has nothing else.
            const std::vector<std::string> local = web::LocalHosts();
            EXPECT_TRUE(web::IsIpv4Address(host) || host == local.front()) << host;
            EXPECT_NE(host.rfind("127.", 0), 0u);
        }
        EXPECT_EQ(link[2], host);
        EXPECT_EQ(link[3], c.port_shown);
        // fmt::runtime is needed because the format string comes from the case table and is not a
        // compile-time constant.
        EXPECT_NE(text.find(fmt::format(fmt::runtime(c.certificate_address), host)),
                  std::string::npos)
            << text;
    }
}

TEST_F(QuorvelDevicesTest, WrongCommandLinesAndEnvironments) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::optional<std::string> port_variable;
        const char* said;  // part of the error
    };
    // An empty "said" matches any error text, since find("") returns 0, so for the CLI11 parse
    // failures only the status is checked. The bad port 84430 lies above 65535.
    const Case cases[] = {
        {"no command", {}, std::nullopt, ""},
        {"unknown command", {"bogus"}, std::nullopt, ""},
        {"pair without a name", {"pair"}, std::nullopt, ""},
        {"revoke without a name", {"revoke"}, std::nullopt, ""},
        {"name with a slash", {"pair", "a/b"}, std::nullopt, "\"a/b\""},
        {"name ending in a blank", {"pair", "a "}, std::nullopt, "\"a \""},
        {"host with a blank", {"pair", "a", "--host", "pc loja"}, std::nullopt, "\"pc loja\""},
        {"bad port", {"pair", "a"}, "84430", "QUORVEL_WEB_PORT: \"84430\""},
        {"missing settings file",
         {"list", "--ini", "/nonexistent/q.ini"},
         std::nullopt,
         "/nonexistent/q.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv variable(web::kPortVariable, c.port_variable);
        EXPECT_EQ(Run(c.args), 2);
        EXPECT_NE(err.str().find(c.said), std::string::npos) << err.str();
    }
    // A refused pairing made no token and no certificate.
    EXPECT_FALSE(std::filesystem::exists(web::StateFolder()));

    // A state folder that cannot be made.
    kestrel::testing::WriteText(dir.File("file"), "");
    // WINEPREFIX now names a regular file, so the state folder cannot be made under it, and pair
    // fails with status 2 and the tool's prefix.
    ScopedEnv bad_prefix("WINEPREFIX", dir.File("file"));
    EXPECT_EQ(Run({"pair", "a"}), 2);
    EXPECT_NE(err.str().find("quorvel-devices: "), std::string::npos);
}

}  // namespace
}  // namespace qpc::cli
