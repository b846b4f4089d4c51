// Quorvel PC's own certificate authority and the server certificate the phone handheld's HTTPS
// connection is made with. Browsers give a page the camera and a service worker only in a secure
// context, and a phone reaches Quorvel PC by an address no public authority vouches for; so the
// phone installs this authority's certificate once, and every server certificate it signs is
// trusted from then on. Plain C++ over OpenSSL (EC P-256 keys, SHA-256 signatures).
//
// In the web state folder (web_paths.h), which is made owner-only (0700):
//   ca.crt, ca.key          the authority (made once; ten years), key readable by the owner only
//   server.crt, server.key  for the hosts given (names and addresses as subject alternative
//                           names); made anew when a host is not in it or less than 30 days are
//                           left; valid 397 days at most, the longest browsers accept
//   certificates.lock       held while the four files are checked and made, so that the program
//                           and the quorvel-devices command never sign with two authorities
//
// The authority is kept as long as it is whole (both files, the key its certificate's) and has
// room for a full server certificate before it ends: a new authority means every phone installs
// it again. A damaged or half-replaced pair is made anew. Each file is written whole and renamed
// into place; keys are owner-only (0600) before a byte of them is written.
//
// Hosts. Names compare without regard to case, addresses in their canonical form. A server
// certificate that names every host asked for is kept, also when it names more (an address the
// machine no longer has costs nothing, and the program and the command may ask for different
// lists). When it is made anew it names the hosts asked for plus the names (not the addresses)
// of the one it replaces: a name given once for the PC stays valid when the network hands the
// machine new addresses.
//
// Times come from platform::CurrentClock(), so tests can move the renewal forward.
// Threading: callable from any thread; processes and threads are serialized by the lock file.
#pragma once

#include <string>
#include <vector>

namespace qpc::web {

struct Certificates {
    std::string ca_cert_path, server_cert_path, server_key_path;
    std::string ca_fingerprint;  // SHA-256 of the authority's DER, "AB:CD:..." (shown to a person)
    std::string server_spki_base64;  // base64 SHA-256 of the server's SubjectPublicKeyInfo DER
};

// Makes what is missing or stale and returns where it lies. hosts: at least one; each a DNS name
// ([A-Za-z0-9._-], at most 253 characters) or an IPv4/IPv6 address. Throws std::runtime_error on
// failure (a host that is neither, a folder or file that cannot be written).
Certificates EnsureCertificates(const std::string& folder, const std::vector<std::string>& hosts);

// The names and addresses a phone may reach this machine by: the host name, its ".local" form,
// every IPv4 and IPv6 address of an interface that is up (link-local IPv6 left out: a browser
// cannot use it without a zone), "localhost" and 127.0.0.1. Addresses of interfaces that are up
// and running come before others, IPv4 before IPv6, and those of container and virtual-machine
// bridges last, so that the first IPv4 address is the one to put in a link.
std::vector<std::string> LocalHosts();

// A host in the form the certificates hold it: a name lower-cased, an address canonical ("::1",
// not "0:0::1"); empty when it is neither a valid name nor an address.
std::string CanonicalHost(const std::string& host);
// Whether a canonical host is an IPv4 or an IPv6 address.
bool IsIpv4Address(const std::string& host);
bool IsIpv6Address(const std::string& host);

}  // namespace qpc::web
