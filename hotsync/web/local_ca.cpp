/*
 * Keeps a local certificate authority and a server certificate for the given host names and
 * addresses in one owner-only folder, and reports their paths, the authority's fingerprint and the
 * server key's base64 SHA-256 pin. EnsureCertificates canonicalises and de-duplicates the hosts,
 * then takes a file lock so that only one process checks and writes the files at a time. It reuses
 * the stored authority and server pair when they still verify and have enough validity left, and
 * otherwise makes new ones, writing each key before its certificate. A new authority always forces
 * a new server certificate, and a remade server keeps the DNS names of the one it replaces.
 * LocalHosts builds a host list from the machine name and its interface addresses, ordered so that
 * the addresses a phone is likeliest to reach come first.
 */
#include "hotsync/web/local_ca.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "platform/ascii.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/folders.h"
#include "platform/publish_file.h"

namespace qpc::web {
namespace {

constexpr const char* kCaCertFile = "ca.crt";
constexpr const char* kCaKeyFile = "ca.key";
constexpr const char* kServerCertFile = "server.crt";
constexpr const char* kServerKeyFile = "server.key";
constexpr const char* kLockFile = "certificates.lock";

// The validity arithmetic below multiplies days by this to get seconds for ASN1_TIME_set and
// X509_cmp_time.
constexpr long kDaySeconds = 24 * 60 * 60;
constexpr long kCaDays = 3650;
// A phone whose clock is a little behind the PC's still accepts a certificate made just now.
constexpr long kBackdateSeconds = 60 * 60;
// With the hour before now, the whole validity stays under the 397 days browsers accept.
constexpr long kServerDays = 396;
// A server certificate is remade once fewer than this many days remain, and the authority must
// outlast a whole server certificate plus this margin.
constexpr long kRenewDays = 30;
// ReadWholeFile refuses files above this size, and such a file then reads as absent, so it is
// replaced rather than parsed.
constexpr std::size_t kMaxPemBytes = 64 * 1024;  // a certificate or key here is about 1 KB
constexpr std::size_t kMaxCommonNameChars = 64;  // ub-common-name of X.520
constexpr std::size_t kMaxHostChars = 253;       // a DNS name's length limit
// Sixteen random bytes per serial; NewCertificate adjusts the first byte so the DER integer stays
// positive and at full length.
constexpr int kSerialBytes = 16;

constexpr const char* kOrganization = "Quorvel PC";
constexpr const char* kCaNamePrefix = "Quorvel PC autoridade local (";

// Adapts an OpenSSL free function to a unique_ptr deleter, so each pointer type below frees its
// object on every exit path, including the exceptions thrown by Check.
template <auto Free>
struct Freer {
    template <class T>
    void operator()(T* p) const {
        Free(p);
    }
};
using X509Ptr = std::unique_ptr<X509, Freer<X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Freer<BIO_free_all>>;
using NamePtr = std::unique_ptr<X509_NAME, Freer<X509_NAME_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, Freer<GENERAL_NAMES_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Freer<BN_free>>;

// Throws with OpenSSL's first queued reason, and clears its queue so that the next call starts
// clean.
[[noreturn]] void Fail(std::string_view what) {
    // Only the oldest queued error is reported; the rest are dropped by the clear, which also
    // keeps them out of the next failure's message.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    std::string message = fmt::format("Certificados do Quorvel PC: {}", what);
    if (code != 0) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        message += fmt::format(" ({})", reason);
    }
    throw std::runtime_error(message);
}

void Check(bool ok, std::string_view what) {
    if (!ok) Fail(what);
}

std::string PathIn(const std::string& folder, const char* name) {
    return folder + "/" + name;
}

// Converts the platform clock's local time to time_t through mktime; tm_isdst -1 lets mktime
// decide whether daylight saving applies.
time_t Now() {
    const platform::LocalTime now = platform::CurrentClock().Now();
    std::tm tm{};
    tm.tm_year = now.year - 1900;
    tm.tm_mon = now.month - 1;
    tm.tm_mday = now.day;
    tm.tm_hour = now.hour;
    tm.tm_min = now.minute;
    tm.tm_sec = now.second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// ---- Hosts ----

bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

std::string CanonicalAddress(const std::string& host) {
    // Sized for an IPv6 address, so the same buffer also holds an IPv4 one.
    unsigned char bytes[sizeof(in6_addr)];
    char text[INET6_ADDRSTRLEN];
    // Parsing and then printing gives one spelling per address: "0:0:0:0:0:0:0:1" comes back as
    // "::1". IPv4 is tried first, and text that neither family parses yields "", which
    // CanonicalHost takes to mean not an address.
    for (int family : {AF_INET, AF_INET6}) {
        if (inet_pton(family, host.c_str(), bytes) == 1 &&
            inet_ntop(family, bytes, text, sizeof text))
            return text;
    }
    return "";
}

// ---- Files ----

// The folder owner-only: it holds the keys, and the device registry beside them.
void PrepareFolder(const std::string& folder) {
    if (!platform::MakeFolders(folder))
        throw std::runtime_error(
            fmt::format("Certificados do Quorvel PC: não foi possível criar a pasta {}", folder));
    // Applied even when the folder already existed, so looser permissions left on it are tightened
    // on every call.
    if (::chmod(folder.c_str(), 0700) != 0)
        throw std::runtime_error(
            fmt::format("Certificados do Quorvel PC: não foi possível proteger a pasta {}: {}",
                        folder, std::strerror(errno)));
}

// Held while the files are checked and made; waits for another holder (a certificate takes
// milliseconds to make). An open-file-description lock, like every lock of the program.
class CertificatesLock {
  public:
    explicit CertificatesLock(const std::string& folder) {
        const std::string path = PathIn(folder, kLockFile);
        // O_CLOEXEC keeps the descriptor, and with it the lock, out of any program this process
        // starts.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0)
            throw std::runtime_error(
                fmt::format("Certificados do Quorvel PC: não foi possível abrir {}: {}", path,
                            std::strerror(errno)));
        // A zeroed flock has l_start and l_len of 0, so the write lock covers the whole file
        // however large it grows.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        int result;
        // F_OFD_SETLKW blocks until the lock is granted; a signal interrupts it with EINTR, and
        // the wait is simply retried.
        do {
            result = ::fcntl(fd_, F_OFD_SETLKW, &lock);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            const int error = errno;
            ::close(fd_);
            throw std::runtime_error(
                fmt::format("Certificados do Quorvel PC: não foi possível travar {}: {}", path,
                            std::strerror(error)));
        }
    }
    // Closing the only descriptor of the open file description releases the lock.
    ~CertificatesLock() { ::close(fd_); }
    CertificatesLock(const CertificatesLock&) = delete;
    CertificatesLock& operator=(const CertificatesLock&) = delete;

  private:
    int fd_ = -1;
};

std::optional<std::string> ReadPem(const std::string& path) {
    std::string data;
    if (!platform::ReadWholeFile(path, kMaxPemBytes, &data)) return std::nullopt;
    return data;
}

// A certificate or key file that is missing, too large or not PEM reads as absent: it is made
// anew rather than trusted.
X509Ptr LoadCertificate(const std::string& path) {
    const auto pem = ReadPem(path);
    if (!pem) return nullptr;
    // The BIO only reads from pem, which outlives it within this function.
    BioPtr bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
    X509Ptr cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // A failed parse leaves errors queued; clearing them keeps a stale reason out of a later Fail
    // message.
    ERR_clear_error();
    return cert;
}

KeyPtr LoadKey(const std::string& path) {
    const auto pem = ReadPem(path);
    if (!pem) return nullptr;
    BioPtr bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())));
    KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    ERR_clear_error();
    return key;
}

