/*
 * Pins the exact text of the smoke trace lines, so that a change of wording, field order or number
 * format shows up here. Each case builds a line from typed arguments and compares it whole with a
 * literal. The number format of the deadline is then checked by itself, by reading the text back.
 */
#include <app/selfcheck/SmokeTrace.h>

#include <gtest/gtest.h>

#include <cmath>

namespace ferrotune {
namespace {

TEST(SmokeTraceTest, LinesWriteMissingValuesAsNil)
{
    namespace trace = smoketrace;
    // The %2 case guards against filling the line with chained arg() calls: the first would put
    // the id's own %2 into the text and the second would replace that too, giving id=x old=x.
    const struct {
        const char* name;
        QString line;
        const char* expected;
    } cases[] = {
        {"browse", trace::browse(2, QStringLiteral("folk-003"), 0), "BROWSE group=2 issue=folk-003 song=0"},
        {"browse empty", trace::browse(std::nullopt, std::nullopt, std::nullopt), "BROWSE group=nil issue=nil song=nil"},
        {"preview", trace::preview(4, QStringLiteral("indie:a-1")), "PREVIEW index=4 id=indie:a-1"},
        {"select first", trace::select(QStringLiteral("indie:a-1"), std::nullopt), "SELECT id=indie:a-1 old=nil"},
        {"select", trace::select(QStringLiteral("b"), QStringLiteral("a")), "SELECT id=b old=a"},
        {"an id with a placeholder", trace::select(QStringLiteral("%2"), QStringLiteral("x")), "SELECT id=%2 old=x"},
        {"arm", trace::arm(QStringLiteral("s"), 1234.5), "ARM id=s deadline=1234.5"},
        {"arm whole", trace::arm(QStringLiteral("s"), 12), "ARM id=s deadline=12"},
        {"pause", trace::pauseCancels(QStringLiteral("s"), false), "PAUSE cancels grace=s random=false"},
        {"pause nothing", trace::pauseCancels(std::nullopt, true), "PAUSE cancels grace=nil random=true"},
        {"metadata", trace::metadataPrepared(3), "METADATA prepared global issues=3"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(test.line, QString::fromUtf8(test.expected)) << test.name;
    }
}

TEST(SmokeTraceTest, TheDeadlineReadsBackToTheSameNumberInItsShortestForm)
{
    // Values that a fixed number of digits would spoil: with six significant digits the double
    // just above 1000 becomes 1000, which reads back as a different number.
    for (const double value : {0.1 + 0.2, 86400.123456789, 1e-7, 5e21, std::nextafter(1000.0, 2000.0)}) {
        const QString text = smoketrace::shortestDecimal(value);
        EXPECT_EQ(text.toDouble(), value) << text.toStdString();
    }
    EXPECT_EQ(smoketrace::shortestDecimal(0.1 + 0.2), QStringLiteral("0.30000000000000004"));
    EXPECT_EQ(smoketrace::shortestDecimal(1000.25), QStringLiteral("1000.25"));
}

} // namespace
} // namespace ferrotune
