/*
 * Keeps the failure times of each address within the last window, oldest first. Recent drops
 * entries that have aged out; Failed records one failure and returns the delay; Blocked compares
 * the count with per_minute and forgets an address once its list is empty.
 */
#include "hotsync/web/server/failure_throttle.h"

#include <algorithm>

namespace qpc::web {

std::deque<std::int64_t>& FailureThrottle::Recent(const std::string& address, std::int64_t now_ms) {
    std::deque<std::int64_t>& times = failures_[address];
    while (!times.empty() && now_ms - times.front() >= kWindowMs) times.pop_front();
    return times;
}

int FailureThrottle::Failed(const std::string& address, std::int64_t now_ms) {
    // Eviction happens only when a new address would exceed the cap. The comparator ranks empty
    // lists first and then orders by the latest failure, so the entry removed is one with no
    // failures left or the one whose last failure is oldest.
    if (failures_.size() >= kMaxAddresses && !failures_.contains(address)) {
        const auto oldest =
            std::min_element(failures_.begin(), failures_.end(), [](const auto& a, const auto& b) {
                return a.second.empty() || (!b.second.empty() && a.second.back() < b.second.back());
            });
        failures_.erase(oldest);
    }
    std::deque<std::int64_t>& times = Recent(address, now_ms);
    times.push_back(now_ms);
    // The n-th failure of the minute waits first_delay_ms * 2^(n-1), at most max_delay_ms.
    std::int64_t delay = rules_.first_delay_ms;
    // With first 100 and max 350, the third failure goes 100, 200, 400 and stops doubling; the min
    // then caps it at 350.
    for (std::size_t n = 1; n < times.size() && delay < rules_.max_delay_ms; ++n) delay *= 2;
    return static_cast<int>(std::min<std::int64_t>(delay, rules_.max_delay_ms));
}

bool FailureThrottle::Blocked(const std::string& address, std::int64_t now_ms) {
    const auto found = failures_.find(address);
    if (found == failures_.end()) return false;
    const std::deque<std::int64_t>& times = Recent(address, now_ms);
    const bool blocked = static_cast<int>(times.size()) >= rules_.per_minute;
    // found is still valid because Recent's operator[] inserts nothing for a key that already
    // exists.
    if (times.empty()) failures_.erase(found);
    return blocked;
}

}  // namespace qpc::web