std::string BioText(BIO* bio) {
    char* data = nullptr;
    // BIO_get_mem_data points into the BIO's own buffer, so the text is copied before the BIO is
    // freed.
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string CertificatePem(X509* cert) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    Check(bio && PEM_write_bio_X509(bio.get(), cert) == 1,
          "não foi possível codificar um certificado");
    return BioText(bio.get());
}

std::string KeyPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    Check(
        bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "não foi possível codificar uma chave");
    return BioText(bio.get());
}

void WriteFile(const std::string& path, const std::string& bytes, bool secret) {
    platform::PublishFile out;
    // Until Publish succeeds, the data is written to the PublishFile's temporary rather than to
    // path.
    bool ok = out.Create(path);
    // The temporary is made owner-only before the key goes in, so no copy is ever readable by
    // others, not even for a moment.
    if (ok && secret) ok = ::chmod(out.TemporaryPath().c_str(), 0600) == 0;
    ok = ok && out.file().WriteAt(0, bytes.data(), bytes.size()) && out.Publish();
    if (!ok)
        throw std::runtime_error(
            fmt::format("Certificados do Quorvel PC: não foi possível gravar {}", path));
}

// A key file someone opened up is closed again; it is ours, in our own folder.
void KeepOwnerOnly(const std::string& path) {
    // A file that cannot be stat'ed is left alone; chmod runs only when some group or other
    // permission bit is set.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & 077) != 0 &&
        ::chmod(path.c_str(), 0600) != 0)
        throw std::runtime_error(
            fmt::format("Certificados do Quorvel PC: não foi possível proteger {}: {}", path,
                        std::strerror(errno)));
}

