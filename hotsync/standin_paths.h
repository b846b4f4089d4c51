// Where the HotSync stand-in keeps its state inside the Windows environment, and where its socket
// lies: the one place both Quorvel PC's control and the `hotsync` command take these names from.
//
//   <prefix>/hotsync/sync.socket          the local socket Quorvel PC serves while enabled
//   <prefix>/hotsync/users.txt            the HotSync users: "id<TAB>name<TAB>folder" per line
//   <prefix>/hotsync/devices/<user>/      each user's handheld: its tables, one file each
//
// Plain C++; builds on platform/windows_env.h for the prefix.
#pragma once

#include <string>
#include <string_view>

namespace qpc::standin {

std::string Folder();
std::string SocketPath();
std::string UsersFile();
std::string DeviceFolder(std::string_view user_name);

}  // namespace qpc::standin
