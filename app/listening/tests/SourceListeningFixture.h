#pragma once

// Browsing and listening over the whole real stack: the loopback source
// service with the smoke run's catalogue (groups "Folk", "Rock", "Jazz" and
// "other", pages of 10 collections, 3 songs each), its media as generated
// MP3s and its covers on a loopback HTTPS server, the provider service and
// remote provider the program builds, the library service, the real engine
// and preloader on the null audio output, the player view offscreen with the
// program's wheel bindings, and the listening session. The session's time is
// manual: tick() lets real time and manual time pass together so that the
// engine hears its players advance.

#include <app/engine/Playback.h>
#include <app/engine/PlaybackPreloader.h>
#include <app/listening/ListeningSession.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/service/LibraryService.h>
#include <platform/appearance/AppearanceProvider.h>
#include <platform/preferences/PreferencesStore.h>
#include <runtime/support/RandomSource.h>
#include <service-client/provider/ProviderService.h>
#include <testsupport/LoopbackServer.h>
#include <testsupport/SourceTestService.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace ferrotune::testing {

class SourceListeningFixture : public ::testing::Test {
protected:
    SourceListeningFixture();
    ~SourceListeningFixture() override;

    // Builds the stack and loads the groups; returns when the reels show
    // songs. As the program does when the provider becomes active, the engine
    // restores the provider's last playback first when restoring is asked.
    void startAndLoad(bool restoringLastPlayback = false);
    // Tears down the session, engine and library (the stores and the
    // services stay), as a program that ends.
    void stop();

    // Events for step, then manual time by as much.
    void tick(std::chrono::milliseconds step = std::chrono::milliseconds(10));
    // Ticks until the predicate holds; false after timeout of real time.
    bool runUntil(const std::function<bool()>& predicate,
                  std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // Moves manual time by seconds at once (the grace, the wheels).
    void advance(double seconds) { scheduler.advance(seconds); }

    // Loads of the media files: requests from a file's first byte. A player
    // that goes on reading a file it opened asks for later ranges, when its
    // reading needs them, and those are not counted (nor are the covers).
    int mediaLoads() const;
    // The engine reports the song's first audible start.
    bool startedAudibly(const QString& songID) const;
    // A song landed on the song reel one row on, its grace run out, and its
    // first audible start; the song's id.
    QString playLandedSong();
    // A user's notch on a reel: towards later rows for lines > 0.
    static void notch(WheelPicker& wheel, double lines = 1);
    // Lets a reel that was moved come to rest.
    bool landReel(WheelPicker& wheel);

    BrowsingState& state() { return session->state(); }
    QString songID(std::int64_t index) const;

    IsolatedHome home;
    ManualClock clock;
    ManualScheduler scheduler{clock};
    AppearanceProvider appearance{AppearanceProvider::Source::fixed};
    InMemoryPreferencesStore defaults;
    // Draws every random pick (the library's and the session's) when set
    // before startAndLoad; else the system's.
    RandomSource* random = nullptr;
    LoopbackServer media;
    bool servesMedia = false;
    std::unique_ptr<SourceTestService> source;
    std::shared_ptr<ProviderService> service;
    std::unique_ptr<LibraryService> catalog;
    std::unique_ptr<Playback> playback;
    std::unique_ptr<PlaybackPreloader> preloader;
    std::unique_ptr<PlayerWindowView> view;
    std::unique_ptr<ListeningSession> session;
};

} // namespace ferrotune::testing