// ---- Certificates ----

KeyPtr NewKey() {
    // Every key here, for the authority and the server alike, is a new P-256 elliptic curve key.
    KeyPtr key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "não foi possível gerar uma chave");
    return key;
}

void AddNameEntry(X509_NAME* name, int nid, const std::string& text) {
    // A location of -1 appends the entry, so entries appear in the order they are added.
    Check(X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()), -1, 0) == 1,
          "não foi possível montar um nome de certificado");
}

// A configuration-style extension ("critical,CA:TRUE"); issuer may be the certificate itself.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    // No configuration database is attached, so value strings cannot refer to configuration
    // sections; the issuer given is the one that "keyid:always" reads its key identifier from.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    Check(extension && X509_add_ext(cert, extension.get(), -1) == 1,
          "não foi possível acrescentar uma extensão ao certificado");
}

void AddSubjectAltNames(X509* cert, const std::vector<std::string>& hosts) {
    GeneralNamesPtr names(GENERAL_NAMES_new());
    Check(names != nullptr, "sem memória");
    for (const std::string& host : hosts) {
        GENERAL_NAME* name = nullptr;
        // Addresses go in as IP address entries and everything else as DNS names. Browsers match
        // an address against IP entries, so an address written as a DNS name would not match.
        if (IsIpv4Address(host) || IsIpv6Address(host)) {
            ASN1_OCTET_STRING* address = a2i_IPADDRESS(host.c_str());
            name = address ? GENERAL_NAME_new() : nullptr;
            if (name)
                GENERAL_NAME_set0_value(name, GEN_IPADD, address);
            else
                ASN1_OCTET_STRING_free(address);
        } else {
            ASN1_IA5STRING* text = ASN1_IA5STRING_new();
            if (text && ASN1_STRING_set(text, host.data(), static_cast<int>(host.size())) == 1)
                name = GENERAL_NAME_new();
            if (name)
                GENERAL_NAME_set0_value(name, GEN_DNS, text);
            else
                ASN1_IA5STRING_free(text);
        }
        Check(name != nullptr, fmt::format("não foi possível pôr {} no certificado", host));
        // A failed push leaves name unowned by the stack, so it is freed before failing; names
        // itself is freed by its unique_ptr.
        if (sk_GENERAL_NAME_push(names.get(), name) == 0) {
            GENERAL_NAME_free(name);
            Fail("sem memória");
        }
    }
    // The add1 call encodes names into the certificate's own extension, so names is still freed
    // here afterwards.
    Check(X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1,
          "não foi possível pôr os nomes no certificado");
}

