/*
 * Drives the now-playing controller as the player and a remote caller would, without a bus. Tests
 * feed it engine facts through update() and call its MPRIS service directly, then read the
 * published state, the commands that reached recordingSend() and the log. Each cover load is a
 * CoverLoad kept in the fixture and held by holdCover() until the test releases it, so late,
 * failed and replaced loads can be staged. Time comes from a manual clock, so positions are exact.
 * The fixture releases the loads left over at the end.
 */
#include <app/nowplaying/SystemNowPlayingController.h>
#include <app/nowplaying/tests/CoverWork.h>

#include <core/urls/URLError.h>
#include <runtime/async/Cancellation.h>
#include <runtime/support/Clock.h>
#include <testsupport/CatalogFixtures.h>
#include <testsupport/SecretTexts.h>
#include <testsupport/TestSupport.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace ferrotune {
namespace {

using testing::makeSong;
using testing::waitUntil;

// A cover load that ends only when the test releases it; it notes a stop
// request but answers anyway, so a stale answer can be seen to be ignored.
struct CoverLoad {
    QUrl url;
    bool released = false;
    bool fails = false;
    bool stopRequested = false;
    // Set before the answer or the error goes out, so it does not say that the controller has
    // handled it; tests drain events after waiting for it.
    bool finished = false;
};

// Both parameters are taken by value, so the load and the stop token live as long as the
// coroutine, even when the controller has moved on to another cover.
QCoro::Task<ArtworkImagePtr> holdCover(std::shared_ptr<CoverLoad> load, std::stop_token stop)
{
    while (!load->released) {
        load->stopRequested = load->stopRequested || stop.stop_requested();
        co_await QCoro::sleepFor(std::chrono::milliseconds(2));
    }
    // Looked at once more after the loop: a load released before the first pass never enters it,
    // and a request made during the last sleep would be missed.
    load->stopRequested = load->stopRequested || stop.stop_requested();
    load->finished = true;
    if (load->fails) {
        // The text repeats the whole address, which is what the test on secrets in the log relies
        // on.
        throw URLError(URLError::Code::badServerResponse,
                       QStringLiteral("Error transferring %1 - server replied: Forbidden").arg(load->url.toString()));
    }
    QImage image(4, 3, QImage::Format_ARGB32);
    image.fill(Qt::red);
    co_return std::make_shared<const ArtworkImage>(ArtworkImage{image});
}

const Song songA = makeSong(QStringLiteral("ns"), QStringLiteral("a"));
const Song songB = makeSong(QStringLiteral("ns"), QStringLiteral("b"));

SongBookmark controllerPlaceOf(const Song& song, const QString& collection, const QString& cover)
{
    // One name makes both the id and the title: One gives c-One and One, and the title is what
    // comes out as the album.
    return SongBookmark(song, CatalogGroup{QStringLiteral("g"), QStringLiteral("Group")},
                        CatalogCollection{QStringLiteral("c-") + collection, collection, cover}, 1,
                        QStringLiteral("provider"));
}

NowPlayingEngineFacts installedFacts(const Song& song, const QString& collection, bool playing)
{
    NowPlayingEngineFacts facts;
    facts.candidate = song;
    // The cover address ends in the collection's name, so a test picks a cover by naming a
    // collection: One and Two are two addresses, One twice is the same address.
    facts.candidateContext = controllerPlaceOf(song, collection, QStringLiteral("https://img.example/") + collection);
    facts.installedIdentity = song.identity;
    // Position 10 of 200 seconds, published as 10000000 and 200000000 microseconds.
    facts.timeline = PlaybackTimeline(10, 200, {{0, 200}});
    facts.isActuallyPlaying = playing;
    return facts;
}

PlaybackCommandAvailability seekable(const std::optional<MediaIdentity>& identity, bool canSeek = true)
{
    PlaybackCommandState state;
    state.hasTrack = identity.has_value();
    state.identity = identity;
    state.canSeek = canSeek;
    return PlaybackCommandAvailability(state);
}

class SystemNowPlayingControllerTest : public ::testing::Test {
protected:
    SystemNowPlayingController::Environment environment()
    {
        SystemNowPlayingController::Environment environment;
        // No bus here: the controller goes on unpublished, as without a session.
        environment.service = std::make_unique<MprisService>(MprisService::Identity{QStringLiteral("ferrotune.unit"),
                                                                                    QStringLiteral("Ferrotune"),
                                                                                    QStringLiteral("ferrotune")},
                                                             QStringLiteral("unix:path=/nonexistent/ferrotune-bus"));
        // Takes the address of the list, not a copy, so that each load the controller asks for
        // lands in the fixture; the length of the list is thus the number of loads asked for.
        environment.loadArtwork = [loads = &loads](QUrl url, std::stop_token stop) {
            auto load = std::make_shared<CoverLoad>();
            load->url = url;
            loads->push_back(load);
            return holdCover(load, std::move(stop));
        };
        environment.artworkFolder = home.path() + QStringLiteral("/covers");
        environment.clock = &clock;
        return environment;
    }

