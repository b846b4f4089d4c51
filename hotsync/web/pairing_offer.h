// What a person needs to pair a phone: a one-time link with a fresh pairing token, where the phone
// gets the authority's certificate first, and that certificate's fingerprint to compare. Shared by
// the quorvel-devices command and the window's devices dialog, so both offer the same link for the
// same machine. Plain C++ over the registry, the certificates and the web settings.
#pragma once

#include <string>
#include <vector>

namespace qpc::web {

struct PairingOffer {
    std::string link;            // https://HOST:PORT/#pair=TOKEN
    std::string ca_page;         // http://HOST:HTTPPORT/
    std::string ca_fingerprint;  // "AB:CD:..."
};

// The host the phone is told to open: the one asked for, else this machine's first IPv4 address
// off loopback (a phone resolves no name more surely), else the first of hosts.
std::string LinkHost(const std::string& asked, const std::vector<std::string>& hosts);
// A host as a URL holds it: an IPv6 address in brackets.
std::string UrlHost(const std::string& host);

// Makes sure the certificates in state_folder name this machine (and host, a canonical host or
// empty), then makes a pairing token for the device name (IsDeviceName). Everything that can fail for the environment
// (ports, certificates) fails before a token is made. Throws EWebSettingError or
// std::runtime_error.
PairingOffer OfferPairing(const std::string& state_folder, const std::string& name,
                          const std::string& host);

}  // namespace qpc::web