// The hosts a certificate names, canonical, in its order.
std::vector<std::string> SubjectAltNames(X509* cert) {
    std::vector<std::string> hosts;
    GeneralNamesPtr names(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
    if (!names) return hosts;
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        std::string host;
        // DNS entries go through CanonicalHost and addresses through inet_ntop, so the result
        // compares directly with the canonical hosts EnsureCertificates wants. Entries of other
        // types, or that do not canonicalise, are dropped.
        if (name->type == GEN_DNS) {
            const ASN1_STRING* text = name->d.dNSName;
            host = CanonicalHost(
                std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                            static_cast<std::size_t>(ASN1_STRING_length(text))));
        } else if (name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* bytes = name->d.iPAddress;
            const int length = ASN1_STRING_length(bytes);
            char text[INET6_ADDRSTRLEN];
            // Only 4-byte and 16-byte entries are addresses; any other length is skipped.
            const int family = length == 4 ? AF_INET : length == 16 ? AF_INET6 : AF_UNSPEC;
            if (family != AF_UNSPEC &&
                inet_ntop(family, ASN1_STRING_get0_data(bytes), text, sizeof text))
                host = text;
        }
        if (!host.empty()) hosts.push_back(host);
    }
    return hosts;
}

// Version 3, a random positive serial, the validity, the subject and the key; not yet signed.
X509Ptr NewCertificate(EVP_PKEY* key, X509_NAME* subject, time_t now, long days) {
    X509Ptr cert(X509_new());
    Check(cert != nullptr, "sem memória");
    Check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "versão do certificado");
    unsigned char serial[kSerialBytes];
    Check(RAND_bytes(serial, sizeof serial) == 1, "não foi possível sortear um número de série");
    // Without this the first byte could have its high bit set, and a DER integer with that bit set
    // is negative.
    serial[0] &= 0x7f;  // DER integers are signed; a serial must be positive
    // With 0x40 always set, the first byte is never zero, so the serial always encodes in all 16
    // bytes.
    serial[0] |= 0x40;  // and keep its full length
    BignumPtr number(BN_bin2bn(serial, sizeof serial, nullptr));
    Check(number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get())),
          "número de série");
    // The start is backdated by kBackdateSeconds, so a server certificate's whole span is 396 days
    // plus one hour.
    Check(ASN1_TIME_set(X509_getm_notBefore(cert.get()), now - kBackdateSeconds) != nullptr &&
              ASN1_TIME_set(X509_getm_notAfter(cert.get()), now + days * kDaySeconds) != nullptr,
          "validade do certificado");
    Check(X509_set_subject_name(cert.get(), subject) == 1 && X509_set_pubkey(cert.get(), key) == 1,
          "titular do certificado");
    return cert;
}

std::string CaCommonName() {
    char host[256] = {};
    // Passing one byte less than the buffer keeps the final NUL even if the name is cut; an empty
    // or unreadable host name becomes "?".
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') std::strcpy(host, "?");
    // The room left for the host within the 64-character limit after the 29-character prefix and
    // the closing ")": 64 - 29 - 1 = 34 characters.
    const std::size_t room = kMaxCommonNameChars - std::strlen(kCaNamePrefix) - 1;
    return kCaNamePrefix + std::string(host).substr(0, room) + ")";
}

X509Ptr MakeAuthority(EVP_PKEY* key, time_t now) {
    NamePtr subject(X509_NAME_new());
    Check(subject != nullptr, "sem memória");
    AddNameEntry(subject.get(), NID_organizationName, kOrganization);
    AddNameEntry(subject.get(), NID_commonName, CaCommonName());
    X509Ptr cert = NewCertificate(key, subject.get(), now, kCaDays);
    // Issuer and subject are the same name, which makes the authority self-signed.
    Check(X509_set_issuer_name(cert.get(), subject.get()) == 1, "emissor do certificado");
    // It signs server certificates only, never another authority.
    AddExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    AddExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
    AddExtension(cert.get(), cert.get(), NID_authority_key_identifier, "keyid:always");
    // Signing comes last, because any change to the certificate after signing would invalidate the
    // signature.
    Check(X509_sign(cert.get(), key, EVP_sha256()) > 0, "não foi possível assinar a autoridade");
    return cert;
}

