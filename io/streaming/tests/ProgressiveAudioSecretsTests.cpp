// A signed media address carries its credentials in its user information
// and its query. However a stream ends, the log names the address by its
// host and path only, and the error texts name neither.

#include "LoaderFixture.h"

#include <runtime/errors/ErrorDescription.h>
#include <testsupport/SecretTexts.h>

#include <gtest/gtest.h>

#include <functional>

using namespace ferrotune;
using namespace ferrotune::testing;
using namespace ferrotune::testing::loaderfixture;
using namespace std::chrono_literals;

namespace {

// One way a stream goes wrong: the server's part (it answers the address
// without its secrets), and what the player or the program does until the
// failure is logged.
struct Road {
    const char* name;
    // The line the road logs, with %1 for the address.
    const char* line;
    std::function<QUrl(LoopbackServer& server, LoopbackServer& other)> serve;
    std::function<void(Stream& stream, LoopbackServer& server)> drive;
};

void readFails(Stream& stream, LoopbackServer&)
{
    EXPECT_TRUE(collect(*stream.read(0, 1000)).error.has_value());
}

} // namespace

TEST(ProgressiveAudioLoader, NoRoadToTheStreamsEndLogsOrShowsTheAddressCredentials)
{
    // Requests the silent server never answers, kept until the test ends.
    std::vector<ExchangePtr> held;
    const Road roads[] = {
        {"HTTP error", "stream of %1 ended",
         [](LoopbackServer& server, LoopbackServer&) {
             server.setHandler(responses::status(403, "forbidden", {{"Content-Type", "audio/mpeg"}}));
             return server.url(QStringLiteral("/song.mp3"));
         },
         readFails},
        {"refused", "stream of %1 ended",
         [](LoopbackServer&, LoopbackServer&) { return refusingLoopbackURL(QStringLiteral("/song.mp3")); }, readFails},
        {"cut short", "stream of %1 ended",
         [](LoopbackServer& server, LoopbackServer&) {
             server.setHandler(responses::rangedBytes(resource, {.cutAt = 200000}));
             return server.url(QStringLiteral("/song.mp3"));
         },
         [](Stream& stream, LoopbackServer&) {
             EXPECT_EQ(collect(*stream.readToEnd(0)).error, errorOf(Code::networkConnectionLost));
         }},
        {"redirect elsewhere", "stream of %1 ended",
         [](LoopbackServer& server, LoopbackServer& other) {
             other.setHandler(responses::rangedBytes(resource));
             server.setHandler(responses::redirect(withSecrets(other.url(QStringLiteral("/song.mp3"))).toEncoded()));
             return server.url(QStringLiteral("/song.mp3"));
         },
         [](Stream& stream, LoopbackServer&) {
             EXPECT_EQ(collect(*stream.read(0, 1000)).error, errorOf(Code::redirectToNonExistentLocation));
         }},
        {"timed out", "stream of %1 ended",
         [&held](LoopbackServer& server, LoopbackServer&) {
             server.setHandler([&held](ExchangePtr exchange) { held.push_back(std::move(exchange)); });
             return server.url(QStringLiteral("/song.mp3"));
         },
         [](Stream& stream, LoopbackServer& server) {
             auto read = stream.read(0, 1000);
             ASSERT_TRUE(waitForRequests(server, 1));
             stream.advance(16);
             EXPECT_EQ(collect(*read).error, errorOf(Code::timedOut));
         }},
        {"cancelled", "stream of %1 ended",
         [](LoopbackServer& server, LoopbackServer&) {
             server.setHandler(responses::rangedBytes(resource, {.releasedUpTo = gate(0)}));
             return server.url(QStringLiteral("/song.mp3"));
         },
         [](Stream& stream, LoopbackServer& server) {
             auto read = stream.read(0, 1000);
             ASSERT_TRUE(waitForRequests(server, 1));
             stream.loader->cancel();
             EXPECT_EQ(collect(*read).error, errorOf(Code::cancelled));
         }},
        {"early fetch of the end failed", "early fetch of the end of %1 failed",
         [](LoopbackServer& server, LoopbackServer&) {
             const Handler ranged = responses::rangedBytes(framesFirst());
             server.setHandler([ranged](ExchangePtr exchange) {
                 if (rangeOf(exchange->request()) > 0) {
                     responses::status(500, "down", {{"Content-Type", "text/plain"}})(exchange);
                 } else {
                     ranged(exchange);
                 }
             });
             return server.url(QStringLiteral("/song.mp3"));
         },
         [](Stream& stream, LoopbackServer& server) {
             EXPECT_EQ(collect(*stream.read(0, 1000)).data, framesFirst().first(1000));
             ASSERT_TRUE(waitForRequests(server, 2));
             stream.settle();
         }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        LoopbackServer server = httpServer();
        LoopbackServer other = httpServer();
        const QUrl address = road.serve(server, other);
        LogCapture log;
        QStringList texts;
        {
            Stream stream(withSecrets(address));
            road.drive(stream, server);
            const QString expected = QString::fromLatin1(road.line).arg(address.toString());
            EXPECT_TRUE(waitUntil([&] {
                stream.settle();
                return LogCapture::lines().filter(expected).size() == 1;
            })) << expected.toStdString()
                << "\n"
                << LogCapture::lines().join('\n').toStdString();
            if (const std::optional<URLError> failure = stream.loader->failure()) {
                texts << failure->description() << errorLogText(std::make_exception_ptr(*failure))
                      << ProgressiveAudioLoader::mediaError(*failure).description;
            }
            // A later read fails with the stream's error, or is served.
            const Outcome later = collect(*stream.read(0, 10), 2s);
            if (later.error) {
                texts << later.error->description;
            }
        }
        texts << LogCapture::lines();
        EXPECT_EQ(textsWithSecrets(texts), QStringList{});
    }
}