    // Reads answer at the time of the call, so a test can change it between calls without making a
    // new controller.
    SystemNowPlayingController::Send recordingSend()
    {
        return [this](const PlaybackCommand& command) {
            sent.push_back(command);
            return answer;
        };
    }

    // Every load ends before the test does.
    void TearDown() override
    {
        for (const auto& load : loads) {
            load->released = true;
        }
        // With no loads this holds at once. Settling comes last because a load released here may
        // still lead to a cover write.
        EXPECT_TRUE(waitUntil(
            [&] { return std::all_of(loads.begin(), loads.end(), [](const auto& load) { return load->finished; }); }));
        testing::drainEvents();
        testing::settleCoverWork(controller);
    }

    const MprisPlayerState& published() { return controller.service().state(); }
    // Hands the call straight to the service, so no bus is needed. An empty result means the call
    // was accepted.
    std::optional<MprisError> call(MprisCommand::Kind kind, std::int64_t microseconds = 0, QString track = {})
    {
        return controller.service().handle(MprisCommand::of(kind, microseconds, std::move(track)));
    }

    testing::IsolatedHome home;
    ManualClock clock;
    std::vector<std::shared_ptr<CoverLoad>> loads;
    std::vector<PlaybackCommand> sent;
    PlaybackCommandResult answer = PlaybackCommandResult::accepted();
    // Declared last: its initialiser calls environment(), which uses home, clock and loads, and it
    // is destroyed before sent and answer, which its sender writes and reads.
    SystemNowPlayingController controller{recordingSend(), environment()};
};

TEST_F(SystemNowPlayingControllerTest, StartsIdleAndPaused)
{
    EXPECT_FALSE(controller.service().isPublished());
    EXPECT_EQ(published().status, MprisPlaybackStatus::paused);
    // Idle has a title of its own, unlike the state after shutdown, where the title is empty.
    EXPECT_EQ(published().metadata.title, "听青梅");
    EXPECT_EQ(published().metadata.trackId, std::nullopt);
    EXPECT_FALSE(published().canSeek);
    EXPECT_EQ(controller.service().position(), 0);
}

TEST_F(SystemNowPlayingControllerTest, RemoteCallsBecomeCommandsAndRejectionsTheirAnswers)
{
    using R = PlaybackCommandRejection;
    // One row is a remote call, the command it must become, the answer the command path gives and
    // the error the caller must get; an empty error means success.
    struct Case {
        MprisCommand::Kind call;
        PlaybackCommand command;
        PlaybackCommandResult answer;
        std::optional<MprisError::Kind> error;
    };
    // The three rejections noContent, noHistory and emptyScope reach the caller as noSuchContent,
    // while busy becomes commandFailed.
    const std::vector<Case> cases = {
        {MprisCommand::play, PlaybackCommand::play(), PlaybackCommandResult::accepted(), {}},
        {MprisCommand::pause, PlaybackCommand::pause(), PlaybackCommandResult::accepted(), {}},
        {MprisCommand::playPause, PlaybackCommand::togglePlayPause(), PlaybackCommandResult::accepted(), {}},
        {MprisCommand::next, PlaybackCommand::next(), PlaybackCommandResult::unavailable(R::noContent),
         MprisError::noSuchContent},
        {MprisCommand::previous, PlaybackCommand::previous(), PlaybackCommandResult::unavailable(R::noHistory),
         MprisError::noSuchContent},
        {MprisCommand::next, PlaybackCommand::next(), PlaybackCommandResult::unavailable(R::emptyScope),
         MprisError::noSuchContent},
        {MprisCommand::play, PlaybackCommand::play(), PlaybackCommandResult::unavailable(R::busy),
         MprisError::commandFailed},
    };
    for (const Case& c : cases) {
        // Emptied for each row, so the size of 1 below shows that this call sent exactly one
        // command.
        sent.clear();
        answer = c.answer;
        const std::optional<MprisError> error = call(c.call);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], c.command);
        ASSERT_EQ(error.has_value(), c.error.has_value());
        if (error) {
            EXPECT_EQ(error->kind, *c.error);
            EXPECT_FALSE(error->message.isEmpty());
        }
    }
    answer = PlaybackCommandResult::unavailable(R::noContent);
    EXPECT_EQ(call(MprisCommand::next)->message, "没有可播放的歌曲");

    // Not offered: answered without reaching the command path.
    sent.clear();
    for (const auto kind : {MprisCommand::stop, MprisCommand::openUri}) {
        EXPECT_EQ(call(kind, 5000000)->kind, MprisError::commandFailed);
    }
    EXPECT_TRUE(sent.empty());
}

