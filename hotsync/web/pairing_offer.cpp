/*
 * Builds what a phone needs to pair. It gathers this machine's hosts plus the one asked for and
 * makes the certificates cover them. Only after that does it make a token, so a certificate
 * failure throws before any token exists. The link host is chosen by LinkHost and bracketed by
 * UrlHost.
 */
#include "hotsync/web/pairing_offer.h"

#include <fmt/format.h>

#include <algorithm>

#include "hotsync/web/device_registry.h"
#include "hotsync/web/local_ca.h"
#include "hotsync/web/web_paths.h"

namespace qpc::web {

std::string LinkHost(const std::string& asked, const std::vector<std::string>& hosts) {
    if (!asked.empty()) return asked;
    for (const std::string& host : hosts)
        if (IsIpv4Address(host) && host.rfind("127.", 0) != 0) return host;
    return hosts.front();
}

std::string UrlHost(const std::string& host) {
    return IsIpv6Address(host) ? "[" + host + "]" : host;
}

PairingOffer OfferPairing(const std::string& state_folder, const std::string& name,
                          const std::string& host) {
    const int port = Port();
    const int http_port = HttpPort();
    std::vector<std::string> hosts = LocalHosts();
    // The comparison is by exact string, so host is appended only when it is not already listed in
    // the same form.
    if (!host.empty() && std::find(hosts.begin(), hosts.end(), host) == hosts.end())
        hosts.push_back(host);
    const Certificates certificates = EnsureCertificates(state_folder, hosts);
    const std::string link_host = UrlHost(LinkHost(host, hosts));

    PairingOffer offer;
    offer.ca_fingerprint = certificates.ca_fingerprint;
    // The authority's page is plain HTTP on its own port, because the phone cannot trust the HTTPS
    // certificate until it has installed the authority.
    offer.ca_page = fmt::format("http://{}:{}/", link_host, http_port);
    const std::string token = DeviceRegistry(state_folder).MakePairingToken(name);
    offer.link = fmt::format("https://{}:{}/#pair={}", link_host, port, token);
    return offer;
}

}  // namespace qpc::web
