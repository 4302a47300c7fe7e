/*
 * Checks without a bus how engine facts and a wheel selection become content, and in which order
 * content is written. Most tests call SystemNowPlayingContent::make with facts, a selection and
 * whether that selection can be played; the songs have different titles and collections, so a
 * value from the wrong source is noticed. One test converts metadata to its MPRIS form, and the
 * last drives a publication whose writers append to a log.
 */
#include <app/nowplaying/NowPlayingContent.h>
#include <app/nowplaying/SystemNowPlayingPublication.h>

#include <testsupport/CatalogFixtures.h>

#include <QDBusObjectPath>

#include <gtest/gtest.h>

#include <vector>

namespace ferrotune {
namespace {

using testing::makeSong;

// The collection's id follows from its title, Issue 7 giving c-Issue 7, so places with different
// titles never share an id.
SongBookmark placeOf(const Song& song, const QString& collection, std::optional<QString> artwork)
{
    CatalogCollection place{QStringLiteral("c-") + collection, collection, std::move(artwork)};
    return SongBookmark(song, CatalogGroup{QStringLiteral("g"), QStringLiteral("Group")}, place, 1,
                        QStringLiteral("provider"));
}

const Song installed = makeSong(QStringLiteral("ns"), QStringLiteral("1")); // "3:45"
const Song queued = makeSong(QStringLiteral("ns"), QStringLiteral("2"));
const Song selected = makeSong(QStringLiteral("ns"), QStringLiteral("3"));
// The places must stay below the songs they are built from: objects at namespace scope in one file
// are initialised from top to bottom.
const SongBookmark installedPlace = placeOf(installed, "Issue 7", "https://img.example/7.jpg");
const SongBookmark selectedPlace = placeOf(selected, "Issue 9", "https://img.example/9.jpg");

NowPlayingEngineFacts playingFacts()
{
    NowPlayingEngineFacts facts;
    facts.candidate = installed;
    facts.candidateContext = installedPlace;
    facts.installedIdentity = installed.identity;
    // The timeline's 200 s differ from the 225 s of the song's own text, so an expected duration
    // of 200 shows that the timeline's length is preferred.
    facts.timeline = PlaybackTimeline(42, 200, {{0, 200}});
    facts.isActuallyPlaying = true;
    return facts;
}

struct Expected {
    QString title;
    QString album;
    double elapsed;
    double rate;
    std::optional<double> duration;
    MprisPlaybackStatus state;
    std::optional<QUrl> artworkURL;
};

TEST(NowPlayingContent, IsBuiltFromTheEngineElseFromAPlayableSelection)
{
    struct Case {
        const char* name;
        NowPlayingEngineFacts facts;
        bool canPlaySelection;
        Expected expected;
    };
    const QUrl cover7("https://img.example/7.jpg");
    const QUrl cover9("https://img.example/9.jpg");
    std::vector<Case> cases;
    // A playable selection is passed here too and must give way to the engine's song.
    cases.push_back({"installed and playing",
                     playingFacts(),
                     true,
                     {installed.title, "Issue 7", 42, 1, 200, MprisPlaybackStatus::playing, cover7}});
    {
        NowPlayingEngineFacts facts = playingFacts();
        facts.isActuallyPlaying = false;
        // A failure keeps the song, its position 42 and its cover, but the rate drops to 0 and the
        // state is stopped, not paused.
        facts.hasFailure = true;
        cases.push_back(
            {"failed", facts, true, {installed.title, "Issue 7", 42, 0, 200, MprisPlaybackStatus::stopped, cover7}});
    }
    {
        // Queued but not installed: the position belongs to another song.
        NowPlayingEngineFacts facts;
        facts.candidate = queued;
        // Neither number may show: elapsed is 0 instead of 30, and the duration is the 225 s of
        // the song's text instead of 100. Without a context the album is empty and there is no
        // cover.
        facts.timeline = PlaybackTimeline(30, 100, {{0, 100}});
        cases.push_back(
            {"queued only", facts, true, {queued.title, "", 0, 0, 225, MprisPlaybackStatus::paused, std::nullopt}});
    }
    {
        // Restored and waiting to be applied: its stored position shows.
        NowPlayingEngineFacts facts;
        facts.candidate = queued;
        facts.candidateContext = placeOf(queued, "Issue 8", std::nullopt);
        facts.hasRestoredIdentity = true;
        // A timeline without a length leaves the duration to the song's text, 225 s, while its
        // position of 95 s is still used.
        facts.timeline = PlaybackTimeline(95, 0, {});
        cases.push_back({"restored",
                         facts,
                         false,
                         {queued.title, "Issue 8", 95, 0, 225, MprisPlaybackStatus::paused, std::nullopt}});
    }
    {
        // Playing is only claimed for a candidate.
        NowPlayingEngineFacts facts;
        facts.isActuallyPlaying = true;
        cases.push_back(
            {"selection", facts, true, {selected.title, "Issue 9", 0, 0, 225, MprisPlaybackStatus::paused, cover9}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets the same selection, so only the facts and the flag decide whether it is
        // shown.
        const auto content = SystemNowPlayingContent::make(c.facts, selectedPlace, c.canPlaySelection);
        ASSERT_TRUE(content);
        EXPECT_EQ(content->metadata.title, c.expected.title);
        EXPECT_EQ(content->metadata.album, c.expected.album);
        EXPECT_EQ(content->metadata.elapsed, c.expected.elapsed);
        EXPECT_EQ(content->metadata.rate, c.expected.rate);
        EXPECT_EQ(content->metadata.duration, c.expected.duration);
        EXPECT_EQ(content->state, c.expected.state);
        EXPECT_EQ(content->artworkURL, c.expected.artworkURL);
    }
}

TEST(NowPlayingContent, WithoutACandidateOrAPlayableSelectionThereIsNone)
{
    // A selection that cannot be played and a yes without a selection both give nothing; the two
    // are needed together.
    EXPECT_FALSE(SystemNowPlayingContent::make({}, selectedPlace, false));
    EXPECT_FALSE(SystemNowPlayingContent::make({}, std::nullopt, true));
}

TEST(NowPlayingContent, AnUnreadableDurationIsLeftOut)
{
    NowPlayingEngineFacts facts;
    facts.candidate = queued;
    // The text is no time and the facts set no timeline, so neither source has a length. The
    // duration must then be absent, not 0.
    facts.candidate->durationText = QStringLiteral("live");
    EXPECT_EQ(SystemNowPlayingContent::make(facts, std::nullopt, false)->metadata.duration, std::nullopt);
}

TEST(NowPlayingContent, TheTrackIdIsAnObjectPathForAnyIdentityAndTitlesStayAsTheyAre)
{
    NowPlayingMetadata metadata;
    // An element of a D-Bus object path may hold only ASCII letters, digits and underscores, so an
    // identity like this one cannot go into the path unchanged.
    metadata.identity = MediaIdentity(QStringLiteral("网易/+="), QStringLiteral("a b:c"));
    metadata.title = QStringLiteral("<i>\"雨\" & 'sun'</i>");
    metadata.duration = 1.5;
    const MprisMetadata mpris = metadata.toMpris();
    ASSERT_TRUE(mpris.trackId);
    EXPECT_TRUE(mpris.trackId->startsWith(QStringLiteral("/app/ferrotune/track/")));
    // Published as is, not replaced by the no-track path.
    EXPECT_EQ(mpris.toMap().value("mpris:trackid").value<QDBusObjectPath>().path(), *mpris.trackId);
    // Different identities need different paths, since the track id is how a client tells songs
    // apart.
    EXPECT_NE(nowPlayingTrackID(MediaIdentity(QStringLiteral("a"), QStringLiteral("b"))), *mpris.trackId);
    EXPECT_EQ(mpris.title, metadata.title);
    // 1.5 s times 1000000.
    EXPECT_EQ(mpris.lengthMicroseconds, 1500000);
}

// The writes of a publication, in order.
struct Writes {
    std::vector<QString> log;

    // The writers keep a pointer to this object, so it must outlive the publication and stay where
    // it is.
    SystemNowPlayingPublication publication()
    {
        return SystemNowPlayingPublication(
            [this](const std::optional<NowPlayingMetadata>& metadata) {
                log.push_back(metadata ? QStringLiteral("metadata ") + metadata->title : QStringLiteral("cleared"));
            },
            [this](MprisPlaybackStatus status) { log.push_back(toRaw(status)); });
    }
};

TEST(SystemNowPlayingPublication, TheFirstPausedContentIsWrittenPlayingThenPaused)
{
    Writes writes;
    SystemNowPlayingPublication publication = writes.publication();
    SystemNowPlayingContent content;
    content.metadata.title = QStringLiteral("A");
    content.state = MprisPlaybackStatus::paused;

    // The first update writes six entries: the idle metadata with playing and paused, then the
    // content's metadata with playing and paused.
    publication.update(content);
    // Equal content is written again in full, but without the extra playing, as hasContent is now
    // set.
    publication.update(content);
    publication.update(std::nullopt);
    content.state = MprisPlaybackStatus::playing;
    publication.update(content);

    EXPECT_EQ(writes.log, (std::vector<QString>{
                              "metadata 听青梅",
                              "Playing",
                              "Paused", // idle, claiming the player
                              "metadata A",
                              "Playing",
                              "Paused", // first content
                              "metadata A",
                              "Paused", // later content
                              "metadata 听青梅",
                              "Paused", // nothing to show
                              "metadata A",
                              "Playing",
                          }));
    // The update without content in between must not reset the flag, or a later paused content
    // would be written as playing first again.
    EXPECT_TRUE(publication.hasContent);
}

} // namespace
} // namespace ferrotune
