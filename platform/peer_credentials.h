// Who is at the other end of a local (Unix domain) stream socket: the one check a server of a
// per-user socket makes before it believes a peer. Uses getsockopt(SO_PEERCRED).
#pragma once

namespace platform {

// Whether the process connected through the socket descriptor runs as this process's user.
// False when the descriptor is not a connected local socket.
bool PeerIsCurrentUser(int socket_descriptor);

}  // namespace platform
