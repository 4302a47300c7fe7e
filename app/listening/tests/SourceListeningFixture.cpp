/*
 * Runs a listening session against a local source service and media host, from the fetched
 * manifest to audible playback, while the tests drive the clock and scheduler. The constructor
 * prepares the media and a catalogue pointing at its host; startAndLoad then builds the client
 * service, library, engine, view and session on top and waits for songs. The gesture helpers turn
 * a reel and let it settle, and playLandedSong joins them with the grace to reach a playing song.
 * stop() removes what startAndLoad built but keeps the source, media and stored defaults, so a
 * test can start again.
 */
#include <app/listening/tests/SourceListeningFixture.h>

#include <app/listening/tests/ListeningFixture.h>
#include <app/shell/WheelBindings.h>
#include <app/views/wheel/ScrollSample.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/listening/PlaybackCommandHandler.h>
#include <core/playback/PlaybackCommandController.h>
#include <service-client/remote/RemoteCatalogProvider.h>
#include <testsupport/ManualTime.h>
#include <testsupport/SharedPreferences.h>
#include <testsupport/SmokeCatalogue.h>

#include <QSslConfiguration>

namespace ferrotune::testing {

SourceListeningFixture::SourceListeningFixture()
{
    // The media host's certificate comes from the test authority.
    QSslConfiguration::setDefaultConfiguration(LoopbackServer::trustingConfiguration());
    // The result is only kept here, because a constructor cannot use a fatal assertion;
    // startAndLoad checks it.
    servesMedia = serveSmokeCatalogueMedia(media, 40);
    source = std::make_unique<SourceTestService>(smokeCatalogue(QUrl(QStringLiteral("https://") + media.host())));
}

SourceListeningFixture::~SourceListeningFixture()
{
    stop();
    // Events still queued after the teardown are handled while the fixture's own members exist.
    drainEvents();
}

void SourceListeningFixture::stop()
{
    // Users go before what they use: the session refers to the view, preloader, engine and
    // library, and the engine was made from the library. The service goes last, and the null check
    // lets the destructor call this again after a test already has.
    session.reset();
    view.reset();
    preloader.reset();
    playback.reset();
    catalog.reset();
    if (service) {
        service->shutdown();
        service.reset();
    }
}

void SourceListeningFixture::startAndLoad(bool restoringLastPlayback)
{
    ASSERT_TRUE(servesMedia) << "sox or lame could not make the test audio";
    service = ProviderService::create(source->configuration(), home.path() + QStringLiteral("/caches"));
    const SourceManifest manifest = runTask(service->manifest(false, {}));
    // Checked before front() is called, which needs a non-empty list.
    ASSERT_EQ(manifest.providers.size(), 1u);
    catalog = std::make_unique<LibraryService>(
        std::make_shared<RemoteCatalogProvider>(manifest.providers.front(), service), clock,
        random ? *random : RandomSource::system());

    std::tie(playback, preloader) = makeNullOutputEngine(defaults, *catalog, clock, scheduler);
    view = std::make_unique<PlayerWindowView>(WheelEnvironment{&clock, &scheduler, &appearance, {}});
    view->resize(PlayerWindowView::defaultWidth, PlayerWindowView::fullHeight);
    session = std::make_unique<ListeningSession>(ListeningSession::Environment{
        *catalog, *playback, *preloader, *view, clock, scheduler,
        [this] { return std::make_unique<SharedDefaults>(defaults); }, nullptr, ListeningTrace{}, false, false, random,
        nullptr});
    session->bindPlayerCallbacks();

    // The reels' gestures as the program binds them.
    ListeningSession* listening = session.get();
    WheelActions actions;
    actions.beginBrowsing = [listening] { listening->beginBrowsing(); };
    actions.unlockPlayback = [listening](CatalogColumn column) { listening->unlockPlayback(column); };
    actions.cancelPendingPlayback = [listening](bool keep) { listening->cancelPendingPlayback(keep); };
    actions.togglePlaybackLock = [listening](CatalogColumn column) { listening->togglePlaybackLock(column); };
    actions.togglePlaybackExclusion = [listening](CatalogColumn column) {
        listening->togglePlaybackExclusion(column);
    };
    actions.chooseGroup = [listening](std::int64_t index) { listening->chooseGroup(index); };
    actions.chooseCollection = [listening](std::int64_t index) { listening->chooseCollection(index); };
    actions.previewSong = [listening](std::int64_t index) { listening->previewSong(index); };
    bindWheelInteractions(*view->groupWheel(), *view->collectionWheel(), *view->songWheel(), actions);
    bindWheelCommits(*view->groupWheel(), *view->collectionWheel(), *view->songWheel(), actions);

    // The restore comes before loadGroups so that the load finds it pending and looks for the
    // stored song.
    if (restoringLastPlayback) {
        session->restoreLastPlayback(catalog->descriptor().id);
    }
    session->loadGroups();
    ASSERT_TRUE(waitUntil([this] { return !state().isLoading && !state().songs.empty(); }));
}

void SourceListeningFixture::tick(std::chrono::milliseconds step)
{
    tickAlong(scheduler, step);
}

bool SourceListeningFixture::runUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
{
    return runAlong(scheduler, predicate, timeout);
}

// Counts media requests that begin at the first byte, with no Range or with "bytes=0-". A request
// such as "bytes=5000-" continues or seeks within a song and is not counted as another load.
int SourceListeningFixture::mediaLoads() const
{
    int count = 0;
    for (const ReceivedRequest& request : media.requests()) {
        const QByteArray range = request.header("Range");
        const bool fromTheStart = range.isEmpty() || range == "bytes=0-";
        count += request.path().startsWith("/media/") && fromTheStart ? 1 : 0;
    }
    return count;
}

bool SourceListeningFixture::startedAudibly(const QString& songID) const
{
    const PlaybackHistory& history = session->commands().controller().navigator().history();
    const std::optional<std::size_t> cursor = history.cursor();
    // The history cursor, the playing state and the installed track must all agree. A song that is
    // only requested, or the previous one still sounding, fails at least one of them.
    return cursor && history.entries()[*cursor].bookmark.song.id() == songID && playback->isActuallyPlaying() &&
           playback->installedTrackID() == songID;
}

QString SourceListeningFixture::playLandedSong()
{
    notch(*view->songWheel());
    EXPECT_TRUE(landReel(*view->songWheel()));
    // The id is copied before time moves on, because the grace is cleared once its song is sent.
    const std::optional<QString> armed = state().grace.trackID;
    EXPECT_TRUE(armed.has_value());
    if (!armed) {
        return {};
    }
    // Two seconds of grace plus one thirtieth of a second, so that a tick falls at or after the
    // deadline.
    advance(2.0 + 1.0 / 30.0);
    EXPECT_TRUE(runUntil([&] { return startedAudibly(*armed); }));
    return *armed;
}

void SourceListeningFixture::notch(WheelPicker& wheel, double lines)
{
    wheel.handleScrollInput(lines * ScrollSample::pointsPerLine, false, {}, {}, std::nullopt);
}

bool SourceListeningFixture::landReel(WheelPicker& wheel)
{
    // At most 300 steps of 1/60 second, or 5 seconds of manual time, so a reel that never settles
    // gives false instead of an endless loop.
    for (int step = 0; step < 300 && !wheel.isAtRest(); ++step) {
        advance(1.0 / 60.0);
    }
    return wheel.isAtRest();
}

QString SourceListeningFixture::songID(std::int64_t index) const
{
    // at() throws for an index outside the songs; a negative one becomes a huge unsigned value and
    // is caught the same way.
    return session->state().songs.at(static_cast<std::size_t>(index)).id();
}

} // namespace ferrotune::testing
