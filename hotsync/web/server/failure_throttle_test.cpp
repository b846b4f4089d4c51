/*
 * Checks that delays double up to the cap, that an address is blocked at per_minute failures until
 * its oldest failure leaves the window, and that the oldest address is evicted once kMaxAddresses
 * is passed.
 */
#include "hotsync/web/server/failure_throttle.h"

#include <gtest/gtest.h>

namespace qpc::web {
namespace {

TEST(FailureThrottle, RefusalsSlowDownThenTheAddressIsRefusedForAMinute) {
    FailureThrottle throttle;
    throttle.SetRules({4, 100, 350});
    EXPECT_FALSE(throttle.Blocked("a", 0));
    const int delays[] = {throttle.Failed("a", 0), throttle.Failed("a", 10),
                          throttle.Failed("a", 20), throttle.Failed("a", 30)};
    EXPECT_EQ(delays[0], 100);
    EXPECT_EQ(delays[1], 200);
    EXPECT_EQ(delays[2], 350);  // capped
    EXPECT_EQ(delays[3], 350);
    // The fourth failure, at 30, reaches per_minute 4.
    EXPECT_TRUE(throttle.Blocked("a", 40));
    EXPECT_FALSE(throttle.Blocked("b", 40)) << "another address is not held back";
    EXPECT_TRUE(throttle.Blocked("a", FailureThrottle::kWindowMs - 1));
    // At 60000 the failure from 0 is exactly a window old, and the >= test drops it, leaving
    // three.
    EXPECT_FALSE(throttle.Blocked("a", FailureThrottle::kWindowMs)) << "the first one aged out";
    // At 60040 even the failure from 30 is 60010 old, so the list is empty and the delay starts
    // over.
    EXPECT_EQ(throttle.Failed("a", FailureThrottle::kWindowMs + 40), 100) << "all aged out";
}

TEST(FailureThrottle, RemembersABoundedNumberOfAddresses) {
    FailureThrottle throttle;
    throttle.SetRules({1, 100, 100});
    // This records 1025 addresses at times 0 to 1024, so the last insert evicts "10.0.0", whose
    // only failure is the oldest.
    for (std::size_t i = 0; i <= FailureThrottle::kMaxAddresses; ++i)
        throttle.Failed("10.0." + std::to_string(i), static_cast<std::int64_t>(i));
    EXPECT_FALSE(throttle.Blocked("10.0.0", 2000)) << "the oldest was forgotten";
    EXPECT_TRUE(throttle.Blocked("10.0.1", 2000));
    EXPECT_TRUE(throttle.Blocked("10.0." + std::to_string(FailureThrottle::kMaxAddresses), 2000));
}

}  // namespace
}  // namespace qpc::web
