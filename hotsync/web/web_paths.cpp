#include "hotsync/web/web_paths.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/windows_env.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"

namespace qpc::web {
namespace {

// Where a value came from, for the message that reports a wrong one.
struct Source {
    std::string text;
    std::string where;  // "QUORVEL_WEB_PORT" or "[WEB] PORT em <file>"
};

// The environment variable when set and not empty, else the settings' text when not empty.
std::optional<Source> Lookup(const char* variable, const std::string& settings_text,
                             const char* key) {
    if (const char* value = std::getenv(variable); value && *value) return Source{value, variable};
    if (!settings_text.empty())
        return Source{settings_text,
                      fmt::format("[{}] {} em {}", kSectionWeb, key, Settings().settings_file)};
    return std::nullopt;
}

std::optional<int> ParsePort(std::string_view text) {
    // Five digits at most keeps the sum from overflowing; "08443" is still a port.
    if (text.empty() || text.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return std::nullopt;
    return port;
}

int ChosenPort(const char* variable, const std::string& settings_text, const char* key,
               int fallback) {
    const auto source = Lookup(variable, settings_text, key);
    if (!source) return fallback;
    // Programs run side by side (the tests) ask the environment for any free port.
    if (source->where == variable && source->text == "0") return 0;
    if (const auto port = ParsePort(source->text)) return *port;
    throw EWebSettingError(fmt::format("{}: \"{}\" não é uma porta válida (um número de 1 a 65535)",
                                       source->where, source->text));
}

}  // namespace

std::string StateFolder() {
    return platform::WinePrefix() + "/quorvel-web";
}

int Port() {
    return ChosenPort(kPortVariable, Settings().web_port, kWebPortKey, kDefaultPort);
}

int HttpPort() {
    return ChosenPort(kHttpPortVariable, Settings().web_http_port, kWebHttpPortKey,
                      kDefaultHttpPort);
}

std::string ListenAddress() {
    const auto source = Lookup(kAddressVariable, Settings().web_address, kWebAddressKey);
    if (!source) return "";
    unsigned char bytes[sizeof(in6_addr)];
    if (inet_pton(AF_INET, source->text.c_str(), bytes) == 1 ||
        inet_pton(AF_INET6, source->text.c_str(), bytes) == 1)
        return source->text;
    throw EWebSettingError(
        fmt::format("{}: \"{}\" não é um endereço IPv4 ou IPv6 em forma numérica", source->where,
                    source->text));
}

}  // namespace qpc::web
