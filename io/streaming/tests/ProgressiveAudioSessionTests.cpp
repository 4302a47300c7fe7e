// What streams share and what each keeps to itself: one work thread for every
// stream, and a network session of each stream's own, which goes when the
// stream ends, so one stream's failed handshake or closed connection never
// reaches the next.

#include "LoaderFixture.h"

#include <QSslConfiguration>

#include <gtest/gtest.h>

using namespace ferrotune;
using namespace ferrotune::testing;
using namespace ferrotune::testing::loaderfixture;
using namespace std::chrono_literals;

namespace {

// Qt's HTTP client runs each network session's connections on a thread of
// that session's own.
int sessionThreads()
{
    return threadsNamed("QNetworkAccess");
}

// The loaders' serial queue, "app.ferrotune.progressive-audio".
int workThreads()
{
    return threadsNamed("ogressive-audio");
}

// Puts the process's TLS trust back as it was.
class DefaultTrust {
public:
    DefaultTrust() : saved_(QSslConfiguration::defaultConfiguration()) {}
    ~DefaultTrust() { QSslConfiguration::setDefaultConfiguration(saved_); }
    DefaultTrust(const DefaultTrust&) = delete;
    DefaultTrust& operator=(const DefaultTrust&) = delete;

private:
    QSslConfiguration saved_;
};

} // namespace

TEST(ProgressiveAudioLoader, StreamsShareOneWorkThreadAndEachSessionGoesWithItsStream)
{
    LoopbackServer server = httpServer();
    server.setHandler(responses::rangedBytes(resource));
    const QUrl url = server.url(QStringLiteral("/song.mp3"));

    Stream first(url);
    ASSERT_EQ(collect(*first.read(0, 1000)).data, resource.first(1000));
    const int sessions = sessionThreads();
    ASSERT_GE(sessions, 1);
    EXPECT_EQ(workThreads(), 1);
    {
        Stream second(url);
        EXPECT_EQ(collect(*second.read(500000, 1000)).data, resource.sliced(500000, 1000));
        EXPECT_EQ(workThreads(), 1);
        EXPECT_EQ(sessionThreads(), sessions + 1);
    }
    // A stream that goes takes its session along; one that ends drops it.
    EXPECT_TRUE(waitUntil([&] { return sessionThreads() == sessions; }));
    first.loader->cancel();
    EXPECT_TRUE(waitUntil([&] { return sessionThreads() == sessions - 1; }));
    EXPECT_EQ(workThreads(), 1);
    EXPECT_EQ(server.requestCount(), 2);
}

// A stream whose handshake failed (the server's issuer not trusted) leaves
// nothing behind for the next stream to the same host: once the issuer is
// trusted, that stream plays, while the first is still there.
TEST(ProgressiveAudioLoader, AFailedHandshakeStaysWithItsStream)
{
    const DefaultTrust restore;
    LoopbackServer secure;
    secure.route("/song.mp3", responses::rangedBytes(resource));
    const QUrl url = secure.url(QStringLiteral("/song.mp3"));

    Stream refused(url);
    const Outcome failed = collect(*refused.read(0, 1000));
    ASSERT_TRUE(failed.finished);
    EXPECT_EQ(failed.error, errorOf(Code::secureConnectionFailed));
    EXPECT_TRUE(failed.data.isEmpty());
    EXPECT_EQ(secure.requestCount(), 0);

    QSslConfiguration::setDefaultConfiguration(LoopbackServer::trustingConfiguration());
    Stream trusted(url);
    const Outcome played = collect(*trusted.read(0, 1000));
    EXPECT_FALSE(played.error.has_value());
    EXPECT_EQ(played.data, resource.first(1000));
    EXPECT_EQ(secure.requestCount(), 1);
    // The first stream stays ended; the second goes on to a far read.
    EXPECT_EQ(collect(*refused.read(0, 10)).error, errorOf(Code::secureConnectionFailed));
    EXPECT_EQ(collect(*trusted.read(700000, 1000)).data, resource.sliced(700000, 1000));
}
