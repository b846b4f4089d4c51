// Where the phone handheld's state lies and which port it is served on. Plain C++; builds on
// platform/windows_env.h for the prefix and on the settings for the port.
//
//   <prefix>/quorvel-web/    the web state folder (owner only): certificates (local_ca.h),
//                            devices and pairing tokens (device_registry.h), the lock file
//
// Every call reads the environment and Settings() afresh; called on one thread at a time.
#pragma once

#include <stdexcept>
#include <string>

namespace qpc::web {

inline constexpr int kDefaultPort = 8443;      // HTTPS and the WebSocket
inline constexpr int kDefaultHttpPort = 8080;  // plain HTTP: the authority's certificate only

// The environment variables that override the settings file's [WEB] keys (settings_file.h).
inline constexpr const char* kPortVariable = "QUORVEL_WEB_PORT";
inline constexpr const char* kHttpPortVariable = "QUORVEL_WEB_HTTP_PORT";
inline constexpr const char* kAddressVariable = "QUORVEL_WEB_ADDRESS";

// A port or listen address, from the environment or the settings file, that is not one. The
// message names the variable or key and the text found. A wrong value is never replaced by the
// default: the phone would then be shown a link to a port nobody serves, or the server would
// listen on every interface when one was asked for.
class EWebSettingError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

std::string StateFolder();
// QUORVEL_WEB_PORT / QUORVEL_WEB_HTTP_PORT / QUORVEL_WEB_ADDRESS when set and not empty, else the
// settings' values when not empty, else the defaults. A port is decimal digits only, 1..65535 (0
// from the environment: any free port, for programs run side by side in tests); an
// address is an IPv4 or IPv6 address in numeric form, empty meaning all interfaces. Throws
// EWebSettingError for anything else.
int Port();
int HttpPort();
std::string ListenAddress();

}  // namespace qpc::web
