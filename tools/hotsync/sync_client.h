#pragma once
// One HotSync as the HotSync manager and the handheld play it: connects to the socket Quorvel PC
// serves, announces the user, carries out each command the control sends (the handheld's table
// goes out, or a table comes in and replaces the handheld's by rename), and prints every status
// event. Like the HotSync manager it runs the exchange only when the conduit for the handheld
// application is registered in the current user's registry (hotsync/conduit.h). Speaks hotsync/hotsync_wire.h over a blocking QLocalSocket; needs a QCoreApplication.

#include <iosfwd>
#include <vector>

#include "tools/hotsync/standin_state.h"

namespace qpc::standin {

// Exit statuses of `hotsync sync`.
inline constexpr int kSyncOk = 0;
inline constexpr int kSyncCommandFailed = 1;  // the HotSync ran; some command failed
inline constexpr int kSyncNotReached = 2;     // Quorvel PC not reached, refused, or no conduit
inline constexpr int kSyncBroken = 3;         // the connection broke or the peer broke the rules

// How long the peer may stay silent: the exports of a large unload run inside one event.
inline constexpr int kPeerSilenceMs = 600'000;

int RunSync(const UserEntry& user, const std::vector<UserEntry>& users, std::ostream& out,
            std::ostream& err);

}  // namespace qpc::standin
