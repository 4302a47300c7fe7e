// Next and previous: the random move spun onto the reels inside the lock and
// the exclusions, the step back through the history, the watchdog of a move
// that does not finish, and results that arrive after they stopped counting.

#include <app/listening/tests/ListeningFixture.h>

#include <app/browsing/CatalogLoader.h>
#include <app/listening/ListeningNavigation.h>
#include <app/listening/NavigationApplier.h>
#include <app/listening/PlaybackCommandHandler.h>
#include <app/views/wheel/WheelPicker.h>
#include <core/playback/PlaybackNavigator.h>
#include <core/playback/PlaybackRequestCoordinator.h>
#include <runtime/async/Cancellation.h>
#include <runtime/support/RandomSource.h>

#include <QSet>

namespace ferrotune::testing {
namespace {

using Operation = FakeCatalogProvider::Operation;

class NavigationTest : public ListeningFixture {
protected:
    void SetUp() override
    {
        // Group A (a1..a3), Folk (f01..f20) and B (b1, b2); every collection
        // has three songs of its own.
        std::vector<QString> folk;
        for (int i = 1; i <= 20; ++i) {
            folk.push_back(QStringLiteral("f%1").arg(i, 2, 10, QLatin1Char('0')));
        }
        const std::vector<SectionLayout> sections = {
            {QStringLiteral("A"), {QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("a3")}},
            {QStringLiteral("Folk"), folk},
            {QStringLiteral("B"), {QStringLiteral("b1"), QStringLiteral("b2")}}};
        provider->setDirectory(makeDirectory(sections, 10));
        for (const auto& [group, collections] : sections) {
            for (const auto& collection : collections) {
                provider->setSongs(collection, makeSongs(providerID, collection + QStringLiteral("-s"), 3));
            }
        }
        random = std::make_unique<SeededRandomSource>(25);
        start(false, random.get());
        loadCatalog();
    }

    // Sends the command and lets the planning, the spin and the request run
    // on manual time until nothing of the move is left.
    PlaybackCommandResult send(const PlaybackCommand& command)
    {
        const auto result = session->sendPlaybackCommand(command);
        EXPECT_TRUE(runUntil([this] { return moveIsOver(); }));
        return result;
    }

    bool moveIsOver()
    {
        return !state().isRandomizing && !session->navigation().hasNavigationTask() &&
               !session->requests().isPending() && !playback->hasPendingItem() &&
               !view->songWheel()->isSpinning();
    }

    // Lets queued work run without moving time.
    bool waitUntil(const std::function<bool()>& done)
    {
        for (int turn = 0; turn < 100 && !done(); ++turn) {
            drainEvents();
        }
        return done();
    }

    bool runUntil(const std::function<bool()>& done)
    {
        for (int step = 0; step < 2000; ++step) {
            drainEvents();
            if (done()) {
                return true;
            }
            advance(0.02);
        }
        return false;
    }

    SongBookmark selected() const
    {
        const std::optional<SongBookmark> bookmark = session->facts().selectedBookmark();
        if (!bookmark) {
            ADD_FAILURE() << "no song is selected";
            return {};
        }
        return *bookmark;
    }

    // The reels show the model's rows and the requested song is the
    // selected one.
    void expectReelsOnTheSelection()
    {
        EXPECT_EQ(view->groupWheel()->sourceSelection(), state().groupIndex);
        EXPECT_EQ(view->collectionWheel()->sourceSelection(), state().collectionIndex);
        EXPECT_EQ(view->songWheel()->sourceSelection(), state().songIndex);
        EXPECT_EQ(view->songWheel()->values().size(), std::ssize(state().songs));
        ASSERT_NE(playback->track(), nullptr);
        EXPECT_EQ(playback->track()->id(), selected().song.id());
        for (WheelPicker* wheel : {view->groupWheel(), view->collectionWheel(), view->songWheel()}) {
            EXPECT_FALSE(wheel->inputLocked());
        }
    }

