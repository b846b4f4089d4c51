/*
 * Tests EnsureCertificates, CanonicalHost and LocalHosts by reading back the files they leave and
 * judging them with OpenSSL. The LocalCaTest fixture gives each test its own temporary "web"
 * folder, and helpers read certificates, modes and validity spans from it. Each server certificate
 * is verified against the authority alone, with the same strict checks a phone makes. Later tests
 * move a fixed clock to trigger renewals, damage single files before calling again, and fork
 * processes that call at the same time. The last tests check that hosts are canonicalized or
 * refused and that this machine's own host list fits into one certificate.
 */
#include "hotsync/web/local_ca.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "xbase/testing_util.h"

namespace qpc::web {
namespace {

namespace fs = std::filesystem;
using kestrel::testing::TempDir;

struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr ReadCertificate(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return nullptr;
    // PEM_read_X509 yields null for an empty, garbage or truncated file, so callers get null both
    // for a missing file and for an unreadable one.
    X509Ptr cert(PEM_read_X509(file, nullptr, nullptr, nullptr));
    std::fclose(file);
    return cert;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a shell command prints, and whether it succeeded.
std::pair<bool, std::string> Shell(const std::string& command) {
    std::string out;
    // Standard error is folded into the output so that a failing openssl command shows its
    // complaint in the test message.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return {false, ""};
    std::array<char, 512> buffer;
    while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    // pclose returns the command's exit status, and only 0 counts as success.
    return {::pclose(pipe) == 0, out};
}

// The server certificate checked against the authority alone, as a phone that installed the
// authority checks it, at the time given (0: now), strictly by the certificate profile's rules.
bool VerifiesAgainst(X509* server, X509* ca, time_t at = 0) {
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(),
                                                                  X509_STORE_free);
    // The authority is the only trust anchor in the store and no system roots are loaded, which
    // matches a phone that trusts this authority alone.
    X509_STORE_add_cert(store.get(), ca);
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                            X509_STORE_CTX_free);
    X509_STORE_CTX_init(context.get(), store.get(), server, nullptr);
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    // Strict mode makes OpenSSL reject certificates that break the profile's encoding rules, not
    // only chains that fail to link.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_X509_STRICT);
    // With no time given, verification checks validity against the real current time.
    if (at) X509_VERIFY_PARAM_set_time(param, at);
    const bool ok = X509_verify_cert(context.get()) == 1;
    // The reason is recorded as a non-fatal failure, so the caller's EXPECT_TRUE shows why the
    // chain was refused.
    if (!ok)
        ADD_FAILURE() << X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
    return ok;
}

int Mode(const std::string& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    // Only the permission bits are kept. If stat fails, the zeroed struct makes the result 0.
    return info.st_mode & 0777;
}

long ValidSeconds(X509* cert) {
    int days = 0, seconds = 0;
    ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert));
    // Days and leftover seconds are folded into one span; for example, 397 days and 0 seconds give
    // 34,300,800.
    return days * 86400L + seconds;
}

class LocalCaTest : public ::testing::Test {
  public:  // the damage cases below reach the folder
    // The "web" folder is not created here. The first Ensure makes it, and the first test checks
    // that it ends up as 0700.
    std::string Folder() const { return dir.File("web"); }
    std::string PathOf(const char* name) const { return Folder() + "/" + name; }
    Certificates Ensure(const std::vector<std::string>& hosts) {
        return EnsureCertificates(Folder(), hosts);
    }
    X509Ptr Server() const { return ReadCertificate(PathOf("server.crt")); }
    X509Ptr Authority() const { return ReadCertificate(PathOf("ca.crt")); }
    // Reads server.crt afresh on every call, so it always judges the certificate currently on
    // disk. An address is matched against the IP entries and a name against the DNS entries; name
    // matching ignores case.
    bool Names(const std::string& host) const {
        X509Ptr server = Server();
        return IsIpv4Address(host) || IsIpv6Address(host)
                   ? X509_check_ip_asc(server.get(), host.c_str(), 0) == 1
                   : X509_check_host(server.get(), host.data(), host.size(), 0, nullptr) == 1;
    }

    TempDir dir;
};

