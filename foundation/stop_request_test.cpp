// The stop request: the first reason stays until it is cleared, and a stop point reports it.
#include "foundation/stop_request.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

TEST(StopRequest, TheFirstReasonStaysUntilCleared) {
    StopRequest::Clear();
    EXPECT_FALSE(StopRequest::Raised());
    EXPECT_FALSE(StopRequest::AtStopPoint());
    EXPECT_STREQ(StopRequest::Reason(), "");

    std::thread other([] { StopRequest::Raise("first"); });
    other.join();
    StopRequest::Raise("second");
    EXPECT_TRUE(StopRequest::Raised());
    EXPECT_TRUE(StopRequest::AtStopPoint());
    EXPECT_STREQ(StopRequest::Reason(), "first");

    StopRequest::Clear();
    EXPECT_FALSE(StopRequest::AtStopPoint());
    StopRequest::Raise(nullptr);
    EXPECT_TRUE(StopRequest::Raised());
    EXPECT_STREQ(StopRequest::Reason(), "");
    StopRequest::Clear();
}

}  // namespace
