#pragma once

// Counts a media item's end and failure notices as they reach the engine.
// The engine subscribes to an item when it installs it, with queued
// connections; a watch made later subscribes after it, so its queued reports
// run after the engine's handlers of the same notices. Once a watch has
// counted a notice, the engine has acted on it (or ignored it), and a check
// of the engine's answer is meaningful.
//
// Main thread only. The counts outlive the watch's subscription, so a wait
// condition may hold them.

#include <QObject>

#include <memory>

namespace ferrotune {

class MediaItem;

class SmokeItemNotices {
public:
    struct Counts {
        int ends = 0;
        int failures = 0;
    };

    explicit SmokeItemNotices(const MediaItem& item);
    ~SmokeItemNotices();
    SmokeItemNotices(const SmokeItemNotices&) = delete;
    SmokeItemNotices& operator=(const SmokeItemNotices&) = delete;

    std::shared_ptr<const Counts> counts() const { return counts_; }

private:
    std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
    std::unique_ptr<QObject> subscription_;
};

} // namespace ferrotune
