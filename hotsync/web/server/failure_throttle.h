// How the server slows down a peer address that keeps failing to pair or to prove who it is: each
// refusal waits longer than the one before (first_delay_ms, doubling up to max_delay_ms), and an
// address with per_minute failures in the last minute is refused at once on connecting, until the
// oldest of them is a minute old. A token has 128 random bits and a proof 256, so this is not what
// keeps them safe; it keeps a misbehaving phone or a scan from filling the log and the CPU.
//
// Memory: at most kMaxAddresses addresses are remembered; past that, the one whose last failure
// is oldest is forgotten. Plain C++; times are milliseconds of a monotonic clock, given by the
// caller. One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace qpc::web {

class FailureThrottle {
  public:
    struct Rules {
        int per_minute = 10;
        int first_delay_ms = 500;
        int max_delay_ms = 8000;
    };
    static constexpr std::size_t kMaxAddresses = 1024;
    static constexpr std::int64_t kWindowMs = 60'000;

    void SetRules(const Rules& rules) { rules_ = rules; }
    // Records a failure of address at now_ms; returns how long its refusal should wait.
    int Failed(const std::string& address, std::int64_t now_ms);
    // Whether address is refused at once.
    bool Blocked(const std::string& address, std::int64_t now_ms);

  private:
    // The failures of address still inside the window (forgetting older ones).
    std::deque<std::int64_t>& Recent(const std::string& address, std::int64_t now_ms);

    Rules rules_;
    std::map<std::string, std::deque<std::int64_t>> failures_;
};

}  // namespace qpc::web