    // The planner's catalogue request ends cancelled under it (the catalogue
    // was cleared meanwhile) although nothing cancelled or replaced the move:
    // the failure is shown at once with a retry of the same direction, the
    // reels are free, and the retry lands. Nothing has played before, so no
    // failure of the engine can cover the text.
    void expectACancelledPlanIsShown(const PlaybackCommand& command, bool retrySpins)
    {
        const SongBookmark before = selected();
        const std::uint64_t serial = session->navigation().navigationSerial();
        provider->hold(Operation::songs);
        ASSERT_TRUE(session->sendPlaybackCommand(command).isAccepted());
        ASSERT_EQ(provider->waiting(Operation::songs), 1U);
        const QString asked = provider->songRequests().back();
        provider->setSongs(asked, FakeCatalogProvider::error(CancellationError{}));
        provider->release(Operation::songs);
        // No time passes: the answer is delivered, the watchdog is far off.
        ASSERT_TRUE(waitUntil([this] { return !session->navigation().hasNavigationTask(); }));
        ASSERT_EQ(provider->waiting(Operation::songs), 0U);
        EXPECT_GT(session->navigation().navigationSerial(), serial + 1) << "the failed move was cancelled";

        EXPECT_FALSE(state().isRandomizing);
        EXPECT_FALSE(session->navigation().isWatchdogArmed());
        for (WheelPicker* wheel : {view->groupWheel(), view->collectionWheel(), view->songWheel()}) {
            EXPECT_FALSE(wheel->inputLocked());
        }
        EXPECT_EQ(selected().song.id(), before.song.id());
        EXPECT_EQ(view->statusToolTip(), QStringLiteral("暂时无法切换歌曲，请重试"));
        EXPECT_TRUE(view->statusIsError());
        ASSERT_TRUE(view->onRetry);

        provider->setSongs(asked, makeSongs(providerID, asked + QStringLiteral("-s"), 3));
        const std::uint64_t spins = state().randomSerial;
        const int songCalls = provider->calls(Operation::songs);
        view->onRetry();
        EXPECT_EQ(state().randomSerial > spins, retrySpins) << "the retry goes the same way";
        ASSERT_TRUE(runUntil([this] { return moveIsOver(); }));
        EXPECT_GT(provider->calls(Operation::songs), songCalls);
        expectReelsOnTheSelection();
    }

