#include "hotsync/standin_paths.h"

#include "platform/windows_env.h"

namespace qpc::standin {

std::string Folder() { return platform::WinePrefix() + "/hotsync"; }
std::string SocketPath() { return Folder() + "/sync.socket"; }
std::string UsersFile() { return Folder() + "/users.txt"; }
std::string DeviceFolder(std::string_view user_name) {
    return Folder() + "/devices/" + std::string(user_name);
}

}  // namespace qpc::standin
