#pragma once

#include <optional>
#include <vector>

namespace ferrotune {

// The sanitised progress of the installed item: elapsed time, duration and
// the ranges in which seeking is possible. Raw player values may be negative,
// infinite or not a number; they are made safe here instead of rejected.
class PlaybackTimeline {
public:
    struct Range {
        double start = 0;
        double end = 0;

        Range() = default;
        Range(double start, double end) : start(start), end(end) {}
        bool operator==(const Range&) const = default;
    };

    // No duration, nothing seekable.
    PlaybackTimeline() = default;

    // Elapsed becomes 0 unless finite and not negative. A duration that is not
    // finite and positive leaves no duration and no ranges; otherwise every
    // range with finite ends is clipped to [0, duration], dropped when empty,
    // and the kept ones are sorted by start (stable; overlaps stay separate).
    PlaybackTimeline(double elapsed, double duration, const std::vector<Range>& ranges);

    double elapsed() const noexcept { return elapsed_; }
    const std::optional<double>& duration() const noexcept { return duration_; }
    const std::vector<Range>& ranges() const noexcept { return ranges_; }

    bool canSeek() const noexcept { return duration_.has_value() && !ranges_.empty(); }

    // elapsed / duration within [0, 1]; 0 without a duration.
    double fraction() const noexcept;

    // The seek time for a fraction of the duration, moved to the nearest
    // seekable endpoint when it falls outside every range (earlier endpoint
    // on a tie). Absent for a non-finite fraction or when nothing is seekable.
    std::optional<double> target(double fraction) const;

    bool operator==(const PlaybackTimeline&) const = default;

private:
    double elapsed_ = 0;
    std::optional<double> duration_;
    std::vector<Range> ranges_;
};

} // namespace ferrotune
