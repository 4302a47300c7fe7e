// A media item's state and the announcements of its changes.

#include <platform/media/MediaItem.h>

#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

using namespace ferrotune;

// Each part of an item's state announces its own change, once, and nothing
// else; the same state again announces nothing.
TEST(MediaItem, EachChangeOfStateAnnouncesItselfOnce)
{
    const auto item = MediaItem::create(QUrl(QStringLiteral("file:///nowhere.mp3")));
    struct Signal {
        const char* name;
        void (MediaItem::*signal)();
    };
    // Member pointers let one loop connect all five signals, and each name doubles as the key that
    // a step expects.
    const Signal announcements[] = {
        {"status", &MediaItem::statusChanged},
        {"duration", &MediaItem::durationChanged},
        {"loaded", &MediaItem::loadedTimeRangesChanged},
        {"seekable", &MediaItem::seekableTimeRangesChanged},
        {"keepUp", &MediaItem::playbackLikelyToKeepUpChanged},
    };
    // A key appears only when its signal fires, so an empty map means that nothing was announced.
    std::map<std::string, int> counts;
    for (const Signal& s : announcements) {
        // The name is copied into the lambda because s ends with each pass, while counts is shared
        // by reference and must outlive the updates.
        QObject::connect(item.get(), s.signal, item.get(), [&counts, name = s.name] { ++counts[name]; });
    }
    struct Step {
        const char* changed;
        std::function<void(MediaItem::State&)> change;
    };
    // The second duration step goes from one known value to another, 180.5 to 193.0. The last step
    // sets only the error, which is announced through statusChanged.
    const Step steps[] = {
        {"status", [](MediaItem::State& s) { s.status = MediaItem::Status::readyToPlay; }},
        {"duration", [](MediaItem::State& s) { s.duration = 180.5; }},
        {"duration", [](MediaItem::State& s) { s.duration = 193.0; }},
        {"loaded",
         [](MediaItem::State& s) {
             s.loadedTimeRanges = {MediaTimeRange{0.0, 12.0}};
         }},
        {"seekable",
         [](MediaItem::State& s) {
             s.seekableTimeRanges = {MediaTimeRange{0.0, 193.0}};
         }},
        {"keepUp", [](MediaItem::State& s) { s.playbackLikelyToKeepUp = true; }},
        {"status", [](MediaItem::State& s) { s.error = MediaError{}; }},
    };
    // One state is carried through all the steps, so each update differs from the one before in a
    // single field.
    MediaItem::State state;
    item->update(state);
    EXPECT_TRUE(counts.empty()) << "an unknown duration is still unknown";
    for (const Step& step : steps) {
        counts.clear();
        step.change(state);
        item->update(state);
        // Comparing the whole map catches a missing signal, a repeated one and a stray one from
        // another field.
        EXPECT_EQ(counts, (std::map<std::string, int>{{step.changed, 1}})) << step.changed;
        counts.clear();
        item->update(state);
        EXPECT_TRUE(counts.empty()) << step.changed << " again";
    }
    EXPECT_EQ(item->duration(), 193.0);
}
