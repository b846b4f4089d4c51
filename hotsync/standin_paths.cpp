#include "hotsync/standin_paths.h"

#include <cstdlib>

namespace qpc::standin {

std::string Prefix() {
    if (const char* p = std::getenv("WINEPREFIX"); p && *p) return p;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.wine";
}

std::string DriveC() {
    return Prefix() + "/drive_c";
}
std::string Folder() {
    return Prefix() + "/hotsync";
}
std::string SocketPath() {
    return Folder() + "/sync.socket";
}
std::string UsersFile() {
    return Folder() + "/users.txt";
}
std::string DeviceFolder(std::string_view user_name) {
    return Folder() + "/devices/" + std::string(user_name);
}

}  // namespace qpc::standin
