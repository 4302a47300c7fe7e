// The player header's cover loaded through the artwork loader over HTTPS, as
// the running program wires it.
#include <app/browsing/PlayerArtworkFetch.h>
#include <app/texts/PlayerWindowTexts.h>
#include <app/views/window/CoverView.h>
#include <app/views/window/PlayerWindowView.h>
#include <io/artwork/ArtworkLoader.h>
#include <io/http/BoundedHTTPClient.h>
#include <platform/appearance/AppearanceProvider.h>
#include <runtime/support/Clock.h>
#include <testsupport/LoopbackServer.h>
#include <testsupport/SecretTexts.h>
#include <testsupport/TestImages.h>
#include <testsupport/TestSupport.h>

#include <QBuffer>

#include <gtest/gtest.h>

namespace ferrotune {
namespace {

using testing::LoopbackServer;
namespace responses = testing::responses;

// A single flat colour lets one sampled pixel identify the whole picture, and the side of 40 is
// the size the first test expects on the cover.
QByteArray png(QRgb colour)
{
    return testing::filledPng(colour, 40);
}

class PlayerArtworkFetchTest : public ::testing::Test {
protected:
    // The constructor prepares the routes and hands the view its fetch, but it configures no
    // hosts. Each test calls loader.configure() itself before it shows an address.
    PlayerArtworkFetchTest()
    {
        server.route("/red.png", responses::ok(png(0xffcc2233), "image/png"));
        server.route("/blue.png", responses::ok(png(0xff2233cc), "image/png"));
        // The name ends in .png while the answer is declared as HTML, so this case fails on what
        // the server says and not on the address.
        server.route("/page.png", responses::ok(QByteArray("<html></html>"), "text/html"));
        view.setArtworkFetch(playerArtworkFetch(&loader));
    }

    QString address(const char* path) const { return server.url(QString::fromLatin1(path)).toString(); }

    // Waits until the cover settled on loaded artwork or on its failure.
    bool settled()
    {
        // Both outcomes end the wait, so a test that needs a picture must still assert
        // artworkLoaded() afterwards.
        return testing::waitUntil([&] {
            return view.artworkLoaded() || view.cover()->accessibleName() == texts::player::coverFailed();
        });
    }

    LoopbackServer server;
    ArtworkLoader loader{16, ArtworkLoader::makeFetch(std::make_shared<BoundedHTTPClient>(
                                 BoundedHTTPClient::Configuration{LoopbackServer::trustingConfiguration(), nullptr}))};
    AppearanceProvider appearance{AppearanceProvider::Source::fixed};
    ManualClock clock;
    // The view is declared after the loader, the clock and the appearance whose addresses it works
    // with, so it is destroyed before them.
    PlayerWindowView view{WheelEnvironment{&clock, nullptr, &appearance, {}}};
};

TEST_F(PlayerArtworkFetchTest, TheCoverShowsTheThumbnailOfTheAddressFromAnAllowedHost)
{
    loader.configure({server.host()});
    view.showArtwork(address("/red.png"));
    ASSERT_TRUE(settled());
    ASSERT_TRUE(view.artworkLoaded());
    EXPECT_EQ(view.cover()->artwork().size(), QSize(40, 40));
    EXPECT_EQ(view.cover()->artwork().pixel(20, 20), 0xffcc2233);
    EXPECT_FALSE(view.cover()->isPlaceholderVisible());
    EXPECT_EQ(view.cover()->accessibleName(), QStringLiteral(u"封面"));

    // The next song's collection brings its own cover.
    view.showArtwork(address("/blue.png"));
    // The red cover must stop counting at once. If it still counted as loaded, settled() would
    // return immediately and the pixel check would read the old picture.
    EXPECT_FALSE(view.artworkLoaded());
    ASSERT_TRUE(settled());
    EXPECT_EQ(view.cover()->artwork().pixel(20, 20), 0xff2233cc);

    view.showArtwork(std::nullopt);
    EXPECT_FALSE(view.artworkLoaded());
    EXPECT_TRUE(view.cover()->isPlaceholderVisible());
}

// The covers' addresses are signed: the failure is logged without the
// signature.
TEST_F(PlayerArtworkFetchTest, ARefusedOrFailedLoadLeavesThePlaceholderAndLogsNoSecret)
{
    // The 600 bytes carry an image content type, so this case fails in the decoding, unlike
    // /page.png. No route exists for /gone.png.
    server.route("/noise.png", responses::ok(QByteArray(600, 'x'), "image/png"));
    const struct {
        const char* name;
        QSet<QString> hosts;
        const char* path;
        int requests;
    } cases[] = {
        {"a host outside the provider's artwork hosts is never asked", {QStringLiteral("art.other.test")}, "/red.png",
         0},
        {"an answer that is not an image", {server.host()}, "/page.png", 1},
        {"a missing cover", {server.host()}, "/gone.png", 1},
        {"an image that does not decode", {server.host()}, "/noise.png", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from no cover, because a failure name left by the previous case would
        // satisfy settled() before the new load ended.
        view.showArtwork(std::nullopt);
        // The server counts requests over the whole test, so each case compares the difference: 0
        // for the refused host and 1 for each of the others.
        const int before = server.requestCount();
        loader.configure(c.hosts);
        // A capture made for each case lets the expected count of exactly one line apply to that
        // case alone.
        const testing::LogCapture log;
        QUrl signedAddress = server.url(QString::fromLatin1(c.path));
        signedAddress.setQuery(testing::secretQuery);
        view.showArtwork(signedAddress.toString());
        ASSERT_TRUE(settled());
        EXPECT_FALSE(view.artworkLoaded());
        EXPECT_TRUE(view.cover()->isPlaceholderVisible());
        EXPECT_EQ(server.requestCount() - before, c.requests);
        // Requiring the failure line also gives the next check something to search, as an empty
        // log would hold no secret either.
        EXPECT_EQ(testing::LogCapture::lines().filter(QStringLiteral("cover artwork could not be loaded")).size(), 1);
        EXPECT_EQ(testing::textsWithSecrets(testing::LogCapture::lines()), QStringList{});
    }
}

} // namespace
} // namespace ferrotune
