#include <platform/preferences/PreferencesStore.h>
#include <testsupport/TestSupport.h>

#include <QFile>
#include <QPointF>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace ferrotune;

namespace {

QString runProbe(const QString& dir, const QStringList& args)
{
    QProcess probe;
    probe.start(QStringLiteral(PREFERENCES_PROBE), QStringList{dir} + args);
    EXPECT_TRUE(probe.waitForFinished(20000));
    EXPECT_EQ(probe.exitCode(), 0);
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

template <typename Store>
void checkTypedRoundTrip(Store& store)
{
    QVariantMap dictionary{{QStringLiteral("n"), QVariant(qint64(3))}, {QStringLiteral("s"), QStringLiteral("x")}};
    ASSERT_TRUE(store.setData(QStringLiteral("blob"), QByteArray("\x00\x01\xff", 3)));
    ASSERT_TRUE(store.setString(QStringLiteral("text"), QStringLiteral("挑食")));
    ASSERT_TRUE(store.setBool(QStringLiteral("flag"), true));
    ASSERT_TRUE(store.setInteger(QStringLiteral("count"), (qint64(1) << 53) + 1));
    ASSERT_TRUE(store.setDouble(QStringLiteral("gain"), 0.50118721));
    ASSERT_TRUE(store.set(QStringLiteral("dict"), dictionary));
    EXPECT_FALSE(store.set(QStringLiteral("bad"), QVariant(QPointF(1, 2))));

    EXPECT_EQ(store.data(QStringLiteral("blob")), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(store.string(QStringLiteral("text")), QStringLiteral("挑食"));
    EXPECT_EQ(store.boolean(QStringLiteral("flag")), true);
    EXPECT_EQ(store.integer(QStringLiteral("count")), (qint64(1) << 53) + 1);
    EXPECT_EQ(store.number(QStringLiteral("gain")), 0.50118721);
    EXPECT_EQ(store.dictionary(QStringLiteral("dict")), dictionary);
    // Types never convert on reading.
    EXPECT_EQ(store.string(QStringLiteral("count")), std::nullopt);
    EXPECT_EQ(store.integer(QStringLiteral("flag")), std::nullopt);
    EXPECT_EQ(store.number(QStringLiteral("flag")), std::nullopt);
    EXPECT_EQ(store.data(QStringLiteral("text")), std::nullopt);
    EXPECT_FALSE(store.object(QStringLiteral("bad")).has_value());

    store.remove(QStringLiteral("flag"));
    EXPECT_FALSE(store.boolean(QStringLiteral("flag")).has_value());
    EXPECT_EQ(store.keys().size(), 5);
}

} // namespace

TEST(PreferencesStore, InMemoryKeepsTypes)
{
    InMemoryPreferencesStore store;
    checkTypedRoundTrip(store);
}

TEST(PreferencesStore, JsonFileKeepsTypesAcrossReopen)
{
    QTemporaryDir dir;
    {
        JsonFilePreferencesStore store(QStringLiteral("suite.a"), dir.path());
        checkTypedRoundTrip(store);
    }
    JsonFilePreferencesStore reopened(QStringLiteral("suite.a"), dir.path());
    EXPECT_EQ(reopened.data(QStringLiteral("blob")), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(reopened.integer(QStringLiteral("count")), (qint64(1) << 53) + 1);
    EXPECT_EQ(reopened.number(QStringLiteral("gain")), 0.50118721);
}

TEST(PreferencesStore, HandlesOnOneSuiteShareOneCopy)
{
    QTemporaryDir dir;
    JsonFilePreferencesStore a(QStringLiteral("shared"), dir.path());
    JsonFilePreferencesStore b(QStringLiteral("shared"), dir.path());
    JsonFilePreferencesStore other(QStringLiteral("other"), dir.path());
    a.setInteger(QStringLiteral("k"), 5);
    EXPECT_EQ(b.integer(QStringLiteral("k")), 5);
    EXPECT_FALSE(other.object(QStringLiteral("k")).has_value());
}

TEST(PreferencesStore, IntegerWrittenByAnotherProcessReadsBackAsInteger)
{
    QTemporaryDir dir;
    runProbe(dir.path(), {QStringLiteral("app.ferrotune.player"), QStringLiteral("write-int"), QStringLiteral("n"),
                          QStringLiteral("42")});
    EXPECT_EQ(runProbe(dir.path(), {QStringLiteral("app.ferrotune.player"), QStringLiteral("read"), QStringLiteral("n")}),
              QStringLiteral("qlonglong 42"));
    JsonFilePreferencesStore store(QStringLiteral("app.ferrotune.player"), dir.path());
    EXPECT_EQ(store.integer(QStringLiteral("n")), 42);
}

TEST(PreferencesStore, RemovingOneSuiteLeavesTheStandardSuite)
{
    QTemporaryDir dir;
    JsonFilePreferencesStore standard(QStringLiteral("app.ferrotune.player"), dir.path());
    JsonFilePreferencesStore uiTest(QStringLiteral("app.ferrotune.player.ui-test"), dir.path());
    standard.setString(QStringLiteral("listeningScope"), QStringLiteral("all"));
    uiTest.setString(QStringLiteral("listeningScope"), QStringLiteral("favorites"));

    standard.removePersistentDomain(QStringLiteral("app.ferrotune.player.ui-test"));
    EXPECT_FALSE(uiTest.object(QStringLiteral("listeningScope")).has_value());
    EXPECT_FALSE(QFile::exists(uiTest.filePath()));
    EXPECT_EQ(standard.string(QStringLiteral("listeningScope")), QStringLiteral("all"));
    EXPECT_EQ(runProbe(dir.path(), {QStringLiteral("app.ferrotune.player"), QStringLiteral("read"),
                                    QStringLiteral("listeningScope")}),
              QStringLiteral("QString all"));
}

TEST(PreferencesStore, WriterKilledMidWriteLeavesAWholeFile)
{
    QTemporaryDir dir;
    QProcess churn;
    churn.start(QStringLiteral(PREFERENCES_PROBE),
                {dir.path(), QStringLiteral("churn"), QStringLiteral("churn"), QStringLiteral("big")});
    ASSERT_TRUE(churn.waitForStarted());
    // Let it complete a few writes, then kill it without warning.
    ASSERT_TRUE(ferrotune::testing::waitUntil([&] {
        churn.waitForReadyRead(50);
        return churn.readAllStandardOutput().contains("wrote 3");
    }));
    ::kill(pid_t(churn.processId()), SIGKILL);
    churn.waitForFinished();

    const QString reading = runProbe(dir.path(), {QStringLiteral("churn"), QStringLiteral("read"), QStringLiteral("big")});
    ASSERT_TRUE(reading.startsWith(QStringLiteral("QString ")));
    const QString value = reading.mid(8);
    EXPECT_EQ(value.size(), 200000);
    EXPECT_EQ(value.count(value.front()), value.size());
}

TEST(PreferencesStore, UnreadableFileIsSetAsideNotLost)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("broken.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{ not json");
    file.close();
    JsonFilePreferencesStore store(QStringLiteral("broken"), dir.path());
    EXPECT_TRUE(store.keys().isEmpty());
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("broken.json.unreadable"))));
    EXPECT_TRUE(store.setBool(QStringLiteral("ok"), true));
}
