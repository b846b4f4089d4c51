// Where the phone handheld's state lies and which port it is served on. Plain C++; builds on
// platform/windows_env.h for the prefix and on the settings for the port.
//
//   <prefix>/quorvel-web/    the web state folder (owner only): certificates (local_ca.h),
//                            devices and pairing tokens (device_registry.h), the lock file
#pragma once

#include <string>

namespace qpc::web {

inline constexpr int kDefaultPort = 8443;      // HTTPS and the WebSocket
inline constexpr int kDefaultHttpPort = 8080;  // plain HTTP: the authority's certificate only

std::string StateFolder();
// QUORVEL_WEB_PORT / QUORVEL_WEB_HTTP_PORT / QUORVEL_WEB_ADDRESS when set, else the settings'
// values, else the defaults (all interfaces).
int Port();
int HttpPort();
std::string ListenAddress();

}  // namespace qpc::web