TEST_F(LocalCaTest, ServerCertificateVerifiesForItsHostsAgainstTheAuthority) {
    // The mixed-case name and the long IPv6 form are given on purpose: the loop below expects them
    // to be found as "quorvel.test" and "::1".
    const Certificates made = Ensure({"Quorvel.Test", "192.168.1.20", "0:0::1", "localhost"});
    EXPECT_EQ(made.ca_cert_path, PathOf("ca.crt"));
    EXPECT_EQ(made.server_cert_path, PathOf("server.crt"));
    EXPECT_EQ(made.server_key_path, PathOf("server.key"));

    X509Ptr ca = Authority(), server = Server();
    ASSERT_TRUE(ca && server);
    EXPECT_TRUE(VerifiesAgainst(server.get(), ca.get()));
    // X509_check_ca returns a positive value for a certificate usable as an authority and 0 for a
    // leaf certificate.
    EXPECT_GE(X509_check_ca(ca.get()), 1);
    EXPECT_EQ(X509_check_ca(server.get()), 0);
    // Browsers refuse server certificates valid longer than 397 days.
    EXPECT_LE(ValidSeconds(server.get()), 397 * 86400L);
    // The bound of 3649 days is slightly under ten years, so it leaves some slack.
    EXPECT_GE(ValidSeconds(ca.get()), 3649 * 86400L);

    for (const char* host : {"quorvel.test", "QUORVEL.test", "192.168.1.20", "::1", "localhost"})
        EXPECT_TRUE(Names(host)) << host;
    for (const char* host : {"other.test", "test", "192.168.1.21", "127.0.0.1", "::2"})
        EXPECT_FALSE(Names(host)) << host;

    // The owner alone reaches the keys.
    EXPECT_EQ(Mode(Folder()), 0700);
    EXPECT_EQ(Mode(PathOf("ca.key")), 0600);
    EXPECT_EQ(Mode(PathOf("server.key")), 0600);

    // The openssl command judges the same files, and computes the fingerprint and the pin the
    // way a person and a browser's command line would.
    if (!Shell("command -v openssl").first) GTEST_SKIP() << "no openssl command";
    auto [verified, said] =
        Shell("openssl verify -x509_strict -purpose sslserver -CAfile " + PathOf("ca.crt") +
              " -verify_hostname quorvel.test " + PathOf("server.crt"));
    EXPECT_TRUE(verified) << said;
    auto [printed, fingerprint] =
        Shell("openssl x509 -noout -fingerprint -sha256 -in " + PathOf("ca.crt"));
    // The returned fingerprint must match openssl's own output exactly, apart from its label and
    // the trailing newline.
    EXPECT_EQ(fingerprint, "sha256 Fingerprint=" + made.ca_fingerprint + "\n");
    // The pin is the public key exported as DER SubjectPublicKeyInfo, then hashed with SHA-256,
    // then base64-encoded. base64 ends its output with a newline.
    auto [pinned, spki] =
        Shell("openssl x509 -pubkey -noout -in " + PathOf("server.crt") +
              " | openssl pkey -pubin -outform DER | openssl dgst -sha256 -binary "
              "| base64");
    EXPECT_EQ(spki, made.server_spki_base64 + "\n");
    // The key file belongs to the certificate when both export the same public key.
    EXPECT_EQ(Shell("openssl pkey -pubout -in " + PathOf("server.key")).second,
              Shell("openssl x509 -pubkey -noout -in " + PathOf("server.crt")).second);
}