X509Ptr MakeServer(EVP_PKEY* key, const std::vector<std::string>& hosts, X509* ca, EVP_PKEY* ca_key,
                   time_t now) {
    // Browsers read only the alternative names; the common name is for a person reading the
    // certificate, and has a length limit that a DNS name may pass.
    const auto fits = std::find_if(hosts.begin(), hosts.end(), [](const std::string& host) {
        return host.size() <= kMaxCommonNameChars;
    });
    NamePtr subject(X509_NAME_new());
    Check(subject != nullptr, "sem memória");
    AddNameEntry(subject.get(), NID_organizationName, kOrganization);
    // With no host of 64 characters or fewer, the organization name stands in as common name; the
    // hosts still go into the alternative names below.
    AddNameEntry(subject.get(), NID_commonName, fits != hosts.end() ? *fits : kOrganization);
    X509Ptr cert = NewCertificate(key, subject.get(), now, kServerDays);
    // The issuer name is copied from the authority's subject, which is what X509_check_issued
    // compares when ServerUsable runs later.
    Check(X509_set_issuer_name(cert.get(), X509_get_subject_name(ca)) == 1,
          "emissor do certificado");
    AddExtension(cert.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), ca, NID_key_usage, "critical,digitalSignature");
    AddExtension(cert.get(), ca, NID_ext_key_usage, "serverAuth");
    AddExtension(cert.get(), ca, NID_subject_key_identifier, "hash");
    AddExtension(cert.get(), ca, NID_authority_key_identifier, "keyid:always");
    AddSubjectAltNames(cert.get(), hosts);
    // Signed with the authority's key, not the server's own, so phones that trust the authority
    // accept this certificate.
    Check(X509_sign(cert.get(), ca_key, EVP_sha256()) > 0,
          "não foi possível assinar o certificado do servidor");
    return cert;
}

// Whether the certificate ends at or before moment.
bool EndsBefore(X509* cert, time_t moment) {
    // X509_cmp_time returns 0 when it cannot compare, so an unreadable end date also counts as
    // ended and leads to a new certificate.
    return X509_cmp_time(X509_get0_notAfter(cert), &moment) <= 0;
}

bool AuthorityUsable(X509* ca, EVP_PKEY* key, time_t now) {
    // The key must match the certificate, the certificate must be a CA, and its self-signature
    // must verify.
    return ca && key && X509_check_private_key(ca, key) == 1 && X509_check_ca(ca) >= 1 &&
           X509_verify(ca, key) == 1 &&
           // Room for a whole server certificate, so that none outlives its authority.
           !EndsBefore(ca, now + (kServerDays + kRenewDays) * kDaySeconds);
}

bool ServerUsable(X509* server, EVP_PKEY* key, X509* ca, const std::vector<std::string>& hosts,
                  time_t now) {
    // The server must match its key, carry a signature that the current authority's key verifies,
    // and name that authority as its issuer; a certificate from a replaced authority fails here.
    if (!server || !key || X509_check_private_key(server, key) != 1 ||
        X509_verify(server, X509_get0_pubkey(ca)) != 1 ||
        X509_check_issued(ca, server) != X509_V_OK)
        return false;
    // A clock set back past the start (or a certificate from a clock set ahead) is made anew.
    if (X509_cmp_time(X509_get0_notBefore(server), &now) > 0) return false;
    // Renewal starts 30 days before the end, not at the end itself.
    if (EndsBefore(server, now + kRenewDays * kDaySeconds)) return false;
    const std::vector<std::string> named = SubjectAltNames(server);
    // Each wanted host must be named, but extra names are allowed, so a certificate carrying old
    // names as well as the wanted ones is still reused.
    return std::all_of(hosts.begin(), hosts.end(), [&](const std::string& host) {
        return std::find(named.begin(), named.end(), host) != named.end();
    });
}

std::string Sha256(const unsigned char* data, std::size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    Check(EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) == 1, "SHA-256");
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string Fingerprint(X509* cert) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    Check(X509_digest(cert, EVP_sha256(), digest, &length) == 1, "impressão digital");
    std::string text;
    for (unsigned int i = 0; i < length; ++i)
        text += fmt::format("{}{:02X}", i ? ":" : "", digest[i]);
    return text;
}