TEST_F(SystemNowPlayingControllerTest, SettingThePositionNeedsTheInstalledSongAndIsOfferedOnlyWhenASeekWouldBeAccepted)
{
    // Nothing installed: refused before the command path, absolute or relative.
    EXPECT_TRUE(call(MprisCommand::setPosition, 1000000, nowPlayingTrackID(songA.identity)));
    const std::optional<MprisError> relative = call(MprisCommand::seek, 3000000);
    ASSERT_TRUE(relative);
    EXPECT_EQ(relative->kind, MprisError::commandFailed);
    EXPECT_TRUE(sent.empty());

    controller.update(installedFacts(songA, "One", true), seekable(songA.identity), std::nullopt);
    EXPECT_TRUE(published().canSeek);
    // 42500000 microseconds are 42.5 seconds. The command carries the song's identity along with
    // the position.
    EXPECT_FALSE(call(MprisCommand::setPosition, 42500000, nowPlayingTrackID(songA.identity)));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], PlaybackCommand::seek(PlaybackSeekPosition::seconds(42.5), songA.identity));

    // A call meant for another track is stale.
    EXPECT_TRUE(call(MprisCommand::setPosition, 1000000, nowPlayingTrackID(songB.identity)));
    EXPECT_EQ(sent.size(), 1u);

    // Seeking is withdrawn in two ways: first the track does not allow it, then the command state
    // speaks of another song than the installed one.
    controller.update(installedFacts(songA, "One", true), seekable(songA.identity, false), std::nullopt);
    EXPECT_FALSE(published().canSeek);
    controller.update(installedFacts(songA, "One", true), seekable(songB.identity), std::nullopt);
    EXPECT_FALSE(published().canSeek);
}

TEST_F(SystemNowPlayingControllerTest, PublishesTheSongAndReadsThePositionOnDemand)
{
    controller.update(installedFacts(songA, "One", true), seekable(songA.identity), std::nullopt);
    EXPECT_EQ(published().status, MprisPlaybackStatus::playing);
    EXPECT_EQ(published().metadata.trackId, nowPlayingTrackID(songA.identity));
    EXPECT_EQ(published().metadata.title, songA.title);
    EXPECT_EQ(published().metadata.album, "One");
    EXPECT_EQ(published().metadata.lengthMicroseconds, 200000000);
    EXPECT_EQ(controller.service().position(), 10000000);
    // The position is worked out from the clock when asked: 10 seconds at the update and 2.5 since
    // make 12.5, with no new update.
    clock.advance(2.5);
    EXPECT_EQ(controller.service().position(), 12500000);
    // 1012.5 seconds would be past the end, so the position stops at the song's length of 200.
    clock.advance(1000);
    EXPECT_EQ(controller.service().position(), 200000000);

    // Paused, the position stands still.
    controller.update(installedFacts(songA, "One", false), seekable(songA.identity), std::nullopt);
    // The update set the position back to the timeline's 10 seconds, and while paused the clock
    // adds nothing.
    clock.advance(5);
    EXPECT_EQ(controller.service().position(), 10000000);
    EXPECT_EQ(published().status, MprisPlaybackStatus::paused);
}

