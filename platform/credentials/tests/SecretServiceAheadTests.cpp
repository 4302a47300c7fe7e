// Connecting to the Secret Service ahead, against the session's real one
// (gnome-keyring under scripts/desktop-session.sh). In an executable of its
// own: the connection and GLib's threads are the process's, made once, by
// whatever comes first.

#include <platform/credentials/SecretServiceCredentialStore.h>
#include <testsupport/TestSupport.h>

#include <QUuid>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace ferrotune {
namespace {

// Connected ahead on a worker, as the program does while it starts: the
// calls on this thread then start no thread of GLib's (a thread started here
// could wait for a library that another thread loads).
TEST(SecretServiceAhead, ConnectedAheadTheCallsStartNoThread)
{
    if (!std::getenv("FERROTUNE_DESKTOP_SESSION")) {
        GTEST_SKIP() << "needs the desktop session (scripts/desktop-session.sh)";
    }
    const QString service =
        QStringLiteral("app.ferrotune.test.%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QString account = QStringLiteral("https://ahead.example:8443");
    SecretServiceCredentialStore store;
    std::thread([] { SecretServiceCredentialStore::connectAhead(); }).join();
    const qsizetype before = testing::threadIds().size();
    store.write(service, account, QStringLiteral("ahead-token-0123456789abcdefghijklmn"));
    EXPECT_EQ(store.read(service, account), QStringLiteral("ahead-token-0123456789abcdefghijklmn"));
    store.remove(service, account);
    EXPECT_EQ(store.read(service, account), std::nullopt);
    EXPECT_EQ(testing::threadIds().size(), before);
}

} // namespace
} // namespace ferrotune
