/*
 * Pins down three sides of PlaybackPosition: which values count as valid, what its JSON form looks
 * like and how lenient reading is. The tests share only two constants, so they can run in any
 * order. Validity and decoding are checked apart because a decoded position may still be invalid,
 * and isValid() has to be asked separately.
 */
#include <core/catalog/PlaybackPosition.h>
#include <runtime/json/Json.h>

#include <gtest/gtest.h>

#include <limits>

namespace ferrotune {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
// Every ordered comparison with NaN is false, so a test for elapsed < 0 alone would let it
// through.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(PlaybackPositionTest, Validity)
{
    struct Case {
        double elapsed;
        std::optional<double> duration;
        bool valid;
    };
    const Case cases[] = {
        {0, std::nullopt, true},   {-0.0, std::nullopt, true}, {12.5, 240.0, true},
        {500, 60.0, true}, // elapsed beyond the duration is not checked
        {0, 0.001, true},          {-1, std::nullopt, false},  {-0.001, 10.0, false},
        {inf, std::nullopt, false}, {nan, std::nullopt, false}, {-inf, 10.0, false},
        {10, 0.0, false},          {10, -5.0, false},          {10, inf, false},
        {10, nan, false},
    };
    for (const Case& testCase : cases) {
        // An absent duration prints as -999 in the failure message.
        EXPECT_EQ((PlaybackPosition{testCase.elapsed, testCase.duration}.isValid()), testCase.valid)
            << testCase.elapsed << " / " << testCase.duration.value_or(-999);
    }
}

TEST(PlaybackPositionTest, JsonFormLeavesOutAnAbsentDuration)
{
    EXPECT_EQ(encodeJsonBytes(PlaybackPosition{12.5, 240.0}), QByteArray(R"({"elapsed":12.5,"duration":240.0})"));
    // A whole number keeps its fraction, 3.0, because the field is a double.
    EXPECT_EQ(encodeJsonBytes(PlaybackPosition{3, std::nullopt}), QByteArray(R"({"elapsed":3.0})"));
    for (const PlaybackPosition& position : {PlaybackPosition{12.5, 240.0}, PlaybackPosition{0, std::nullopt}}) {
        EXPECT_EQ(decodeJsonBytes<PlaybackPosition>(encodeJsonBytes(position)), position);
    }
}

TEST(PlaybackPositionTest, ReadingRequiresOnlyElapsedAndValidatesNothing)
{
    EXPECT_EQ(decodeJsonBytes<PlaybackPosition>(R"({"elapsed":7})"), (PlaybackPosition{7, std::nullopt}));
    EXPECT_EQ(decodeJsonBytes<PlaybackPosition>(R"({"elapsed":7,"duration":null,"other":1})"),
              (PlaybackPosition{7, std::nullopt}));
    // Both values would fail isValid(), yet they come back unchanged, and the order of the keys
    // does not matter.
    EXPECT_EQ(decodeJsonBytes<PlaybackPosition>(R"({"duration":0,"elapsed":-3})"), (PlaybackPosition{-3, 0.0}));
    // A null elapsed fails although a null duration is accepted, and strings or booleans are not
    // converted to numbers.
    for (const char* text : {R"({})", R"({"duration":3})", R"({"elapsed":null})", R"({"elapsed":"3"})",
                             R"({"elapsed":true})", R"({"elapsed":1,"duration":"2"})", R"([1])"}) {
        EXPECT_THROW(decodeJsonBytes<PlaybackPosition>(text), JsonDecodeError) << text;
    }
}

} // namespace
} // namespace ferrotune