TEST_F(SystemNowPlayingControllerTest, OneCoverLoadPerAddressAndANewerAddressWins)
{
    controller.update(installedFacts(songA, "One", true), seekable(songA.identity), std::nullopt);
    controller.update(installedFacts(songA, "One", false), seekable(songA.identity), std::nullopt);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0]->url, QUrl("https://img.example/One"));

    controller.update(installedFacts(songB, "Two", true), seekable(songB.identity), std::nullopt);
    ASSERT_EQ(loads.size(), 2u);
    // The older load answers late: it was asked to stop and its picture is ignored.
    loads[0]->released = true;
    ASSERT_TRUE(waitUntil([&] { return loads[0]->finished; }));
    // Gives the late answer its chance to be taken up wrongly; without it the check of the empty
    // cover would prove little.
    testing::drainEvents();
    EXPECT_TRUE(loads[0]->stopRequested);
    EXPECT_EQ(published().metadata.artUrl, std::nullopt);

    loads[1]->released = true;
    // The cover is published as a local file, so it appears only after the picture has been
    // written, some time after the load ends.
    ASSERT_TRUE(waitUntil([&] { return published().metadata.artUrl.has_value(); }));
    const QUrl cover = *published().metadata.artUrl;
    EXPECT_TRUE(cover.isLocalFile());
    EXPECT_TRUE(cover.toLocalFile().startsWith(home.path()));
    EXPECT_EQ(QImage(cover.toLocalFile()).size(), QSize(4, 3));
    EXPECT_EQ(published().metadata.title, songB.title);
    EXPECT_EQ(published().status, MprisPlaybackStatus::playing);

    // Same address again: kept, not loaded again.
    controller.update(installedFacts(songB, "Two", false), seekable(songB.identity), std::nullopt);
    EXPECT_EQ(loads.size(), 2u);
    EXPECT_EQ(published().metadata.artUrl, cover);

    // Nothing to show: the idle publication, and the cover is gone.
    controller.update(NowPlayingEngineFacts{}, seekable(std::nullopt), std::nullopt);
    EXPECT_EQ(published().metadata.title, "听青梅");
    EXPECT_EQ(published().metadata.artUrl, std::nullopt);
    EXPECT_EQ(controller.artworkURL(), std::nullopt);
    // Removed behind, off the main thread.
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(cover.toLocalFile()); }));
}

TEST_F(SystemNowPlayingControllerTest, AFailedCoverLoadLeavesTheSongWithoutACoverAndLogsNoSecret)
{
    // A signed cover address, which the HTTP client's own wording of a
    // failure repeats in full.
    NowPlayingEngineFacts facts = installedFacts(songA, "One", true);
    facts.candidateContext->collection.artworkURL =
        testing::withSecrets(QUrl(QStringLiteral("https://img.example/One"))).toString();
    testing::LogCapture log;
    controller.update(facts, seekable(songA.identity), std::nullopt);
    ASSERT_EQ(loads.size(), 1u);
    loads[0]->fails = true;
    loads[0]->released = true;
    ASSERT_TRUE(waitUntil([&] { return loads[0]->finished; }));
    testing::drainEvents();
    EXPECT_EQ(published().metadata.artUrl, std::nullopt);
    EXPECT_EQ(published().metadata.title, songA.title);
    // One line must be there; otherwise the search for secrets below would pass on an empty log.
    EXPECT_EQ(testing::LogCapture::lines().filter(QStringLiteral("cover not shown")).size(), 1);
    EXPECT_EQ(testing::textsWithSecrets(testing::LogCapture::lines()), QStringList{});
}

