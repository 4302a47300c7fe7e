// The import path through the application object, as the import form and the
// self-check harness use it.
#include <app/selfcheck/SelfCheckRunner.h>
#include <app/shell/AppDelegate.h>
#include <app/sources/SourceConnector.h>
#include <core/service/LibraryService.h>
#include <platform/credentials/CredentialStore.h>
#include <platform/preferences/PreferencesStore.h>
#include <testsupport/SourceTestService.h>
#include <testsupport/TestSupport.h>

#include <QFile>

#include <gtest/gtest.h>

namespace ferrotune {
namespace {

using testing::SourceTestService;

// What the completion callback reported. The test keeps it in an optional, so an attempt that
// failed can be told from one that has not answered yet.
struct Outcome {
    bool ok = false;
    QString message;
};

TEST(SourceImportPath, AWrongTokenStoresNothingAndTheTokenIsKeptNowhereButTheKeyring)
{
    testing::IsolatedHome home;
    testing::LogCapture logs;
    SourceTestService source;
    LaunchOptions options;
    options.uiTestMode = true;
    // Held by pointer so that the delegate can be destroyed before the test ends, while the source
    // service, the log capture and the isolated home still exist.
    auto owner = std::make_unique<AppDelegate>(options, &SelfCheckRunner::make);
    AppDelegate& delegate = *owner;
    std::optional<Outcome> outcome;
    const auto record = [&](bool ok, const QString& message) { outcome = Outcome{ok, message}; };

    const QString wrongToken = QStringLiteral("wrong-token-0123456789abcdefghijklmn");
    delegate.testAndSaveSourceConnection(SourceConnectionConfiguration(source.baseURL(), wrongToken), record);
    ASSERT_TRUE(testing::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->message, QStringLiteral("连接失败，请检查后重试"));
    // Comparing with a default-constructed registry rules out a leftover entry as well as a
    // leftover active id.
    EXPECT_EQ(SourceConnectionStore::registry(*delegate.libraryDefaults()), SourceConnectionRegistry{});

    // The optional still holds the first result; without the reset the next wait would return at
    // once and the checks would read the failed attempt.
    outcome.reset();
    delegate.testAndSaveSourceConnection(source.configuration(), record);
    ASSERT_TRUE(testing::waitUntil([&] { return outcome.has_value(); }));
    EXPECT_TRUE(outcome->ok);
    ASSERT_TRUE(testing::waitUntil([&] { return delegate.catalog().isConfigured(); }));
    EXPECT_EQ(delegate.catalog().descriptor().id, QStringLiteral("alpha"));

    const auto registry = SourceConnectionStore::registry(*delegate.libraryDefaults());
    ASSERT_NE(registry.active(), nullptr);
    EXPECT_EQ(registry.active()->endpoint, SourceConnectionStore::endpoint(source.configuration()));
    EXPECT_EQ(SourceConnectionStore::credential(delegate.credentials(), registry.active()->endpoint), source.token());

    // Reads the raw file rather than single keys, so a token stored under any key would be found.
    QFile suite(JsonFilePreferencesStore(QString::fromLatin1(AppDelegate::uiTestSuite)).filePath());
    ASSERT_TRUE(suite.open(QIODevice::ReadOnly));
    const QByteArray stored = suite.readAll();
    // Shows that the right file was read and that the list is in it; in an empty file the searches
    // below would pass without proving anything.
    EXPECT_TRUE(stored.contains("sourceService.connections.v2"));
    for (const QString& secret : {source.token(), wrongToken}) {
        EXPECT_FALSE(stored.contains(secret.toUtf8())) << "the preferences hold a token";
        for (const QString& line : testing::LogCapture::messages()) {
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
        }
    }
    // Destroys the delegate first, then lets events it left queued run while the objects they may
    // use are alive.
    owner.reset();
    testing::drainEvents(std::chrono::milliseconds(50));
}

} // namespace
} // namespace ferrotune
