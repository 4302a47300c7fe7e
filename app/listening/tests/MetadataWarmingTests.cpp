// Speculative catalogue work: the prepared random pool and the warming of
// neighbouring collections and favourites, and how both yield to the user.

#include <app/listening/tests/ListeningFixture.h>

#include <app/listening/FavoriteToggling.h>
#include <app/listening/MetadataWarming.h>
#include <core/playback/PlaybackRequestCoordinator.h>

namespace ferrotune::testing {
namespace {

using Operation = FakeCatalogProvider::Operation;

// Loading the catalogue in SetUp() already asks for the pool to be filled. Tests that need a quiet
// start therefore call suspendSpeculativeMetadata() first.
class MetadataWarmingTest : public ListeningFixture {
protected:
    void SetUp() override
    {
        start();
        loadCatalog();
    }

    MetadataWarming& warming() { return session->warming(); }
    std::size_t poolCount() { return state().preparedRandom.count(); }

    // Runs manual time on until the condition holds.
    bool runUntil(const std::function<bool()>& condition)
    {
        // Manual time moves by 50 ms with each poll. A plain waitUntil() handles events but leaves
        // the delays on the manual scheduler where they are.
        return waitUntil([&] {
            advance(0.05);
            return condition();
        });
    }

    // The library forgets what it read, so every pick asks the provider.
    void forgetCatalogue() { runTask(catalog->clearCache({})); }
};

TEST_F(MetadataWarmingTest, AnIdlePlayerFillsThePoolOnePickAtATimeAndTracesItInSmokeMode)
{
    ASSERT_TRUE(warming().canWarmMetadata());
    ASSERT_TRUE(warming().isFillingPool()) << "the landed load asked for it";
    // The load was awaited without moving manual time, so the delay before the first pick cannot
    // have run out yet.
    EXPECT_EQ(poolCount(), 0u) << "nothing before the short delay";
    ASSERT_TRUE(runUntil([&] { return !warming().isFillingPool(); }));
    EXPECT_EQ(poolCount(), 3u);
    // Other trace lines may be recorded as well, so the ones about the pool are picked out. Their
    // numbers rise 1, 2, 3, which shows one line for each pick and not one for the whole batch.
    std::vector<QString> traced;
    for (const auto& line : smokeLines) {
        if (line.startsWith(QStringLiteral("METADATA prepared global issues="))) {
            traced.push_back(line);
        }
    }
    EXPECT_EQ(traced, (std::vector<QString>{"METADATA prepared global issues=1", "METADATA prepared global issues=2",
                                           "METADATA prepared global issues=3"}));

    // A full pool starts nothing.
    warming().prepareMetadata();
    EXPECT_FALSE(warming().isFillingPool());
}

TEST_F(MetadataWarmingTest, NothingStartsWhileTheUserOrPlaybackIsBusy)
{
    // Ends the filling that the load began, so a pool found filling below would have been started
    // by the case itself.
    warming().suspendSpeculativeMetadata();
    struct Case {
        const char* name;
        std::function<void(BrowsingState&)> busy;
        // Without groups only the pool waits: the neighbours need none.
        bool holdsNeighbours = true;
    };
    const Case cases[] = {
        {"loading", [](BrowsingState& s) { s.isLoading = true; }},
        {"a random move", [](BrowsingState& s) { s.isRandomizing = true; }},
        {"a preview", [](BrowsingState& s) { s.previewing = true; }},
        {"a requested selection", [](BrowsingState& s) { s.userSelectionRequested = true; }},
        {"an armed grace", [](BrowsingState& s) { s.grace.arm(QStringLiteral("x"), 0); }},
        {"no groups", [](BrowsingState& s) { s.groups.clear(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole state is kept, because a case may change any part of it, even clear the
        // groups.
        const BrowsingState saved = state();
        c.busy(state());
        warming().prepareMetadata();
        warming().prepareNearbyMetadata();
        EXPECT_FALSE(warming().isFillingPool());
        // In the case without groups the neighbours are expected to start, since that condition
        // holds back the pool alone.
        EXPECT_EQ(warming().isWarmingNearby(), !c.holdsNeighbours);
        // The work is suspended before the idle state returns, so the warming begun by one case
        // does not run on into the next.
        warming().suspendSpeculativeMetadata();
        state() = saved;
    }
}

TEST_F(MetadataWarmingTest, BrowsingCancelsTheOutstandingRequestAndDropsItsAnswer)
{
    warming().suspendSpeculativeMetadata();
    // With the lists still cached the library could answer by itself, and no request would reach
    // the provider to be held.
    forgetCatalogue();
    provider->hold(Operation::songs);
    warming().prepareMetadata();
    // Waiting until the request is at the provider makes sure that a running request is cancelled
    // and not merely the delay before it.
    ASSERT_TRUE(runUntil([&] { return provider->waiting(Operation::songs) > 0; }));

    // The user touches a reel.
    session->beginBrowsing();
    EXPECT_FALSE(warming().isFillingPool());
    ASSERT_TRUE(waitUntil([&] { return provider->waiting(Operation::songs) == 0; }))
        << "the warming request is cancelled, so a browsing answer is not queued behind it";
    // The answer is let go and the events are drained, so a late pick would have had its chance to
    // enter the pool before the count is checked.
    provider->release(Operation::songs);
    drainEvents();
    EXPECT_EQ(poolCount(), 0u);
}

TEST_F(MetadataWarmingTest, APickArrivingAfterTheIdleEndedIsKeptButNoMoreAreAsked)
{
    warming().suspendSpeculativeMetadata();
    forgetCatalogue();
    provider->hold(Operation::songs);
    warming().prepareMetadata();
    ASSERT_TRUE(runUntil([&] { return provider->waiting(Operation::songs) > 0; }));
    // One request is already counted here, so an equal number at the end means that no second pick
    // was asked for.
    const int asked = provider->calls(Operation::songs);

    // Not idle any more, but nothing suspended the work.
    state().isLoading = true;
    provider->release(Operation::songs);
    ASSERT_TRUE(waitUntil([&] { return !warming().isFillingPool(); }));
    // The pick is kept because nothing suspended the work. After beginBrowsing() in the test
    // above, the same late answer is dropped and the pool stays at 0.
    EXPECT_EQ(poolCount(), 1u);
    EXPECT_EQ(provider->calls(Operation::songs), asked);
}

TEST_F(MetadataWarmingTest, InvalidatingEmptiesThePoolAndDropsThePreparedAudio)
{
    ASSERT_TRUE(runUntil([&] { return poolCount() == 3; }));
    int dropped = 0;
    session->links().invalidateAudioPreparation = [&] { ++dropped; };
    const auto epoch = warming().epoch();
    warming().invalidatePreparedMetadata();
    EXPECT_EQ(poolCount(), 0u);
    EXPECT_EQ(dropped, 1);
    // The epoch has to grow; by how much does not matter.
    EXPECT_GT(warming().epoch(), epoch);
}

TEST_F(MetadataWarmingTest, TheNeighboursAndTheLastTwoFavouritesAreWarmed)
{
    warming().suspendSpeculativeMetadata();
    forgetCatalogue();
    // Favourites, oldest first: a song of f1, of f2 and of a3.
    for (const char* collection : {"f1", "f2", "a3"}) {
        // Only the collection and the song are replaced, so the bookmarks keep group A even for f1
        // and f2. The comparison below goes by collection.
        SongBookmark bookmark = *session->facts().selectedBookmark();
        bookmark.collection = makeCollection(QString::fromLatin1(collection));
        bookmark.song = makeSong(providerID, QStringLiteral("fav-") + collection);
        session->favorites().store().toggle(bookmark);
    }
    // Loading the catalogue has already made requests, so the new ones are those after this
    // position.
    const auto before = provider->songRequests().size();
    warming().prepareNearbyMetadata();
    ASSERT_TRUE(runUntil([&] { return !warming().isWarmingNearby(); }));
    const std::vector<QString> asked(provider->songRequests().begin() + std::ptrdiff_t(before),
                                     provider->songRequests().end());
    EXPECT_EQ(asked, (std::vector<QString>{"a2", "f2", "a3"}))
        << "at the first collection only the one after it; then the last two favourites";
}

TEST_F(MetadataWarmingTest, ALockOnACollectionWarmsNoNeighbour)
{
    warming().suspendSpeculativeMetadata();
    forgetCatalogue();
    // The lock holds the player in a1, so a2 is no longer a place to go. No favourites are stored
    // in this test either, which leaves nothing to ask for.
    state().playbackLock = PlaybackLock(*session->facts().selectedBookmark(), CatalogColumn::collection);
    const auto before = provider->songRequests().size();
    warming().prepareNearbyMetadata();
    ASSERT_TRUE(runUntil([&] { return !warming().isWarmingNearby(); }));
    EXPECT_EQ(provider->songRequests().size(), before);
}

TEST_F(MetadataWarmingTest, AWantedSongThatIsNotYetHeardHoldsTheWarmingBack)
{
    // Holding the resolve step keeps the media request open, so the first refusal can be checked
    // before the engine has a song to start.
    provider->hold(Operation::resolve);
    ASSERT_TRUE(session->sendPlaybackCommand(PlaybackCommand::play()).isAccepted());
    ASSERT_TRUE(waitUntil([&] { return provider->waiting(Operation::resolve) > 0; }));
    EXPECT_FALSE(warming().canWarmMetadata()) << "a media request is pending";
    provider->release(Operation::resolve);
    ASSERT_TRUE(waitUntil([&] { return playback->wantsPlayback(); }));
    // This fixes the second state: the song is wanted but not yet playing on the null output, and
    // warming must still wait.
    ASSERT_FALSE(playback->isActuallyPlaying());
    EXPECT_FALSE(warming().canWarmMetadata());
    // The link gives the same answer as the object itself.
    EXPECT_FALSE(session->links().canWarmMetadata());
}

} // namespace
} // namespace ferrotune::testing