std::string SpkiBase64(X509* cert) {
    X509_PUBKEY* spki = X509_get_X509_PUBKEY(cert);
    // The first call with nullptr only measures the DER length; the second writes into der.
    const int size = i2d_X509_PUBKEY(spki, nullptr);
    Check(size > 0, "chave pública do servidor");
    std::string der(static_cast<std::size_t>(size), '\0');
    // i2d moves the pointer it is given past the bytes it writes, so a copy is passed and der's
    // own data pointer stays put.
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    Check(i2d_X509_PUBKEY(spki, &out) == size, "chave pública do servidor");
    // The SHA-256 of the DER SubjectPublicKeyInfo, base64-encoded: the form used for public key
    // pins.
    const std::string digest =
        Sha256(reinterpret_cast<const unsigned char*>(der.data()), der.size());
    // Room for the base64 of the largest digest plus the NUL that EVP_EncodeBlock writes; a
    // 32-byte SHA-256 becomes 44 characters.
    unsigned char text[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int length = EVP_EncodeBlock(text, reinterpret_cast<const unsigned char*>(digest.data()),
                                       static_cast<int>(digest.size()));
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
}

// The virtual bridges of containers and virtual machines: a phone never reaches them.
bool IsVirtualBridge(std::string_view name) {
    // A plain prefix test: any interface whose name starts with one of these, such as "docker0" or
    // "wg0", is treated as a virtual bridge.
    for (std::string_view prefix : {"docker", "br-", "veth", "virbr", "vmnet", "vboxnet", "lxc",
                                    "lxdbr", "podman", "cni", "flannel", "tun", "tap", "wg"})
        if (name.substr(0, prefix.size()) == prefix) return true;
    return false;
}

}  // namespace

std::string CanonicalHost(const std::string& host) {
    // Addresses keep their inet_ntop spelling, so an IPv6 address with uppercase hex letters is
    // never lowercased or checked as a name.
    if (std::string address = CanonicalAddress(host); !address.empty()) return address;
    std::string name = host;
    // Lowercasing before the character check makes upper-case names valid: "Loja.LAN" becomes
    // "loja.lan".
    for (char& c : name) c = platform::AsciiLower(c);
    // An empty name, a name over 253 characters, a leading or trailing dot, an empty label and any
    // character outside [a-z0-9._-] all give "", meaning not a host.
    if (name.empty() || name.size() > kMaxHostChars || name.front() == '.' || name.back() == '.' ||
        name.find("..") != std::string::npos ||
        !std::all_of(name.begin(), name.end(), IsNameCharacter))
        return "";
    return name;
}

