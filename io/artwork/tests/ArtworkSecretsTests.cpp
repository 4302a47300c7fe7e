// Cover addresses may be signed in their query. However a cover fails to
// load, neither the log nor the error's texts (the description a user is
// shown, the text a log line is made of) hold the query or user information.

#include <io/artwork/ArtworkLoader.h>
#include <io/http/BoundedHTTPClient.h>
#include <runtime/errors/ErrorDescription.h>
#include <testsupport/LoopbackServer.h>
#include <testsupport/SecretTexts.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace ferrotune;
using namespace ferrotune::testing;

namespace {

struct CoverOutcome {
    bool done = false;
    std::exception_ptr error;
};

QCoro::Task<void> loadCover(ArtworkLoader& loader, QUrl url, std::shared_ptr<CoverOutcome> outcome)
{
    try {
        co_await loader.image(std::move(url), {});
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->done = true;
}

// A loopback host where nothing listens on the HTTPS port.
QString silentHost()
{
    const LoopbackServer gone;
    return gone.host();
}

// One way a cover fails: the server's answer to "/cover.png", or the address
// asked for when it is not the server's.
struct CoverRoad {
    const char* name;
    Handler answer;
    std::function<QUrl(const LoopbackServer& server)> address;
    // The line the road logs, if it logs one.
    const char* line = nullptr;
};

QUrl onServer(const LoopbackServer& server)
{
    return withSecrets(server.url(QStringLiteral("/cover.png")));
}

} // namespace

TEST(ArtworkLoaderSecrets, NoFailedCoverLogsOrShowsTheAddressCredentials)
{
    const auto noUserInfo = [](const LoopbackServer& server) {
        QUrl url = onServer(server);
        url.setUserInfo({});
        return url;
    };
    const CoverRoad roads[] = {
        {"not found", responses::status(404, "gone", {{"Content-Type", "image/png"}}), noUserInfo},
        {"server error", responses::status(503, "busy", {{"Content-Type", "text/plain"}}), noUserInfo},
        {"not an image", responses::ok("<html></html>", "text/html"), noUserInfo},
        {"undecodable", responses::ok(QByteArray(600, 'x'), "image/png"), noUserInfo, "artwork could not be decoded"},
        {"cut short", responses::declaredLength(5000, QByteArray(100, 'x'), "image/png"), noUserInfo},
        {"redirect elsewhere", responses::redirect(withSecrets(QUrl("https://elsewhere.example/c.png")).toEncoded()),
         noUserInfo},
        {"refused", responses::ok({}, "image/png"),
         [](const LoopbackServer&) {
             QUrl url = withSecrets(QUrl(QStringLiteral("https://%1/cover.png").arg(silentHost())));
             url.setUserInfo({});
             return url;
         }},
        {"user information", responses::ok({}, "image/png"), onServer},
    };
    for (const CoverRoad& road : roads) {
        SCOPED_TRACE(road.name);
        LoopbackServer server;
        server.route("/cover.png", road.answer);
        const QUrl address = road.address(server);
        auto client = std::make_shared<BoundedHTTPClient>(
            BoundedHTTPClient::Configuration{LoopbackServer::trustingConfiguration(), nullptr});
        ArtworkLoader loader(16, ArtworkLoader::makeFetch(client));
        loader.configure({server.host(), address.host()});

        LogCapture log;
        auto outcome = std::make_shared<CoverOutcome>();
        loadCover(loader, address, outcome);
        ASSERT_TRUE(waitUntil([&] { return outcome->done; }));
        ASSERT_TRUE(outcome->error);
        if (road.line) {
            EXPECT_EQ(LogCapture::lines().filter(QLatin1String(road.line)).size(), 1) << road.line;
        }
        QStringList texts{errorDescription(outcome->error), errorLogText(outcome->error)};
        try {
            std::rethrow_exception(outcome->error);
        } catch (const std::exception& error) {
            // Some callers log this text as it is.
            texts << QString::fromUtf8(error.what());
        }
        texts << LogCapture::lines();
        EXPECT_EQ(textsWithSecrets(texts), QStringList{});
    }
}
