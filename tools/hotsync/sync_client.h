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

// Exit statuses of `hotsync sync`, the convention of every tool here: done, done with something
// the user must see, failed.
inline constexpr int kSyncOk = 0;
inline constexpr int kSyncRefused = 1;  // the HotSync ran; Quorvel PC refused what was sent
inline constexpr int kSyncFailed = 2;   // not reached, refused, a command failed, or broken

// What `hotsync sync` prints: one readable line per event; verbose adds the raw numbers.
struct SyncOutput {
    bool verbose = false;
};

// How long the peer may stay silent: the exports of a large unload run inside one event.
inline constexpr int kPeerSilenceMs = 600'000;

int RunSync(const UserEntry& user, const std::vector<UserEntry>& users, std::ostream& out,
            std::ostream& err, SyncOutput output = {});

}  // namespace qpc::standin