TEST_F(SystemNowPlayingControllerTest, ACoverThatCannotBeWrittenIsLoggedAndTheSongGoesOnWithoutIt)
{
    const QString folder = home.path() + QStringLiteral("/covers");
    struct Case {
        const Song* song;
        QString collection;
        // Puts something in the way of the cover's thumbnail.
        std::function<bool()> block;
    };
    // The order matters: the first row needs a cover folder that can be made, and the second
    // leaves a file in its place.
    const std::vector<Case> cases = {
        {&songA, QStringLiteral("One"),
         [&] {
             // A folder stands where the thumbnail's file would go.
             const QByteArray name =
                 QCryptographicHash::hash("https://img.example/One", QCryptographicHash::Sha256).toHex();
             // The name is the SHA-256 of the address in hex. It must match the name the
             // controller gives its thumbnail, or nothing would be in the way.
             return QDir().mkpath(folder + u'/' + QString::fromLatin1(name) + QStringLiteral(".png"));
         }},
        {&songB, QStringLiteral("Two"),
         [&] {
             // A file stands where the cover folder would be made.
             QDir(folder).removeRecursively();
             QFile blocker(folder);
             return blocker.open(QIODevice::WriteOnly);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.collection.toStdString());
        ASSERT_TRUE(c.block());
        testing::LogCapture log;
        // The list keeps the loads of earlier rows, so the new one is told by growth, from 0 to 1
        // and then from 1 to 2.
        const std::size_t before = loads.size();
        controller.update(installedFacts(*c.song, c.collection, true), seekable(c.song->identity), std::nullopt);
        ASSERT_EQ(loads.size(), before + 1);
        loads.back()->released = true;
        // The log line is the sign that the write was tried and failed; the missing cover alone
        // looks the same before the write.
        ASSERT_TRUE(waitUntil(
            [&] { return !testing::LogCapture::lines().filter(QStringLiteral("cover not shown")).isEmpty(); }));
        testing::settleCoverWork(controller);
        EXPECT_EQ(testing::LogCapture::lines().filter(QStringLiteral("cover not shown")),
                  QStringList{
                      QStringLiteral("ferrotune.app.nowplaying cover not shown: the thumbnail could not be written")});
        EXPECT_EQ(published().metadata.artUrl, std::nullopt);
        EXPECT_EQ(published().metadata.title, c.song->title);
        EXPECT_EQ(published().metadata.album, c.collection);
        // The controller keeps the remote address although no file came of it; only the published
        // cover stays empty.
        EXPECT_EQ(controller.artworkURL(), QUrl(QStringLiteral("https://img.example/") + c.collection));
    }
}

TEST_F(SystemNowPlayingControllerTest, AfterShutdownEverythingIsWithdrawnAndRefused)
{
    controller.update(installedFacts(songA, "One", true), seekable(songA.identity), std::nullopt);
    ASSERT_EQ(loads.size(), 1u);
    controller.shutdown();
    controller.shutdown();

    EXPECT_TRUE(controller.isStopped());
    EXPECT_EQ(published().status, MprisPlaybackStatus::stopped);
    EXPECT_EQ(published().metadata.trackId, std::nullopt);
    EXPECT_EQ(published().metadata.title, "");
    EXPECT_FALSE(published().canPlay || published().canPause || published().canGoNext || published().canGoPrevious ||
                 published().canSeek);

    for (const auto kind : {MprisCommand::play, MprisCommand::playPause, MprisCommand::next}) {
        EXPECT_EQ(call(kind)->kind, MprisError::commandFailed);
    }
    EXPECT_TRUE(sent.empty());

    // Updates are ignored, and the cover that arrives late is dropped.
    controller.update(installedFacts(songB, "Two", true), seekable(songB.identity), std::nullopt);
    loads[0]->released = true;
    ASSERT_TRUE(waitUntil([&] { return loads[0]->finished; }));
    testing::drainEvents();
    // Still the one load from before: the update after shutdown asked for no cover.
    EXPECT_EQ(loads.size(), 1u);
    EXPECT_EQ(published().status, MprisPlaybackStatus::stopped);
    EXPECT_EQ(published().metadata.artUrl, std::nullopt);
}

} // namespace
} // namespace ferrotune
