/*
 * Compares the user id of a local socket's peer, read through SO_PEERCRED, with this process's
 * real user id.
 */
#include "platform/peer_credentials.h"

#include <sys/socket.h>
#include <unistd.h>

namespace platform {

bool PeerIsCurrentUser(int socket_descriptor) {
    struct ucred peer {};
    socklen_t size = sizeof peer;
    if (getsockopt(socket_descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
    // A shorter reply counts as no match.
    return size == sizeof peer && peer.uid == getuid();
}

}  // namespace platform
