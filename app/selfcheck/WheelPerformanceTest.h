#pragma once

// The wheel benchmark of "--performance-test": CPU time of the song reel's
// real row updates (loading titles, favourite and lock styling, scrolling,
// random-spin frames) for 10, 30, 1,000 and 10,000 titles, reported as one
// pretty-printed JSON document with sorted keys. It times on the uptime clock
// and never returns to the event loop while it measures.

#include <QByteArray>
#include <QDateTime>
#include <QStringList>

#include <vector>

namespace ferrotune {

class Clock;

// The titles of a benchmark reel: "01 Song title 0" … "<n> Song title <n-1>".
QStringList wheelBenchmarkTitles(int count);

// Mean, 95th percentile (sorted index (count - 1) × 0.95, truncated) and
// maximum of samples in milliseconds; samples must not be empty.
struct WheelSampleSummary {
    double mean_ms = 0;
    double p95_ms = 0;
    double max_ms = 0;
};
WheelSampleSummary summarizeWheelSamples(std::vector<double> samples);

// Runs the benchmark over the catalogue sizes and returns the report's bytes
// (pretty-printed, keys sorted, no final line feed), dated `date`. Needs a
// Qt application object; builds detached reels that are never shown.
QByteArray wheelPerformanceReport(Clock& clock, const QDateTime& date,
                                  const std::vector<int>& sizes = {10, 30, 1000, 10000});

// The whole "--performance-test": an offscreen Qt application object (and no
// application object of ours), the report and one line feed on standard
// output. Returns the exit status, 0.
int runWheelPerformanceTest(int argc, char** argv);

} // namespace ferrotune
