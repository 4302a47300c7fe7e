#include <app/selfcheck/SmokeItemNotices.h>

#include <platform/media/MediaItem.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <QObject>

namespace ferrotune {
namespace {

// A watch counts a notice only after a receiver that subscribed before it
// (as the engine does when it installs the item) has handled the same notice.
TEST(SmokeItemNoticesTest, CountsEachNoticeAfterTheEarlierSubscriberHandledIt)
{
    const std::shared_ptr<MediaItem> item = MediaItem::create(QUrl(QStringLiteral("https://media.example.test/a.mp3")));
    QObject engine;
    std::shared_ptr<const SmokeItemNotices::Counts> counts;
    std::vector<SmokeItemNotices::Counts> seenByEngine;
    const auto record = [&] { seenByEngine.push_back(*counts); };
    QObject::connect(item.get(), &MediaItem::playedToEnd, &engine, record, Qt::QueuedConnection);
    QObject::connect(item.get(), &MediaItem::failedToPlayToEnd, &engine, record, Qt::QueuedConnection);
    auto watch = std::make_unique<SmokeItemNotices>(*item);
    counts = watch->counts();

    item->raisePlayedToEnd();
    item->raiseFailedToPlayToEnd(MediaError{QStringLiteral("test"), -1, QStringLiteral("late")});
    EXPECT_EQ(counts->ends + counts->failures, 0) << "notices arrive through the event loop";
    for (int turn = 0; turn < 10 && seenByEngine.size() < 2; ++turn) {
        testing::drainEvents();
    }
    testing::drainEvents();

    ASSERT_EQ(seenByEngine.size(), 2U);
    EXPECT_EQ(seenByEngine[0].ends, 0) << "the engine's end handler runs before the watch counts the end";
    EXPECT_EQ(seenByEngine[1].failures, 0);
    EXPECT_EQ(counts->ends, 1);
    EXPECT_EQ(counts->failures, 1);

    // The counts outlive the subscription; a later notice is not counted.
    watch.reset();
    item->raisePlayedToEnd();
    testing::drainEvents();
    testing::drainEvents();
    EXPECT_EQ(counts->ends, 1);
    EXPECT_EQ(seenByEngine.size(), 3U);
}

} // namespace
} // namespace ferrotune
