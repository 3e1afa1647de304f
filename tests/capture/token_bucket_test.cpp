// The rate limit of the connection watch's lookups, on a driven clock.
#include "capture/token_bucket.h"

#include <gtest/gtest.h>

namespace nivo {

namespace {

int takeAll(TokenBucket& bucket, std::uint64_t now)
{
    int taken = 0;
    while (bucket.take(now))
        ++taken;
    return taken;
}

} // namespace

// A burst goes through at once; after it, tokens come at the rate, never more than a burst at a time.
TEST(TokenBucket, ABurstAtOnceThenTheRate)
{
    TokenBucket bucket(2000, 400); // 2 a millisecond
    EXPECT_EQ(400, takeAll(bucket, 1000));
    EXPECT_EQ(1U, bucket.wait(1000)); // half a millisecond for the next one, rounded up
    EXPECT_EQ(0, takeAll(bucket, 1000));
    EXPECT_EQ(2, takeAll(bucket, 1001));
    EXPECT_EQ(20, takeAll(bucket, 1011));
    EXPECT_EQ(400, takeAll(bucket, 60000)); // a long quiet time fills it to the burst only
    bucket.refund();
    EXPECT_EQ(1, takeAll(bucket, 60000));
    bucket.refund();
    bucket.refund();
    EXPECT_EQ(1U, bucket.wait(60000));
    EXPECT_EQ(2, takeAll(bucket, 50000)); // a clock that steps back adds nothing and takes nothing

    TokenBucket slow(100, 1); // one every 10 ms
    EXPECT_TRUE(slow.take(5));
    EXPECT_EQ(10U, slow.wait(5));
    EXPECT_FALSE(slow.take(14));
    EXPECT_EQ(1U, slow.wait(14));
    EXPECT_TRUE(slow.take(16));
}

} // namespace nivo
