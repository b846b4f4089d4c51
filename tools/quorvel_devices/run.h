// quorvel-devices: the phone handhelds paired with Quorvel PC, from a terminal. Builds on
// hotsync/web/: the device registry, the local certificate authority, the web settings and the
// QR code of the pairing link.
//
//   pair NAME [--host HOST]  a pairing token for NAME; makes the certificates when missing or stale
//                            (for this machine's names and addresses, and HOST), then prints what
//                            the phone needs: the plain-HTTP address of the authority's
//                            certificate with its fingerprint, and the link
//                            https://HOST:PORT/#pair=TOKEN with its QR code. HOST: --host, else
//                            the first IPv4 address of this machine that is not loopback, else
//                            its host name.
//   list                     the paired devices and when each was paired
//   revoke NAME              removes a device; it must pair again to sync
//
// Common option: --ini FILE, the settings file whose [WEB] section gives the ports (default: the
// window's quorvel-pc.ini beside this command; missing, the defaults). The state lives in the web
// state folder of the Windows environment ($WINEPREFIX/quorvel-web), shared with the running
// program.
//
// Messages in Brazilian Portuguese, UTF-8. Result: 0 done; 1 refused (no device of that name);
// 2 a wrong command line or environment (a bad name, host or port setting, a folder that cannot
// be written).
#pragma once

#include <iosfwd>

namespace qpc::cli {

int RunDevices(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace qpc::cli
