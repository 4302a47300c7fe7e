#pragma once

// The application object over the smoke run's catalogue: the loopback source
// service serves it, its media (generated MP3s) and covers come from a
// loopback HTTPS host the test authority vouches for, the home is isolated
// and the program's players play into nothing, whatever sound device the
// machine has.

#include <app/listening/ListeningSession.h>
#include <app/shell/AppDelegate.h>
#include <app/shell/tests/UiTestApplication.h>
#include <testsupport/LoopbackServer.h>
#include <testsupport/SmokeCatalogue.h>
#include <testsupport/SourceTestService.h>
#include <testsupport/TestSupport.h>

#include <QByteArray>
#include <QSslConfiguration>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace ferrotune::testing {

class SmokeSourceApplicationTest : public ::testing::Test {
protected:
    // Every song's media is a tone of toneSeconds.
    explicit SmokeSourceApplicationTest(int toneSeconds) : savedAudioOutput_(qgetenv("FERROTUNE_AUDIO_OUTPUT"))
    {
        // Before the application object reads it.
        qputenv("FERROTUNE_AUDIO_OUTPUT", "null");
        QSslConfiguration::setDefaultConfiguration(LoopbackServer::trustingConfiguration());
        servesMedia = serveSmokeCatalogueMedia(media, toneSeconds);
        source = std::make_unique<SourceTestService>(smokeCatalogue(QUrl(QStringLiteral("https://") + media.host())));
    }

    ~SmokeSourceApplicationTest() override
    {
        if (savedAudioOutput_.isNull()) {
            qunsetenv("FERROTUNE_AUDIO_OUTPUT");
        } else {
            qputenv("FERROTUNE_AUDIO_OUTPUT", savedAudioOutput_);
        }
    }

    void TearDown() override { endApplication(delegate); }

    // Makes the application object with the options (its random picks drawn
    // from random when given) and waits for its start-up to finish.
    void launch(const LaunchOptions& options, RandomSource* random = nullptr)
    {
        ASSERT_TRUE(servesMedia) << "sox or lame could not make the test audio";
        ASSERT_TRUE(launchApplication(delegate, options, random));
    }

    // Enters the source as the import form does (tested, stored, connected)
    // and waits for its songs on the reels.
    void connectSource()
    {
        std::optional<bool> saved;
        delegate->testAndSaveSourceConnection(source->configuration(), [&](bool ok, const QString&) { saved = ok; });
        ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }));
        ASSERT_TRUE(*saved);
        ASSERT_TRUE(waitUntil([&] { return catalogueShown(); }));
    }

    // The catalogue is loaded and its songs are on the reels.
    bool catalogueShown() const
    {
        return delegate->listening() && !delegate->listening()->state().isLoading &&
               !delegate->listening()->state().songs.empty();
    }

    IsolatedHome home;
    LoopbackServer media;
    bool servesMedia = false;
    std::unique_ptr<SourceTestService> source;
    std::unique_ptr<AppDelegate> delegate;

private:
    const QByteArray savedAudioOutput_;
};

} // namespace ferrotune::testing
