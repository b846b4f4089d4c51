// One phone's WebSocket connection as the control holds it: where it stands in the order of
// handheld_protocol.h, whom it speaks for, the counts of an unload on their way, and its timers.
// Part of web_sync_control; user-interface thread only.
#pragma once

#include <QTimer>
#include <QWebSocket>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "hotsync/handheld_tables.h"

namespace qpc::web {

// One message as it came off the socket.
struct PhoneFrame {
    bool binary = false;
    std::string bytes;
};

struct PhoneConnection {
    enum class Phase {
        kChallenged,       // the challenge went out; pair or hello expected
        kReady,            // paired or proven; load or unload expected
        kReceivingCounts,  // an unload announced counts that are still coming
        kSyncing,          // its HotSync runs
        kClosing,          // refused or dropped; whatever it sends is ignored
    };

    std::uint64_t id = 0;
    std::unique_ptr<QWebSocket> socket;
    std::string address;
    Phase phase = Phase::kChallenged;
    std::string nonce;       // this connection's challenge, raw
    std::string device;      // once paired or proven
    std::string stored_key;  // the device's key then: a new pairing of the name ends this
    std::string batch;       // the unload on its way
    std::uint32_t total = 0;
    std::vector<CountRecord> counts;
    // Messages taken off the socket and not yet handled: they are handled from a timer of the
    // control, never inside the socket's own signal, so a handler's nested event loop cannot
    // reenter the socket's frame processing.
    std::deque<PhoneFrame> inbox;
    std::size_t inbox_bytes = 0;
    bool pump_scheduled = false;
    bool lost = false;         // gone or revoked while its HotSync ran
    bool broke_order = false;  // spoke while its HotSync ran
    QTimer idle, handshake, deadline;
};

}  // namespace qpc::web
