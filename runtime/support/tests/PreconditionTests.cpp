#include <runtime/support/Precondition.h>
#include <runtime/support/RandomSource.h>

#include <gtest/gtest.h>

using namespace ferrotune;

TEST(PreconditionDeathTest, FailedContractStopsTheProgramWithItsMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(precondition(false, "ids must be unique"), "precondition failed: ids must be unique");
    EXPECT_DEATH(RandomSource::system().uniform(0), "positive upper bound");
    precondition(true, "never shown");
}
