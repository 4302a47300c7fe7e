// The relay that carries the mpv event pump's batches to the player's thread.

#include <platform/media/MpvEventPump.h>
#include <testsupport/TestSupport.h>

#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace ferrotune;
using namespace ferrotune::mpvplayer;

namespace {

std::vector<MpvEvent> replies(std::uint64_t first, std::uint64_t count)
{
    std::vector<MpvEvent> batch;
    for (std::uint64_t id = first; id < first + count; ++id) {
        MpvEvent event;
        event.id = MPV_EVENT_GET_PROPERTY_REPLY;
        event.replyID = id;
        batch.push_back(event);
    }
    return batch;
}

} // namespace

// Batches delivered from another thread, some before the player connects,
// all reach the player's thread, in the order they were delivered, each
// once, with no drain outside that thread and none left behind.
TEST(MpvEventRelay, EveryBatchReachesThePlayersThreadOnceAndInOrder)
{
    auto relay = std::make_shared<EventRelay>();
    QObject owner;
    std::vector<std::uint64_t> seen;
    std::atomic<std::uint64_t> seenCount = 0;
    std::atomic<int> drainsElsewhere = 0;

    constexpr std::uint64_t early = 5;
    constexpr std::uint64_t batches = 2000;
    relay->deliver(replies(1, early));
    relay->connect(&owner, [&] {
        if (QThread::currentThread() != owner.thread()) {
            ++drainsElsewhere;
        }
        for (const MpvEvent& event : relay->take()) {
            seen.push_back(event.replyID);
        }
        seenCount = seen.size();
    });
    std::thread pump([relay, &seenCount] {
        // Batches of one to three events, in runs; after each run the pump
        // waits until the player's thread has taken all, so that the next
        // batch finds the list empty (and must wake that thread), as the
        // last one does.
        std::uint64_t next = early + 1;
        for (std::uint64_t batch = 0; batch < batches; ++batch) {
            const std::uint64_t size = 1 + batch % 3;
            relay->deliver(replies(next, size));
            next += size;
            if (batch % 97 == 0 || batch == batches - 2) {
                for (int wait = 0; wait < 5000 && seenCount < next - 1; ++wait) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
        }
    });
    // 666 rounds of 1 + 2 + 3, then 1 + 2.
    constexpr std::uint64_t total = early + 666 * 6 + 3;
    const bool all = ferrotune::testing::waitUntil([&] { return seen.size() >= total; }, std::chrono::seconds(20));
    pump.join();
    ferrotune::testing::drainEvents(std::chrono::milliseconds(20));

    EXPECT_TRUE(all) << seen.size() << " of " << total;
    ASSERT_EQ(seen.size(), total);
    for (std::uint64_t index = 0; index < total; ++index) {
        ASSERT_EQ(seen[index], index + 1) << "at " << index;
    }
    EXPECT_EQ(drainsElsewhere, 0);
    EXPECT_TRUE(relay->take().empty());
}

// Once the player has gone from the relay, a batch delivered later calls
// nothing of it; the relay keeps the batch until it goes itself.
TEST(MpvEventRelay, APlayerGoneFromTheRelayIsNotCalled)
{
    auto relay = std::make_shared<EventRelay>();
    int drains = 0;
    {
        QObject owner;
        relay->connect(&owner, [&] { ++drains; });
        ferrotune::testing::drainEvents(std::chrono::milliseconds(20));
        EXPECT_EQ(drains, 1) << "the drain the connection makes at once";
        relay->disconnect();
        relay->deliver(replies(1, 2));
        ferrotune::testing::drainEvents(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(drains, 1);
    EXPECT_EQ(relay->take().size(), 2u);
}