bool IsIpv4Address(const std::string& host) {
    in_addr address;
    return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

bool IsIpv6Address(const std::string& host) {
    in6_addr address;
    return inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

Certificates EnsureCertificates(const std::string& folder, const std::vector<std::string>& hosts) {
    // Hosts are canonicalised and de-duplicated in their given order, so "LOJA" and "loja" count
    // once and the first wanted host sets the server's common name. A single unusable host makes
    // the whole call throw before any file is touched.
    std::vector<std::string> wanted;
    for (const std::string& host : hosts) {
        const std::string canonical = CanonicalHost(host);
        if (canonical.empty())
            throw std::runtime_error(fmt::format(
                "Certificados do Quorvel PC: \"{}\" não é um nome de máquina nem um endereço IP",
                host));
        if (std::find(wanted.begin(), wanted.end(), canonical) == wanted.end())
            wanted.push_back(canonical);
    }
    if (wanted.empty())
        throw std::runtime_error("Certificados do Quorvel PC: nenhum nome ou endereço dado");

    // The folder must exist before the lock, because the lock file is inside it; everything from
    // loading to writing then happens under the lock.
    PrepareFolder(folder);
    CertificatesLock lock(folder);
    const time_t now = Now();
    Certificates result;
    result.ca_cert_path = PathIn(folder, kCaCertFile);
    result.server_cert_path = PathIn(folder, kServerCertFile);
    result.server_key_path = PathIn(folder, kServerKeyFile);
    const std::string ca_key_path = PathIn(folder, kCaKeyFile);

    X509Ptr ca = LoadCertificate(result.ca_cert_path);
    KeyPtr ca_key = LoadKey(ca_key_path);
    bool new_authority = false;
    // A missing, unreadable, mismatched, non-CA, badly signed or soon-expiring authority is
    // replaced together with its key.
    if (!AuthorityUsable(ca.get(), ca_key.get(), now)) {
        ca_key = NewKey();
        ca = MakeAuthority(ca_key.get(), now);
        // The key first: a crash between the two leaves a pair that does not match, which the
        // next call makes anew, never a certificate whose key is lost.
        WriteFile(ca_key_path, KeyPem(ca_key.get()), true);
        WriteFile(result.ca_cert_path, CertificatePem(ca.get()), false);
        new_authority = true;
    }
    // Runs on both paths, so a key file that was kept but had its permissions opened up is closed
    // again.
    KeepOwnerOnly(ca_key_path);

    X509Ptr server = LoadCertificate(result.server_cert_path);
    KeyPtr server_key = LoadKey(result.server_key_path);
    // A new authority can verify no earlier server certificate, so the server is always remade
    // with it.
    if (new_authority || !ServerUsable(server.get(), server_key.get(), ca.get(), wanted, now)) {
        std::vector<std::string> named = wanted;
        // A remade server keeps the DNS names the old one carried after the wanted hosts, but not
        // its addresses; only the wanted addresses are named.
        if (server) {
            for (const std::string& host : SubjectAltNames(server.get()))
                if (!IsIpv4Address(host) && !IsIpv6Address(host) &&
                    std::find(named.begin(), named.end(), host) == named.end())
                    named.push_back(host);
        }
        server_key = NewKey();
        server = MakeServer(server_key.get(), named, ca.get(), ca_key.get(), now);
        // The key is written before the certificate for the same reason as the authority's key
        // above.
        WriteFile(result.server_key_path, KeyPem(server_key.get()), true);
        WriteFile(result.server_cert_path, CertificatePem(server.get()), false);
    }
    KeepOwnerOnly(result.server_key_path);

    // Both values are taken from the certificates in use, whether they were loaded or just made.
    result.ca_fingerprint = Fingerprint(ca.get());
    result.server_spki_base64 = SpkiBase64(server.get());
    return result;
}

std::vector<std::string> LocalHosts() {
    std::vector<std::string> hosts;
    auto add = [&](const std::string& host) {
        const std::string canonical = CanonicalHost(host);
        if (!canonical.empty() && std::find(hosts.begin(), hosts.end(), canonical) == hosts.end())
            hosts.push_back(canonical);
    };
    char name[256] = {};
    // One byte less than the buffer keeps the name NUL-terminated even when it is cut.
    if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') {
        add(name);
        // The multicast DNS name a phone on the same network can resolve.
        if (std::strchr(name, '.') == nullptr) add(std::string(name) + ".local");
    }

    struct Found {
        int rank;
        std::string address;
    };
    std::vector<Found> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
            // Interfaces without an address, interfaces that are down and loopback interfaces are
            // skipped; loopback names are added at the end instead.
            if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP) ||
                (entry->ifa_flags & IFF_LOOPBACK))
                continue;
            const int family = entry->ifa_addr->sa_family;
            const void* bytes = nullptr;
            if (family == AF_INET) {
                bytes = &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
            } else if (family == AF_INET6) {
                const in6_addr* address =
                    &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
                // Link-local IPv6 addresses are skipped.
                if (IN6_IS_ADDR_LINKLOCAL(address)) continue;
                bytes = address;
            } else {
                continue;
            }
            char text[INET6_ADDRSTRLEN];
            if (!inet_ntop(family, bytes, text, sizeof text)) continue;
            // Lower ranks come first: a virtual bridge adds 4, not running adds 2 and IPv6 adds 1.
            // An IPv4 address on a running physical interface ranks 0, and an IPv6 one on a
            // running "docker0" ranks 5.
            const int rank = (IsVirtualBridge(entry->ifa_name) ? 4 : 0) +
                             ((entry->ifa_flags & IFF_RUNNING) ? 0 : 2) +
                             (family == AF_INET ? 0 : 1);
            found.push_back({rank, text});
        }
        ::freeifaddrs(list);
    }
    // The stable sort keeps getifaddrs order among addresses of equal rank.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.rank < b.rank; });
    for (const Found& each : found) add(each.address);
    // Loopback names come last, after the machine's name and every reachable address; add drops
    // any that are already present.
    add("localhost");
    add("127.0.0.1");
    return hosts;
}

}  // namespace qpc::web
