/*
 * Times the row updates of a detached reel by calling them directly, and prints the figures as one
 * JSON document. The entry point builds the offscreen application, gathers the report and writes
 * it out; the report measures one fresh reel per catalogue size and condenses each series of
 * samples into a summary. Within a size the order of the stages counts, because the same reel
 * carries its state from styling to scrolling and then into the roll.
 */
#include <app/selfcheck/WheelPerformanceTest.h>

#include <app/selfcheck/SmokeLog.h>
#include <app/texts/PlayerWindowTexts.h>
#include <app/views/wheel/WheelPicker.h>
#include <runtime/json/Json.h>
#include <runtime/support/Clock.h>

#include <QApplication>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <numeric>

#include <unistd.h>

namespace ferrotune {
namespace {

// nlohmann's plain JSON keeps object keys sorted, as the report wants.
using SortedJson = nlohmann::json;

// Also the number of lock toggles, which share the favourites' loop.
constexpr int favoritePasses = 60;
constexpr int scrollPasses = 180;
constexpr int randomFrames = 180;
constexpr double scrollStep = 7.25;
constexpr double spinDuration = 0.7;

const char* const kind = "release CPU microbenchmark of actual reusable-row updates; not display FPS or GPU timing";

// Times one call in milliseconds on the uptime clock.
template <typename Body>
double timed(const Clock& clock, Body&& body)
{
    const double before = clock.uptime();
    body();
    const double after = clock.uptime();
    // Uptime is in seconds, so a call that took 0.0025 gives 2.5.
    return (after - before) * 1000;
}

SortedJson summaryJson(const std::vector<double>& samples)
{
    const WheelSampleSummary summary = summarizeWheelSamples(samples);
    return SortedJson{{"mean_ms", summary.mean_ms}, {"p95_ms", summary.p95_ms}, {"max_ms", summary.max_ms}};
}

// Needs a count of at least 1, since the roll aims at row count - 1.
SortedJson measureSize(Clock& clock, int count)
{
    WheelPicker wheel(texts::player::songColumn());
    wheel.setGeometry(0, 0, 220, 54);
    const QStringList titles = wheelBenchmarkTitles(count);

    const double configure = timed(clock, [&] { wheel.configure(titles, 0, {}, {}); });

    std::vector<double> favorite;
    std::vector<double> lock;
    for (int pass = 0; pass < favoritePasses; ++pass) {
        // Alternates between row 0 and no favourites, so two passes in a row never set the same
        // thing. The set is built outside the timed call and does not count towards the sample.
        const WheelIndexSet favorites = pass % 2 == 0 ? WheelIndexSet{0} : WheelIndexSet{};
        favorite.push_back(timed(clock, [&] { wheel.setFavoriteIndices(favorites); }));
        // Each pass asks for the opposite of the present state, so the setter has a real change to
        // make; the even number of passes ends on the state found.
        const bool locked = !wheel.isRangeLocked();
        lock.push_back(timed(clock, [&] { wheel.setRangeLocked(locked); }));
    }

    std::vector<double> scroll;
    scroll.reserve(scrollPasses);
    for (int pass = 0; pass < scrollPasses; ++pass) {
        // 180 steps of 7.25 add up to 1305 points. At 18 points a row, as the scroll checks count,
        // that is 72.5 rows, so the 10-title reel wraps round several times.
        scroll.push_back(timed(clock, [&] { wheel.move(scrollStep); }));
    }

    const double randomBegin = timed(clock, [&] { wheel.rollSelection(count - 1, spinDuration, 0, {}); });
    // Read while the roll is still in place, before cancelSpin ends it.
    const int frameTimers = wheel.randomFrameTimerCount();

    // The motion timer never fires here: the frames are stepped by hand.
    std::vector<double> random;
    random.reserve(randomFrames);
    for (int frame = 0; frame < randomFrames; ++frame) {
        random.push_back(timed(clock, [&] {
            if (const std::optional<WheelRoll>& roll = wheel.roll()) {
                // Advances by a fixed 1/180 of the duration however long the rendering takes, so
                // each size is measured over the same number of steps.
                wheel.setBenchmarkElapsed(wheel.benchmarkElapsed() + roll->duration() / randomFrames);
                // The copy stays unchanged while renderRoll works on the reel that holds the
                // original.
                const WheelRoll current = *roll;
                wheel.renderRoll(current, wheel.benchmarkElapsed());
            }
        }));
    }
    wheel.cancelSpin();

    // nlohmann turns a braced list into an object when each entry is a pair that starts with a
    // string.
    return SortedJson{{"items", count},
                      {"row_views", wheel.renderedRowCount()},
                      {"configure_ms", configure},
                      {"random_begin_ms", randomBegin},
                      {"random_per_frame_timers", frameTimers},
                      {"favorite_color_update", summaryJson(favorite)},
                      {"lock_weight_update", summaryJson(lock)},
                      {"scroll_update", summaryJson(scroll)},
                      {"real_random_row_update", summaryJson(random)}};
}

// A write may take only part of the bytes, so the loop moves on by what was accepted. An
// interrupted call is repeated; another error or a zero result ends the loop.
void writeAll(const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, static_cast<size_t>(left));
        if (written <= 0) {
            if (written < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        data += written;
        left -= written;
    }
}

} // namespace

QStringList wheelBenchmarkTitles(int count)
{
    QStringList titles;
    titles.reserve(count);
    for (int i = 0; i < count; ++i) {
        // The width of 2 is a minimum: i = 99 gives "100 Song title 99".
        titles.append(QStringLiteral("%1 Song title %2").arg(i + 1, 2, 10, QLatin1Char('0')).arg(i));
    }
    return titles;
}

WheelSampleSummary summarizeWheelSamples(std::vector<double> samples)
{
    // Sorts the by-value copy, so the caller's samples keep their order.
    std::sort(samples.begin(), samples.end());
    const auto count = samples.size();
    // With 60 samples, 59 × 0.95 = 56.05 gives index 56. The count is unsigned, so with no samples
    // count - 1 would wrap to a huge number.
    const auto p95 = static_cast<std::size_t>(static_cast<double>(count - 1) * 0.95);
    return WheelSampleSummary{std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(count),
                              samples[p95], samples.back()};
}

QByteArray wheelPerformanceReport(Clock& clock, const QDateTime& date, const std::vector<int>& sizes)
{
    SortedJson reports = SortedJson::array();
    for (const int count : sizes) {
        reports.push_back(measureSize(clock, count));
    }
    // The output line's stamp without its text and line feed.
    const QString stamp = smokeLine(date, QString()).chopped(2);
    const SortedJson report{{"date", stamp.toStdString()},
                            {"kind", kind},
                            {"iterations", {{"favorite", favoritePasses}, {"scroll", scrollPasses}, {"random", randomFrames}}},
                            {"reports", std::move(reports)}};
    return QByteArray::fromStdString(report.dump(2));
}

int runWheelPerformanceTest(int argc, char** argv)
{
    // Offscreen whatever the desktop: nothing is shown, no tray icon.
    std::vector<char*> arguments(argv, argv + argc);
    // Writable arrays, because argv takes char*. Qt needs them for as long as the application
    // object lives, so they are declared before it.
    char platformFlag[] = "-platform";
    char platformName[] = "offscreen";
    arguments.push_back(platformFlag);
    arguments.push_back(platformName);
    arguments.push_back(nullptr);
    // Leaves out the closing null: two original arguments make five entries and a count of 4.
    // QApplication takes the count by reference, so it has to be a variable that outlives it.
    int count = static_cast<int>(arguments.size()) - 1;
    QApplication application(count, arguments.data());
    // Must follow the QApplication constructor, which on Unix adopts the user's locale; this puts
    // the decimal point back for C number formatting.
    std::setlocale(LC_NUMERIC, "C");

    const QByteArray report = wheelPerformanceReport(Clock::system(), QDateTime::currentDateTimeUtc());
    writeAll(report + '\n');
    return 0;
}

} // namespace ferrotune
