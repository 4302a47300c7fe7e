// Connecting to the Secret Service ahead when none answers. In an executable
// of its own: the session bus connection is the process's, made once.

#include <platform/credentials/SecretServiceCredentialStore.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace ferrotune {
namespace {

// Nothing is there to connect to: the warm-up only notes it in the debug
// log, and the first real call reports the failure itself.
TEST(SecretServiceAbsent, ConnectingAheadOnlyNotesItAndTheFirstCallFails)
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ferrotune-no-bus");
    {
        testing::LogCapture log;
        std::thread([] { SecretServiceCredentialStore::connectAhead(); }).join();
        const QStringList lines = log.lines();
        const auto noted = std::find_if(lines.begin(), lines.end(), [](const QString& line) {
            return line.startsWith(QStringLiteral("ferrotune.platform.credentials no Secret Service to connect to ahead: "));
        });
        EXPECT_NE(noted, lines.end()) << lines.join(QLatin1Char('\n')).toStdString();
    }
    SecretServiceCredentialStore store;
    try {
        store.write(QStringLiteral("app.ferrotune.test.absent"), QStringLiteral("https://absent.example"),
                    QStringLiteral("absent-token-0123456789abcdefghijkl"));
        ADD_FAILURE() << "a write without a Secret Service succeeded";
    } catch (const CredentialStoreError& error) {
        EXPECT_EQ(error.kind(), CredentialStoreError::Kind::failed);
        EXPECT_TRUE(error.detail().startsWith(QStringLiteral("storing a credential failed: "))) << error.detail().toStdString();
    }
}

} // namespace
} // namespace ferrotune
