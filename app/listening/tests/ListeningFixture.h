#pragma once

// Browsing and listening over a scripted catalogue: a fake provider, the
// real engine on the null audio output, manual time for the grace, the
// engine and the reels, and the player view offscreen.

#include <app/browsing/BrowsingState.h>
#include <app/engine/Playback.h>
#include <app/engine/PlaybackPreloader.h>
#include <app/listening/ListeningSession.h>
#include <app/views/widgets/MarqueeTitleField.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/service/LibraryService.h>
#include <platform/appearance/AppearanceProvider.h>
#include <platform/preferences/PreferencesStore.h>
#include <testsupport/CatalogFixtures.h>
#include <testsupport/FakeCatalogProvider.h>
#include <testsupport/LoopbackServer.h>
#include <testsupport/TestSupport.h>

#include <QSslConfiguration>

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace ferrotune::testing {

// The real engine on the null audio output over the given time (its warm-up's
// output cannot start, so the first start is not held back) and a preloader
// that resolves through the library.
std::pair<std::unique_ptr<Playback>, std::unique_ptr<PlaybackPreloader>>
makeNullOutputEngine(PreferencesStore& defaults, LibraryService& library, Clock& clock, Scheduler& scheduler);

class ListeningFixture : public ::testing::Test {
protected:
    static constexpr const char* providerID = "fake";

    ListeningFixture();
    ~ListeningFixture() override;

    // Groups A (collections a1..a3) and Folk (f1, f2), three songs each
    // unless a collection is scripted otherwise; media resolve to an https
    // address of the provider's media host.
    static CatalogDirectory standardDirectory(std::int64_t pageSize = 100);
    // Builds the session (after the test scripted the provider); random
    // draws the library's and the navigator's picks (the system's when null).
    void start(bool selfCheckMode = false, RandomSource* random = nullptr);
    // Loads the groups and waits until the reels show songs.
    void loadCatalog();
    bool settle();
    // Moves manual time (and the grace ticks) forward.
    void advance(double seconds) { scheduler.advance(seconds); }

    BrowsingState& state() { return session->state(); }
    QStringList rows(WheelPicker* wheel) const { return wheel->values(); }
    QString songID(std::int64_t index) const;

    ManualClock clock;
    ManualScheduler scheduler{clock};
    AppearanceProvider appearance{AppearanceProvider::Source::fixed};
    InMemoryPreferencesStore defaults;
    std::shared_ptr<FakeCatalogProvider> provider;
    std::unique_ptr<LibraryService> catalog;
    std::unique_ptr<Playback> playback;
    std::unique_ptr<PlaybackPreloader> preloader;
    std::unique_ptr<PlayerWindowView> view;
    std::unique_ptr<ListeningSession> session;
    std::vector<QString> smokeLines;
    // What the session set as the tray icon's tooltip, in order.
    std::vector<QString> trayToolTips;
};

// The same over real media: every song resolves to a tone of toneSeconds on a
// loopback HTTPS server (the provider's one media host), which sends the
// audio at once unless the test lowers `released` first.
class ServedMediaListeningFixture : public ListeningFixture {
protected:
    static constexpr int toneSeconds = 17;

    ServedMediaListeningFixture();
    ~ServedMediaListeningFixture() override;

    // Ends the session and the engine before the server they read from.
    void stopSession();

    const QSslConfiguration savedTrust = QSslConfiguration::defaultConfiguration();
    LoopbackServer media;
    // The audio bytes the server may send.
    std::shared_ptr<std::atomic<qint64>> released =
        std::make_shared<std::atomic<qint64>>(std::numeric_limits<qint64>::max());
};

} // namespace ferrotune::testing
