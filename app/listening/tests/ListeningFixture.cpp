/*
 * Builds the browsing and listening stack that the tests drive: a fake provider feeds the library,
 * the library resolves media for the preloader, and the session joins library, engine, preloader
 * and view. The constructor scripts the provider alone, so a test can still change the script
 * before start() builds the rest. The parts point at one another, so teardown runs from the
 * session back to the library. A second fixture swaps in a provider whose media host is a loopback
 * server sending a real tone.
 */
#include <app/listening/tests/ListeningFixture.h>

#include <app/engine/FirstPlaybackWarmup.h>
#include <app/selfcheck/SmokeTrace.h>
#include <runtime/support/RandomSource.h>
#include <testsupport/MediaEvents.h>
#include <testsupport/SharedPreferences.h>
#include <testsupport/TestAudio.h>

namespace ferrotune::testing {

std::pair<std::unique_ptr<Playback>, std::unique_ptr<PlaybackPreloader>>
makeNullOutputEngine(PreferencesStore& defaults, LibraryService& library, Clock& clock, Scheduler& scheduler)
{
    const auto players = [] { return makeMediaPlayer(nullAudioOutput()); };
    auto warmup = std::make_unique<FirstPlaybackWarmup>([](std::function<void(bool)> completion) { completion(false); },
                                                        [] {}, scheduler);
    auto playback =
        std::make_unique<Playback>(defaults, players, std::move(warmup), clock, scheduler, Playback::Options{});
    // The resolver is kept by the preloader after this function returns, so the library must
    // outlive the preloader.
    LibraryService* resolver = &library;
    auto preloader = std::make_unique<PlaybackPreloader>(
        [resolver](Song song, std::stop_token stop) { return resolver->resolveMedia(std::move(song), std::move(stop)); },
        players, clock, scheduler);
    return {std::move(playback), std::move(preloader)};
}

ListeningFixture::ListeningFixture()
{
    provider = std::make_shared<FakeCatalogProvider>(FakeCatalogProvider::descriptorFor(providerID));
    provider->setDirectory(standardDirectory());
    provider->setDefaultSongs(makeSongs(providerID, QStringLiteral("s"), 3));
    provider->setResolve(ResolvedMedia{QUrl(QStringLiteral("https://media.example.test/song.mp3")), std::nullopt});
}

ListeningFixture::~ListeningFixture()
{
    // The session's callbacks append to smokeLines and trayToolTips, which are declared after it
    // and would be destroyed before it, so it is ended here by hand. The library goes last because
    // the preloader's resolver points at it. Events are drained while the clock, the scheduler and
    // the provider still exist.
    session.reset();
    view.reset();
    preloader.reset();
    playback.reset();
    catalog.reset();
    drainEvents();
}

CatalogDirectory ListeningFixture::standardDirectory(std::int64_t pageSize)
{
    return makeDirectory({{QStringLiteral("A"), {QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("a3")}},
                          {QStringLiteral("Folk"), {QStringLiteral("f1"), QStringLiteral("f2")}}},
                         pageSize);
}

void ListeningFixture::start(bool selfCheckMode, RandomSource* random)
{
    // The library draws the random picks of next; with a seeded source they
    // repeat from run to run.
    catalog = std::make_unique<LibraryService>(provider, clock, random ? *random : RandomSource::system());
    std::tie(playback, preloader) = makeNullOutputEngine(defaults, *catalog, clock, scheduler);
    playback->setPersistSelection(false);
    view = std::make_unique<PlayerWindowView>(WheelEnvironment{&clock, &scheduler, &appearance, {}});
    view->resize(PlayerWindowView::defaultWidth, PlayerWindowView::fullHeight);
    session = std::make_unique<ListeningSession>(ListeningSession::Environment{
        *catalog, *playback, *preloader, *view, clock, scheduler,
        [this] { return std::make_unique<SharedDefaults>(defaults); },
        [this](const QString& text) { trayToolTips.push_back(text); },
        smoketrace::listeningTrace([this](const QString& line) { smokeLines.push_back(line); }), true, selfCheckMode, random, nullptr});
    session->bindPlayerCallbacks();
}

bool ListeningFixture::settle()
{
    // This is true at once when nothing is loading, so call it after the step that starts the
    // load.
    return waitUntil([this] { return !state().isLoading; });
}

void ListeningFixture::loadCatalog()
{
    session->loadGroups();
    ASSERT_TRUE(waitUntil([this] { return !state().isLoading && !state().songs.empty(); }));
}

QString ListeningFixture::songID(std::int64_t index) const
{
    // A negative index becomes a huge unsigned one, so at() throws for it just as it does past the
    // end.
    return session->state().songs.at(static_cast<std::size_t>(index)).id();
}

ServedMediaListeningFixture::ServedMediaListeningFixture()
{
    // The default TLS configuration is shared by the whole process. savedTrust was initialised
    // before this body runs, so it holds the earlier one for the destructor to put back.
    QSslConfiguration::setDefaultConfiguration(LoopbackServer::trustingConfiguration());
    media.route("/tone.mp3",
                responses::rangedBytes(readFileBytes(toneMp3(toneSeconds, 128)), {.releasedUpTo = released}));
    // This replaces the provider made by the base constructor, so the directory, songs and media
    // have to be scripted again.
    provider = std::make_shared<FakeCatalogProvider>(ProviderDescriptor(
        providerID, providerID, BrowseColumns{QStringLiteral("分组"), QStringLiteral("歌单"), QStringLiteral("歌曲")},
        std::nullopt, std::nullopt, {media.host()}, {}));
    provider->setDirectory(standardDirectory());
    provider->setDefaultSongs(makeSongs(providerID, QStringLiteral("s"), 3));
    provider->setResolve(ResolvedMedia{media.url(QStringLiteral("/tone.mp3")), std::nullopt});
}

ServedMediaListeningFixture::~ServedMediaListeningFixture()
{
    // The server is a member of this class and is gone before the base destructor runs, so the
    // session and engine must end here.
    stopSession();
    QSslConfiguration::setDefaultConfiguration(savedTrust);
}

void ServedMediaListeningFixture::stopSession()
{
    session.reset();
    view.reset();
    preloader.reset();
    playback.reset();
    drainEvents();
}

} // namespace ferrotune::testing
