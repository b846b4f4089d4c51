/*
 * Runs quorvel-devices. It parses the command line with CLI11, settles which settings file to use,
 * reads it, and installs the values through SetSettings under a ScopedOverride for the rest of the
 * run. It then hands off to Pair, List or Revoke, which work on the web state folder through the
 * device registry and the pairing offer. Any exception those three raise becomes status kFailed,
 * with "quorvel-devices: " in front of its message.
 */
#include "tools/quorvel_devices/run.h"

#include <CLI/CLI.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "hotsync/web/device_registry.h"
#include "hotsync/web/handheld_protocol.h"
#include "hotsync/web/local_ca.h"
#include "hotsync/web/pairing_offer.h"
#include "hotsync/web/qr_code.h"
#include "hotsync/web/web_paths.h"
#include "platform/folders.h"
#include "platform/scoped_override.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"

namespace qpc::cli {
namespace {

// Only Revoke returns kRefused, and only for a name no device has; a bad command line, name, host
// or environment gives kFailed.
constexpr int kDone = 0;
constexpr int kRefused = 1;
constexpr int kFailed = 2;

// The window's program file, whose settings file the command reads by default.
constexpr const char* kProgramName = "quorvel-pc";

// Checks the name and then the host before anything touches the state folder, so a refused command
// line leaves behind no token and no certificate.
int Pair(const std::string& name, const std::string& asked_host, std::ostream& out,
         std::ostream& err) {
    if (!web::IsDeviceName(name)) {
        err << fmt::format(
            "quorvel-devices: \"{}\" não serve de nome de aparelho: use de 1 a {} letras sem "
            "acento, algarismos, espaços, \"_\" ou \"-\", sem espaço no início ou no fim\n",
            name, web::kMaxDeviceNameChars);
        return kFailed;
    }
    // An empty host goes to OfferPairing as it is, which then picks the default. A given host is
    // canonicalised: "PC.Loja.test" becomes "pc.loja.test" and "0:0::1" becomes "[::1]".
    std::string host;
    if (!asked_host.empty()) {
        host = web::CanonicalHost(asked_host);
        if (host.empty()) {
            err << fmt::format(
                "quorvel-devices: --host: \"{}\" não é um nome de máquina nem um endereço IP\n",
                asked_host);
            return kFailed;
        }
    }
    // Everything that can fail for the environment is settled before a token is made.
    const web::PairingOffer offer = web::OfferPairing(web::StateFolder(), name, host);
    out << fmt::format("Pareamento do aparelho \"{}\".\n\n", name);
    out << "1. Se o telefone ainda não confia no Quorvel PC, instale nele a autoridade "
           "certificadora,\n   baixada de:\n";
    out << "   " << offer.ca_page << "\n";
    out << fmt::format("   Confira a impressão digital SHA-256 da autoridade:\n   {}\n\n",
                       offer.ca_fingerprint);
    out << fmt::format(
        "2. Leia este código com a câmera do telefone, ou abra o endereço abaixo dele\n"
        "   (vale {} minutos e serve uma só vez):\n\n",
        web::kTokenLifetimeSeconds / 60);
    // The QR code encodes exactly the link printed below it, so scanning it and typing the link
    // lead to the same token.
    out << web::QrAsText(web::EncodeQr(offer.link));
    out << "\n" << offer.link << "\n";
    return kDone;
}

// Pads each name to the longest one, counted in bytes by size(), so that the "pareado em" column
// lines up.
int List(std::ostream& out) {
    const std::vector<web::Device> devices = web::DeviceRegistry(web::StateFolder()).List();
    if (devices.empty()) {
        out << "Nenhum aparelho pareado.\n";
        return kDone;
    }
    std::size_t width = 0;
    for (const web::Device& device : devices) width = std::max(width, device.name.size());
    for (const web::Device& device : devices)
        out << fmt::format("{:<{}}  pareado em {}\n", device.name, width, device.paired_at);
    return kDone;
}

// The registry's Revoke returns false when no device has that name, so revoking a name twice gives
// kRefused the second time.
int Revoke(const std::string& name, std::ostream& out, std::ostream& err) {
    if (!web::DeviceRegistry(web::StateFolder()).Revoke(name)) {
        err << fmt::format("quorvel-devices: nenhum aparelho pareado com o nome \"{}\"\n", name);
        return kRefused;
    }
    out << fmt::format("Aparelho \"{}\" removido: só volta a sincronizar se for pareado de novo.\n",
                       name);
    return kDone;
}

}  // namespace

int RunDevices(int argc, char** argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"The phone handhelds paired with Quorvel PC", "quorvel-devices"};
    app.require_subcommand(1);
    std::string ini;
    app.add_option("--ini", ini,
                   "settings file with the [WEB] ports (default: quorvel-pc.ini beside this "
                   "command)");
    // fallthrough lets --ini follow the subcommand ("list --ini FILE"): options the subcommand
    // does not know pass to the main app.
    app.fallthrough();
    CLI::App* pair = app.add_subcommand(
        "pair", "makes a pairing link and its QR code for a device, with the certificates");
    // pair and revoke share name, which is safe because require_subcommand(1) lets exactly one of
    // them parse.
    std::string name;
    pair->add_option("NAME", name, "the device's name (it becomes its HotSync user)")->required();
    std::string host;
    pair->add_option("--host", host,
                     "the name or address the phone opens (default: this machine's first IPv4 "
                     "address)");
    app.add_subcommand("list", "lists the paired devices");
    CLI::App* revoke = app.add_subcommand("revoke", "removes a paired device");
    revoke->add_option("NAME", name, "the device's name")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help or the error. Only a help request returns 0 and becomes kDone;
        // every other parse error is kFailed.
        return app.exit(e, out, err) == 0 ? kDone : kFailed;
    }

    SettingsValues values;
    // Points the settings at quorvel-pc in the program folder, the source of the default settings
    // file that is used when --ini is absent.
    SetProgramFile(values, platform::ProgramFolder() + "/" + kProgramName);
    if (!ini.empty()) {
        // A file named on the command line must be there; the default one may be missing.
        if (!std::filesystem::is_regular_file(ini)) {
            err << "quorvel-devices: arquivo de configurações não encontrado: " << ini << "\n";
            return kFailed;
        }
        values.settings_file = std::filesystem::absolute(ini).string();
    }
    ReadIni(values);
    platform::ScopedOverride settings(SetSettings, values);

    try {
        // A subcommand object tests true only when it was parsed; with neither pair nor revoke
        // given, the one left is list.
        if (*pair) return Pair(name, host, out, err);
        if (*revoke) return Revoke(name, out, err);
        return List(out);
    } catch (const std::exception& e) {
        err << "quorvel-devices: " << e.what() << "\n";
        return kFailed;
    }
}

}  // namespace qpc::cli
