// Quorvel PC's own certificate authority and the server certificate the phone handheld's HTTPS
// connection is made with. Browsers give a page the camera and a service worker only in a secure
// context, and a phone reaches Quorvel PC by an address no public authority vouches for; so the
// phone installs this authority's certificate once, and every server certificate it signs is
// trusted from then on. Plain C++ over OpenSSL.
//
// In the web state folder (web_paths.h):
//   ca.crt, ca.key          the authority (made once; ten years), key readable by the owner only
//   server.crt, server.key  for the hosts given (names and addresses as subject alternative
//                           names); made anew when the hosts change or less than 30 days are left
#pragma once

#include <string>
#include <vector>

namespace qpc::web {

struct Certificates {
    std::string ca_cert_path, server_cert_path, server_key_path;
    std::string ca_fingerprint;  // SHA-256 of the authority's DER, "AB:CD:..." (shown to a person)
    std::string server_spki_base64;  // base64 SHA-256 of the server's SubjectPublicKeyInfo DER
};

// Makes what is missing or stale and returns where it lies. Throws std::runtime_error on failure.
Certificates EnsureCertificates(const std::string& folder, const std::vector<std::string>& hosts);

// The names and addresses a phone may reach this machine by: the host name, its ".local" form,
// every IPv4 and IPv6 address of an interface that is up, "localhost" and 127.0.0.1.
std::vector<std::string> LocalHosts();

}  // namespace qpc::web
