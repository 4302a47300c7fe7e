/*
 * Checks the wheel benchmark without judging its speed: the summary of a set of samples, the
 * titles, and the JSON report. Summary and titles are compared with known values. The report is
 * made with the system clock, so its timings are only checked for type, sign and order among
 * themselves, while its keys, counts and date are fixed.
 */
#include <app/selfcheck/WheelPerformanceTest.h>
#include <runtime/support/Clock.h>

#include <nlohmann/json.hpp>

#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

namespace ferrotune {
namespace {

TEST(WheelPerformanceTest, SummarisesMeanNinetyFifthPercentileAndMaximumOfUnsortedSamples)
{
    for (const int count : {60, 180}) {
        SCOPED_TRACE(count);
        std::vector<double> samples(static_cast<std::size_t>(count));
        std::iota(samples.begin(), samples.end(), 0.0); // s_i = i once sorted
        std::shuffle(samples.begin(), samples.end(), std::mt19937(7));
        const WheelSampleSummary summary = summarizeWheelSamples(samples);
        EXPECT_DOUBLE_EQ(summary.mean_ms, (count - 1) / 2.0);
        // The value at 95 % of the sorted samples, with no interpolation: 56 is the 57th of 60 and
        // 170 the 171st of 180, and 57/60 = 171/180 = 0.95. An interpolated position, 0.95 * 59 =
        // 56.05, would fail.
        EXPECT_DOUBLE_EQ(summary.p95_ms, count == 60 ? 56 : 170);
        EXPECT_DOUBLE_EQ(summary.max_ms, count - 1);
    }
}

TEST(WheelPerformanceTest, TitlesAreNumberedFromOneWithAtLeastTwoDigits)
{
    const QStringList ten = wheelBenchmarkTitles(10);
    EXPECT_EQ(ten.size(), 10);
    EXPECT_EQ(ten.first(), QStringLiteral("01 Song title 0"));
    EXPECT_EQ(ten.last(), QStringLiteral("10 Song title 9"));
    // Two digits are a minimum, so number 10000 keeps all five. The number at the end of the title
    // counts from zero and is one less.
    EXPECT_EQ(wheelBenchmarkTitles(10000).last(), QStringLiteral("10000 Song title 9999"));
}

TEST(WheelPerformanceTest, TheReportHasTheFixedShapeWithSortedKeys)
{
    // The 800 ms show that the report drops the fraction of a second and does not round up to
    // 05:06:08.
    const QDateTime date(QDate(2026, 3, 4), QTime(5, 6, 7, 800), QTimeZone::utc());
    const QByteArray text = wheelPerformanceReport(Clock::system(), date, {10, 30});
    const auto report = nlohmann::json::parse(text.toStdString());

    ASSERT_TRUE(report.is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : report.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"date", "iterations", "kind", "reports"}));
    EXPECT_EQ(report["date"], "2026-03-04T05:06:07Z");
    EXPECT_EQ(report["kind"],
              "release CPU microbenchmark of actual reusable-row updates; not display FPS or GPU timing");
    EXPECT_EQ(report["iterations"], nlohmann::json({{"favorite", 60}, {"scroll", 180}, {"random", 180}}));

    ASSERT_EQ(report["reports"].size(), 2u);
    int expectedItems[] = {10, 30};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& element = report["reports"][i];
        EXPECT_EQ(element["items"], expectedItems[i]);
        EXPECT_EQ(element["row_views"], 9);
        EXPECT_EQ(element["random_per_frame_timers"], 1) << "the spin runs on the motion timer";
        EXPECT_TRUE(element["configure_ms"].is_number());
        EXPECT_TRUE(element["random_begin_ms"].is_number());
        for (const char* summary :
             {"favorite_color_update", "lock_weight_update", "scroll_update", "real_random_row_update"}) {
            const auto& values = element[summary];
            ASSERT_EQ(values.size(), 3u) << summary;
            EXPECT_LE(values["mean_ms"].get<double>(), values["max_ms"].get<double>()) << summary;
            EXPECT_LE(values["p95_ms"].get<double>(), values["max_ms"].get<double>()) << summary;
            EXPECT_GE(values["mean_ms"].get<double>(), 0) << summary;
        }
    }

    // Written pretty-printed, with sorted keys and integers without fraction.
    EXPECT_TRUE(text.contains("\n  \"date\""));
    // The order has to be read from the raw text: the parsed object sorts its keys by itself, so
    // the comparison of the keys above would pass for any written order.
    EXPECT_LT(text.indexOf("\"configure_ms\""), text.indexOf("\"favorite_color_update\""));
    EXPECT_LT(text.indexOf("\"real_random_row_update\""), text.indexOf("\"row_views\""));
    EXPECT_LT(text.indexOf("\"row_views\""), text.indexOf("\"scroll_update\""));
    EXPECT_TRUE(text.contains("\"row_views\": 9,"));
    EXPECT_FALSE(text.endsWith('\n')) << "the line feed is the caller's";
}

} // namespace
} // namespace ferrotune