TEST_F(LocalCaTest, ServerCertificateKeptWhileItNamesEveryHostAskedFor) {
    const Certificates first = Ensure({"pc.test", "10.0.0.1", "localhost"});
    const std::string ca = ReadText(PathOf("ca.crt"));
    // Holds the previous step's certificate text, so each step's "remade" is judged against the
    // step before it.
    std::string server = ReadText(PathOf("server.crt"));

    struct Step {
        const char* what;
        std::vector<std::string> hosts;
        bool remade;
        std::vector<std::string> named, not_named;
    };
    const Step steps[] = {
        {"the same hosts", {"pc.test", "10.0.0.1", "localhost"}, false, {}, {}},
        {"fewer, in another order and case", {"LOCALHOST", "PC.test"}, false, {}, {}},
        // A new address: the old one goes, the names stay.
        {"a new address", {"localhost", "10.0.0.2"}, true, {"pc.test", "10.0.0.2"}, {"10.0.0.1"}},
        {"a new name",
         {"other.test", "10.0.0.2"},
         true,
         {"other.test", "pc.test", "localhost"},
         {}},
        {"after a remake, the same hosts", {"other.test", "10.0.0.2"}, false, {}, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const Certificates made = Ensure(step.hosts);
        const std::string now = ReadText(PathOf("server.crt"));
        // Comparing the text shows whether server.crt was rewritten or kept.
        EXPECT_EQ(now != server, step.remade);
        for (const std::string& host : step.hosts) EXPECT_TRUE(Names(host)) << host;
        for (const std::string& host : step.named) EXPECT_TRUE(Names(host)) << host;
        for (const std::string& host : step.not_named) EXPECT_FALSE(Names(host)) << host;
        // The authority never changes with the hosts: the phones keep trusting it.
        EXPECT_EQ(ReadText(PathOf("ca.crt")), ca);
        EXPECT_EQ(made.ca_fingerprint, first.ca_fingerprint);
        X509Ptr authority = Authority(), current = Server();
        EXPECT_TRUE(VerifiesAgainst(current.get(), authority.get()));
        // Carries this step's certificate forward as the base for the next step.
        server = now;
    }

    // A key file opened up by someone is closed again.
    ::chmod(PathOf("server.key").c_str(), 0644);
    ::chmod(PathOf("ca.key").c_str(), 0640);
    // Asking for a subset of the named hosts keeps the certificate, yet the call still resets both
    // key files to 0600.
    Ensure({"pc.test"});
    EXPECT_EQ(Mode(PathOf("server.key")), 0600);
    EXPECT_EQ(Mode(PathOf("ca.key")), 0600);
}

TEST_F(LocalCaTest, ServerRenewedThirtyDaysBeforeItEndsAuthorityBeforeItCannotCoverOne) {
    // The clock is pinned at the first make, so all validity spans below are measured from that
    // date.
    kestrel::testing::FixedClock clock;  // 5 January 2026
    Ensure({"pc.test"});
    const std::string ca = ReadText(PathOf("ca.crt"));
    std::string server = ReadText(PathOf("server.crt"));

    struct Moment {
        platform::LocalTime at;
        bool server_remade, authority_remade;
    };
    // Each moment judges the files left by the moment before it. The 26-days case falls inside the
    // 30-day renewal window. Setting the clock back before the new certificate's start also forces
    // a remake. In the 2034 case, the authority itself is replaced together with the server
    // certificate.
    const Moment moments[] = {
        {{2026, 12, 30, 12, 0, 0, 0}, false, false},  // 37 days left
        {{2027, 1, 10, 12, 0, 0, 0}, true, false},    // 26 days left
        {{2027, 1, 11, 12, 0, 0, 0}, false, false},   // the new one is kept
        {{2026, 6, 1, 12, 0, 0, 0}, true, false},     // clock set back before its start
        // The authority (to January 2036) has less than a server certificate's life left.
        {{2034, 12, 1, 12, 0, 0, 0}, true, true},
    };
    // Tracked apart from ca, so the authority's remake is judged against its previous text and not
    // the first one.
    std::string authority = ca;
    for (const Moment& moment : moments) {
        SCOPED_TRACE(fmt::format("{}-{}-{}", moment.at.year, moment.at.month, moment.at.day));
        clock.now = moment.at;
        Ensure({"pc.test"});
        EXPECT_EQ(ReadText(PathOf("server.crt")) != server, moment.server_remade);
        EXPECT_EQ(ReadText(PathOf("ca.crt")) != authority, moment.authority_remade);
        server = ReadText(PathOf("server.crt"));
        authority = ReadText(PathOf("ca.crt"));
        X509Ptr current = Server(), signer = Authority();
        std::tm tm{};
        tm.tm_year = moment.at.year - 1900;
        tm.tm_mon = moment.at.month - 1;
        tm.tm_mday = moment.at.day;
        tm.tm_hour = moment.at.hour;
        // A value of -1 lets mktime decide daylight saving for that date.
        tm.tm_isdst = -1;
        // Verifying at the moment under test matters because, judged at the real date, a
        // certificate made for 2034 would not yet be valid.
        EXPECT_TRUE(VerifiesAgainst(current.get(), signer.get(), std::mktime(&tm)));
    }
}

TEST_F(LocalCaTest, DamagedOrMismatchedFilesAreMadeAnew) {
    struct Case {
        const char* what;
        std::function<void(LocalCaTest&)> damage;
        bool authority_remade;
    };
    // Each factory returns a closure that captures its arguments by value, so the table can hold
    // the closures after the lambdas return.
    auto overwrite = [](const char* name, const std::string& text) {
        return [=](LocalCaTest& test) { kestrel::testing::WriteText(test.PathOf(name), text); };
    };
    auto remove = [](const char* name) {
        return [=](LocalCaTest& test) { fs::remove(test.PathOf(name)); };
    };
    // The pair of another folder: each file whole, but the key not the certificate's.
    auto foreign = [](const char* name) {
        // The other folder gets its own authority, so each copied file is whole but does not
        // belong with the files it joins.
        return [=](LocalCaTest& test) {
            const std::string other = test.dir.File("other");
            EnsureCertificates(other, {"pc.test"});
            fs::copy_file(other + "/" + name, test.PathOf(name),
                          fs::copy_options::overwrite_existing);
        };
    };
    // Only damage to the authority's own files remakes the authority; damage to the server's files
    // leaves it as it is. The directory case throws, so its flag is never compared.
    const Case cases[] = {
        {"server.crt garbage", overwrite("server.crt", "not a certificate"), false},
        {"server.crt empty", overwrite("server.crt", ""), false},
        {"server.key missing", remove("server.key"), false},
        {"server.key of another certificate", foreign("server.key"), false},
        {"server.crt signed by another authority", foreign("server.crt"), false},
        {"ca.key missing", remove("ca.key"), true},
        {"ca.key of another authority", foreign("ca.key"), true},
        {"ca.crt truncated", overwrite("ca.crt", "-----BEGIN CERTIFICATE-----\nMIIB\n"), true},
        {"ca.crt a directory",
         [](LocalCaTest& t) {
             fs::remove(t.PathOf("ca.crt"));
             fs::create_directory(t.PathOf("ca.crt"));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty folder and a fresh authority, so no case sees another's
        // damage.
        fs::remove_all(Folder());
        fs::remove_all(dir.File("other"));
        const Certificates before = Ensure({"pc.test"});
        const std::string server = ReadText(PathOf("server.crt"));
        c.damage(*this);
        if (fs::is_directory(PathOf("ca.crt"))) {
            // A name that cannot be replaced is an error, never a silent success.
            EXPECT_THROW(Ensure({"pc.test"}), std::runtime_error);
            continue;
        }
        const Certificates after = Ensure({"pc.test"});
        EXPECT_EQ(after.ca_fingerprint != before.ca_fingerprint, c.authority_remade);
        // In every case, whichever file was hit, the server certificate is written anew.
        EXPECT_NE(ReadText(PathOf("server.crt")), server);
        X509Ptr current = Server(), signer = Authority();
        ASSERT_TRUE(current && signer);
        EXPECT_TRUE(VerifiesAgainst(current.get(), signer.get()));
    }
}

TEST_F(LocalCaTest, ProcessesStartingTogetherShareOneAuthority) {
    // Without the lock, each would make an authority and the last server certificate written
    // could be signed by one whose certificate was replaced.
    constexpr int kProcesses = 6;
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            int status = 0;
            try {
                // Each child asks for a different address, so the children disagree about the host
                // list while sharing one folder.
                EnsureCertificates(Folder(), {"pc.test", "10.0.0." + std::to_string(i + 1)});
            } catch (...) {
                // Any exception becomes exit status 1, which the parent reports.
                status = 1;
            }
            ::_exit(status);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        // Each child must have exited normally with status 0. A crash or a thrown exception fails
        // the test.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    X509Ptr ca = Authority(), server = Server();
    ASSERT_TRUE(ca && server);
    EXPECT_TRUE(VerifiesAgainst(server.get(), ca.get()));
}

TEST(LocalHostsTest, HostsAreCanonicalOrRefused) {
    struct Case {
        std::string given;
        std::string canonical;  // "" when refused
    };
    // Refused inputs include a space, empty labels, a leading or trailing dot, a non-ASCII letter,
    // a bracketed address, a zone suffix, and a name of 254 characters, one over the 253 allowed.
    const Case cases[] = {
        {"PC-Loja_1.Local", "pc-loja_1.local"},
        {"0:0:0:0:0:0:0:1", "::1"},
        {"FE80::1", "fe80::1"},
        {"192.168.0.10", "192.168.0.10"},
        {"", ""},
        {"pc loja", ""},
        {"pc..loja", ""},
        {".pc", ""},
        {"pc.", ""},
        {"pc,DNS:evil.test", ""},  // would smuggle a second name into a configuration string
        {"lojá.test", ""},
        {"[::1]", ""},
        {"::1%eth0", ""},
        {std::string(254, 'a'), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CanonicalHost(c.given), c.canonical) << c.given;

    TempDir dir;
    // An empty list is refused, and so is a list in which only one host is bad.
    EXPECT_THROW(EnsureCertificates(dir.File("web"), {}), std::runtime_error);
    EXPECT_THROW(EnsureCertificates(dir.File("web"), {"pc.test", "pc loja"}), std::runtime_error);
}

TEST(LocalHostsTest, ListsThisMachineCanonicallyWithLoopbackLast) {
    const std::vector<std::string> hosts = LocalHosts();
    ASSERT_GE(hosts.size(), 2u);
    // The last two entries are the fixed loopback pair, "localhost" and then 127.0.0.1.
    EXPECT_EQ(hosts[hosts.size() - 2], "localhost");
    EXPECT_EQ(hosts.back(), "127.0.0.1");
    // Reading at most size - 1 bytes into the zeroed buffer keeps it terminated even if the name
    // is truncated.
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    EXPECT_EQ(hosts.front(), CanonicalHost(name));
    for (const std::string& host : hosts) {
        EXPECT_EQ(CanonicalHost(host), host);
        // rfind with start 0 tests for a prefix, so no link-local address may appear in the list.
        EXPECT_NE(host.rfind("fe80:", 0), 0u) << host;
    }
    // Every host can go into one certificate.
    TempDir dir;
    // The whole list, names and addresses, must fit into one certificate.
    EXPECT_NO_THROW(EnsureCertificates(dir.File("web"), hosts));
}

}  // namespace
}  // namespace qpc::web