    std::unique_ptr<SeededRandomSource> random;
};

TEST_F(NavigationTest, NextStaysInsideTheLockAndOutOfExcludedPlaces)
{
    struct Case {
        const char* name;
        int moves;
        std::function<void()> arrange;
        std::function<bool(const SongBookmark&)> allowed;
    };
    // The place the rules are set at: the selection of the moment.
    QString ruledID;
    const std::vector<Case> cases = {
        {"no rules", 10, [] {}, [](const SongBookmark&) { return true; }},
        {"a collection lock", 20,
         [&] {
             ruledID = selected().collection.id;
             ASSERT_TRUE(state().playbackLock.toggle(CatalogColumn::collection, selected(), state().playbackExclusions));
         },
         [&](const SongBookmark& place) { return place.collection.id == ruledID; }},
        {"an excluded group", 50,
         [&] {
             ruledID = selected().group.id;
             ASSERT_TRUE(state().playbackExclusions.toggle(CatalogColumn::group, selected()));
             state().playbackExclusions = catalog->resolvedExclusions(state().playbackExclusions);
         },
         [&](const SongBookmark& place) { return place.group.id != ruledID; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state().playbackLock.clear();
        state().playbackExclusions.clear();
        c.arrange();
        QSet<QString> songs;
        for (int move = 0; move < c.moves; ++move) {
            const QString before = playback->track() ? playback->track()->id() : QString();
            ASSERT_TRUE(send(PlaybackCommand::next()).isAccepted()) << "move " << move;
            const SongBookmark place = selected();
            EXPECT_TRUE(c.allowed(place)) << place.collection.id.toStdString() << " " << place.song.id().toStdString();
            EXPECT_NE(place.song.id(), before) << "next moves to another song";
            expectReelsOnTheSelection();
            songs.insert(place.song.id());
        }
        EXPECT_GT(songs.size(), 1) << "the picks vary";
    }
}

TEST_F(NavigationTest, NextLocksTheReelsAndArmsTheWatchdogAtOnceWhilePreviousDoesNot)
{
    provider->hold(Operation::songs);
    session->sendPlaybackCommand(PlaybackCommand::next());
    EXPECT_TRUE(state().isRandomizing);
    EXPECT_TRUE(session->navigation().hasNavigationTask());
    EXPECT_TRUE(session->navigation().isWatchdogArmed());
    for (WheelPicker* wheel : {view->groupWheel(), view->collectionWheel(), view->songWheel()}) {
        EXPECT_TRUE(wheel->inputLocked());
    }
    provider->release(Operation::songs);
    ASSERT_TRUE(runUntil([this] { return moveIsOver(); }));
    EXPECT_FALSE(session->navigation().isWatchdogArmed()) << "a finished move stops its watchdog";

    // A step back never locks the reels nor arms the watchdog.
    session->commands().controller().navigator().recordStarted(selected());
    session->sendPlaybackCommand(PlaybackCommand::previous());
    EXPECT_FALSE(state().isRandomizing);
    EXPECT_FALSE(session->navigation().isWatchdogArmed());
    EXPECT_FALSE(view->songWheel()->inputLocked());
}

TEST_F(NavigationTest, PreviousReturnsToTheSongBeforeWithoutASpin)
{
    const SongBookmark first = selected();
    session->commands().controller().navigator().recordStarted(first);
    ASSERT_TRUE(send(PlaybackCommand::next()).isAccepted());
    const SongBookmark second = selected();
    ASSERT_NE(second.song.id(), first.song.id());
    session->commands().controller().navigator().recordStarted(second);

    const std::uint64_t spins = state().randomSerial;
    ASSERT_TRUE(send(PlaybackCommand::previous()).isAccepted());
    EXPECT_EQ(selected().song.id(), first.song.id());
    EXPECT_EQ(selected().collection.id, first.collection.id);
    EXPECT_EQ(state().randomSerial, spins) << "previous is not a random move";
    expectReelsOnTheSelection();
}

TEST_F(NavigationTest, AMoveThatDoesNotFinishInFifteenSecondsFailsWithRetryNextAndLateAnswersChangeNothing)
{
    const SongBookmark before = selected();
    const QStringList collectionRows = view->collectionWheel()->values();
    provider->hold(Operation::songs);
    session->sendPlaybackCommand(PlaybackCommand::next());
    ASSERT_TRUE(state().isRandomizing);

    advance(14.9);
    drainEvents();
    EXPECT_TRUE(state().isRandomizing) << "the watchdog waits 15 seconds";
    EXPECT_FALSE(view->statusToolTip().has_value());
    advance(0.2);
    drainEvents();
    EXPECT_FALSE(state().isRandomizing);
    EXPECT_FALSE(session->navigation().hasNavigationTask());
    EXPECT_EQ(view->statusToolTip(), QStringLiteral("暂时无法切换歌曲，请重试"));
    EXPECT_TRUE(view->statusIsError());
    ASSERT_TRUE(view->onRetry);
    for (WheelPicker* wheel : {view->groupWheel(), view->collectionWheel(), view->songWheel()}) {
        EXPECT_FALSE(wheel->inputLocked());
    }

    // The held answer arrives late: nothing moves.
    provider->release(Operation::songs);
    runUntil([] { return false; });
    EXPECT_EQ(selected().song.id(), before.song.id());
    EXPECT_EQ(view->collectionWheel()->values(), collectionRows);
    EXPECT_EQ(view->songWheel()->sourceSelection(), state().songIndex);
    EXPECT_EQ(view->statusToolTip(), QStringLiteral("暂时无法切换歌曲，请重试"));

    // The retry is a new random move that lands and plays. Nothing played
    // before it, so no song is avoided: the pick may even be the selected
    // song again.
    const std::uint64_t failedMove = state().randomSerial;
    view->onRetry();
    EXPECT_TRUE(state().isRandomizing);
    EXPECT_GT(state().randomSerial, failedMove);
    ASSERT_TRUE(runUntil([this] { return moveIsOver(); }));
    expectReelsOnTheSelection();
    EXPECT_FALSE(view->statusIsError());
}

TEST_F(NavigationTest, ANextWhosePlanEndsCancelledWhileItStillCountsIsShownAndFreesTheReels)
{
    expectACancelledPlanIsShown(PlaybackCommand::next(), true);
}

TEST_F(NavigationTest, APreviousWhosePlanEndsCancelledWhileItStillCountsIsShown)
{
    // Something to step back to: the selected song, then another one of its
    // collection (recorded only: nothing plays).
    const SongBookmark first = selected();
    SongBookmark second = first;
    second.song = state().songs.at(std::size_t(state().songIndex + 1) % state().songs.size());
    session->commands().controller().navigator().recordStarted(first);
    session->commands().controller().navigator().recordStarted(second);
    expectACancelledPlanIsShown(PlaybackCommand::previous(), false);
}

TEST_F(NavigationTest, AResultCountsOnlyWhileTheRulesItWasDecidedUnderHold)
{
    struct Case {
        const char* name;
        std::function<void()> change;
        bool matches;
    };
    const SongBookmark place = selected();
    const std::vector<Case> cases = {
        {"nothing changed", [] {}, true},
        {"only the groups changed", [this] { state().groups.push_back(makeGroup("late")); }, true},
        {"a lock", [this, place] { state().playbackLock = PlaybackLock(place, CatalogColumn::group); }, false},
        {"an exclusion", [this, place] { state().playbackExclusions.toggle(CatalogColumn::track, place); }, false},
        {"the scope", [this] { state().scope = ListeningScope::favorites; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PlaybackNavigationContext decided = session->facts().navigationContext();
        c.change();
        EXPECT_EQ(session->navigation().navigationPolicyMatches(decided), c.matches);
        state().playbackLock.clear();
        state().playbackExclusions.clear();
        state().scope = ListeningScope::all;
    }
}

TEST_F(NavigationTest, ReleasingTheLockOrANewerMoveDropsAPlanningMoveSilently)
{
    // Touching a reel inside the lock while next plans: the move is undone
    // and its late answer changes nothing.
    ASSERT_TRUE(state().playbackLock.toggle(CatalogColumn::group, selected(), state().playbackExclusions));
    const SongBookmark before = selected();
    provider->hold(Operation::songs);
    session->sendPlaybackCommand(PlaybackCommand::next());
    ASSERT_TRUE(state().isRandomizing);
    session->unlockPlayback(CatalogColumn::group);
    EXPECT_FALSE(state().isRandomizing);
    EXPECT_FALSE(session->navigation().hasNavigationTask());
    EXPECT_FALSE(view->songWheel()->inputLocked());
    provider->release(Operation::songs);
    runUntil([] { return false; });
    EXPECT_EQ(selected().song.id(), before.song.id());
    EXPECT_EQ(playback->track(), nullptr);
    EXPECT_FALSE(view->statusToolTip().has_value()) << "a dropped result shows nothing";

    // A second next while the first still plans: only the second is applied.
    provider->hold(Operation::songs);
    session->navigation().startNavigation(PlaybackNavigation::next(false));
    const std::uint64_t firstSerial = session->navigation().navigationSerial();
    const std::uint64_t firstMove = state().randomSerial;
    session->navigation().startNavigation(PlaybackNavigation::next(false));
    EXPECT_GT(session->navigation().navigationSerial(), firstSerial);
    EXPECT_GT(state().randomSerial, firstMove + 1) << "the first move was undone, then the second began";
    EXPECT_TRUE(state().isRandomizing);
    provider->release(Operation::songs);
    ASSERT_TRUE(runUntil([this] { return moveIsOver(); }));
    expectReelsOnTheSelection();
    EXPECT_FALSE(view->statusToolTip().has_value() && view->statusIsError() &&
                 *view->statusToolTip() == QStringLiteral("暂时无法切换歌曲，请重试"));
}

// A move that lands on the last collection of a loaded page (Folk's twenty
// come in pages of ten) loads the page after it, so the collection reel goes
// on past the landing.
TEST_F(NavigationTest, AMoveLandingAtTheEndOfALoadedPageLoadsTheNextPage)
{
    session->chooseGroup(1);
    ASSERT_TRUE(runUntil([this] { return !state().isLoading && state().groupIndex == 1 && !state().songs.empty(); }));
    session->chooseCollection(9);
    ASSERT_TRUE(runUntil([this] { return !state().isLoading && !state().isPaging && state().collectionIndex == 9; }));
    ASSERT_EQ(selected().collection.id, QStringLiteral("f10"));
    ASSERT_TRUE(state().playbackLock.toggle(CatalogColumn::collection, selected(), state().playbackExclusions));

    ASSERT_TRUE(send(PlaybackCommand::next()).isAccepted());
    EXPECT_EQ(selected().collection.id, QStringLiteral("f10"));
    ASSERT_TRUE(runUntil([this] { return !state().isPaging && state().collections.size() == 20; }));
    EXPECT_EQ(state().pages.size(), 2u);
    EXPECT_EQ(view->collectionWheel()->values().size(), 20);
    EXPECT_EQ(view->collectionWheel()->sourceSelection(), 9);
}

// While a move spins the header waits; a move undone by releasing the lock
// shows the header as it now stands: a song that failed meanwhile says so.
TEST_F(NavigationTest, ReleasingTheLockDuringAMoveShowsASongThatFailedMeanwhile)
{
    ASSERT_TRUE(state().playbackLock.toggle(CatalogColumn::group, selected(), state().playbackExclusions));
    ASSERT_TRUE(session->sendPlaybackCommand(PlaybackCommand::play()).isAccepted());
    ASSERT_TRUE(waitUntil([&] { return playback->track() != nullptr && playback->wantsPlayback(); }));
    // The song's address never answers: the player gives up once nothing has
    // moved for its flow time-out, which ends while the move below spins.
    const double flowTimeout = Playback::Options{}.flowTimeout;
    advance(flowTimeout - ListeningNavigation::watchdogDelay / 2);
    provider->hold(Operation::songs);
    ASSERT_TRUE(session->sendPlaybackCommand(PlaybackCommand::next()).isAccepted());
    advance(ListeningNavigation::watchdogDelay / 2 + 1);
    ASSERT_TRUE(waitUntil([&] { return playback->failure().has_value(); }));
    ASSERT_TRUE(state().isRandomizing);
    EXPECT_FALSE(view->statusIsError()) << "the header waits for the move";

    session->unlockPlayback(CatalogColumn::group);
    EXPECT_FALSE(state().isRandomizing);
    EXPECT_EQ(view->statusToolTip(), QStringLiteral("这首歌没能加载，点播放键重试"));
    EXPECT_TRUE(view->statusIsError());
    EXPECT_TRUE(view->onRetry);
    provider->release(Operation::songs);
}

TEST_F(NavigationTest, APauseDuringTheCascadeStopsEveryReelAtOnceOnTheSelectionAndNothingLandsLater)
{
    const SongBookmark before = selected();
    const std::array<WheelPicker*, 3> wheels = {view->groupWheel(), view->collectionWheel(), view->songWheel()};
    const auto spinning = [&wheels] {
        return std::any_of(wheels.begin(), wheels.end(), [](const WheelPicker* wheel) { return wheel->isSpinning(); });
    };
    // Each reel holds its column's titles and stands exactly on the
    // selected row.
    const auto expectReelsOnTheModel = [this, &wheels] {
        QStringList groupTitles;
        for (const CatalogGroup& group : state().groups) {
            groupTitles.append(group.title);
        }
        const std::array<QStringList, 3> titles = {groupTitles, CatalogLoader::collectionLabels(state()),
                                                    CatalogLoader::songLabels(state())};
        const std::array<std::int64_t, 3> rows = {state().groupIndex, state().collectionIndex, state().songIndex};
        for (std::size_t i = 0; i < wheels.size(); ++i) {
            SCOPED_TRACE(wheels[i]->columnName().toStdString());
            EXPECT_TRUE(wheels[i]->isAtRest());
            EXPECT_FALSE(wheels[i]->inputLocked());
            EXPECT_EQ(wheels[i]->values(), titles[i]);
            EXPECT_EQ(wheels[i]->selectedIndex(), rows[i]);
            EXPECT_EQ(wheels[i]->position(), double(rows[i]));
        }
    };

    session->sendPlaybackCommand(PlaybackCommand::next());
    ASSERT_TRUE(runUntil(spinning));
    session->sendPlaybackCommand(PlaybackCommand::pause());
    EXPECT_FALSE(state().isRandomizing);
    EXPECT_FALSE(spinning()) << "no reel rolls on after the pause";
    expectReelsOnTheModel();

    runUntil([] { return false; });
    EXPECT_EQ(selected().song.id(), before.song.id());
    EXPECT_EQ(playback->track(), nullptr);
    expectReelsOnTheModel();
}

TEST_F(NavigationTest, TheLookupTimeChoosesSequentialOrOverlappedSpins)
{
    // The rows the song reel shows while it spins, each change once: the
    // songs it lands among, from its first turn.
    QList<QStringList> spunSongs;
    const auto watchSongReel = [&] {
        if (view->songWheel()->isSpinning() &&
            (spunSongs.isEmpty() || spunSongs.back() != view->songWheel()->values())) {
            spunSongs.append(view->songWheel()->values());
        }
    };
    // A quick lookup spins one reel after the other: the song reel starts
    // after the collection reel stopped.
    const QString firstCollection = selected().collection.id;
    provider->hold(Operation::songs);
    session->sendPlaybackCommand(PlaybackCommand::next());
    provider->release(Operation::songs);
    bool overlapped = false;
    ASSERT_TRUE(runUntil([&] {
        overlapped = overlapped || (view->collectionWheel()->isSpinning() && view->songWheel()->isSpinning());
        watchSongReel();
        return moveIsOver();
    }));
    EXPECT_FALSE(overlapped);
    ASSERT_NE(selected().collection.id, firstCollection);
    EXPECT_EQ(spunSongs, QList<QStringList>{view->songWheel()->values()});
    EXPECT_EQ(view->songWheel()->values().size(), 3);
    spunSongs.clear();

    // A slow lookup (0.65 s or more) spins them together.
    const PlaybackTransitionTiming slow(0.65);
    EXPECT_TRUE(slow.overlapColumns);
    provider->hold(Operation::songs);
    session->sendPlaybackCommand(PlaybackCommand::next());
    advance(0.7);
    provider->release(Operation::songs);
    overlapped = false;
    bool sameCollection = true;
    const QString collectionBefore = selected().collection.id;
    ASSERT_TRUE(runUntil([&] {
        overlapped = overlapped || (view->collectionWheel()->isSpinning() && view->songWheel()->isSpinning());
        watchSongReel();
        return moveIsOver();
    }));
    sameCollection = selected().collection.id == collectionBefore;
    EXPECT_TRUE(overlapped || sameCollection);
    expectReelsOnTheSelection();
    EXPECT_EQ(spunSongs, QList<QStringList>{view->songWheel()->values()});
}

} // namespace
} // namespace ferrotune::testing
