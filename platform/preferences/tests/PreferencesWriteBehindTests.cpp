// Preferences written behind: memory first, the file by the suite's writer.

#include <platform/preferences/PreferencesStore.h>
#include <platform/preferences/SuiteFile.h>
#include <platform/preferences/tests/PreferencesTestFiles.h>
#include <testsupport/TestSupport.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointF>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <vector>

using namespace ferrotune;
using namespace ferrotune::preferencestest;
using ferrotune::testing::threadIds;

namespace {

// Clears the write hook when a test ends, whatever its outcome.
struct WriteHookGuard {
    explicit WriteHookGuard(std::function<bool(const QString&)> hook)
    {
        JsonFilePreferencesStore::setWriteHookForTesting(std::move(hook));
    }
    ~WriteHookGuard() { JsonFilePreferencesStore::setWriteHookForTesting({}); }
    WriteHookGuard(const WriteHookGuard&) = delete;
    WriteHookGuard& operator=(const WriteHookGuard&) = delete;
};

} // namespace

namespace {

// The value of key in the suite file's bytes as they lie on disk; absent when
// the file does not parse as a whole suite (a half-written file would not).
std::optional<qint64> integerOnDisk(const QString& path, const QString& key)
{
    const QByteArray bytes = readFile(path);
    const auto parsed = preferences::parseSuite(bytes);
    if (!parsed) {
        ADD_FAILURE() << "not a whole suite file: " << bytes.toStdString();
        return std::nullopt;
    }
    const QVariant value = parsed->values.value(key);
    return value.typeId() == QMetaType::LongLong ? std::optional<qint64>(value.toLongLong()) : std::nullopt;
}

// A write hook that holds the writer inside the file write until released.
struct HeldWrite {
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> armed{true};

    // Holds the first write of the file at path.
    std::function<bool(const QString&)> hook(const QString& path)
    {
        return [this, path](const QString& written) {
            if (written == path && armed.exchange(false)) {
                entered.set_value();
                released.wait();
            }
            return true;
        };
    }
};

} // namespace

// The caller changes memory and goes on; the writer's thread does the file
// work, and the file on disk is the old whole until the new whole replaces it.
TEST(PreferencesStore, ChangesAreInMemoryAtOnceWhileTheFileIsTheOldWholeUntilReplaced)
{
    QTemporaryDir dir;
    JsonFilePreferencesStore store(QStringLiteral("held"), dir.path());
    ASSERT_TRUE(store.setInteger(QStringLiteral("k"), 1));
    ASSERT_TRUE(store.flush());

    HeldWrite held;
    const WriteHookGuard hook(held.hook(store.filePath()));
    ASSERT_TRUE(store.setInteger(QStringLiteral("k"), 2));
    held.entered.get_future().wait();
    // The writer sits inside the file write, its new file written but not yet
    // in place. This thread changes and reads without waiting for it.
    EXPECT_EQ(store.integer(QStringLiteral("k")), 2);
    ASSERT_TRUE(store.setInteger(QStringLiteral("k"), 3));
    ASSERT_TRUE(store.setInteger(QStringLiteral("other"), 4));
    EXPECT_EQ(store.integer(QStringLiteral("k")), 3);
    JsonFilePreferencesStore second(QStringLiteral("held"), dir.path());
    EXPECT_EQ(second.integer(QStringLiteral("other")), 4);
    EXPECT_EQ(integerOnDisk(store.filePath(), QStringLiteral("k")), 1) << "the old whole";

    held.release.set_value();
    ASSERT_TRUE(store.flush());
    EXPECT_EQ(integerOnDisk(store.filePath(), QStringLiteral("k")), 3) << "the new whole";
    EXPECT_EQ(runProbe(dir.path(), {QStringLiteral("held"), QStringLiteral("read"), QStringLiteral("other")}),
              QStringLiteral("qlonglong 4"));
}

// A reader in another process parses every version of the file while this
// one changes a large value many times: each version it meets is a whole
// suite holding one of the values written, never a mix.
TEST(PreferencesStore, AReaderMeetsOnlyWholeVersionsOfTheFileWhileItIsRewritten)
{
    QTemporaryDir dir;
    JsonFilePreferencesStore store(QStringLiteral("rewritten"), dir.path());
    const auto value = [](int round) { return QString(100000, QChar(char16_t(u'a' + round % 26))); };
    ASSERT_TRUE(store.setString(QStringLiteral("big"), value(0)));
    ASSERT_TRUE(store.flush());
    std::atomic<bool> done{false};
    std::future<QStringList> reading = std::async(std::launch::async, [&] {
        QStringList wrong;
        int reads = 0;
        while (!done || reads < 20) {
            ++reads;
            const QByteArray bytes = readFile(store.filePath());
            const auto parsed = preferences::parseSuite(bytes);
            const QString big = parsed ? parsed->values.value(QStringLiteral("big")).toString() : QString();
            if (big.size() != 100000 || big.count(big.front()) != big.size()) {
                wrong.append(QStringLiteral("read %1: %2 bytes").arg(reads).arg(bytes.size()));
            }
        }
        return wrong;
    });
    for (int round = 1; round <= 200; ++round) {
        ASSERT_TRUE(store.setString(QStringLiteral("big"), value(round)));
        if (round % 10 == 0) {
            ASSERT_TRUE(store.flush());
        }
    }
    done = true;
    EXPECT_EQ(reading.get(), QStringList{});
    EXPECT_EQ(store.string(QStringLiteral("big")), value(200));
    EXPECT_EQ(runProbe(dir.path(), {QStringLiteral("rewritten"), QStringLiteral("read"), QStringLiteral("big")}),
              QStringLiteral("QString ") + value(200));
}

// A process that changes a key and is ended by SIGTERM before any write of
// it succeeded: the change is in the file afterwards.
TEST(PreferencesStore, AChangeMadeJustBeforeSigtermIsInTheFileAfterwards)
{
    QTemporaryDir dir;
    QProcess child;
    child.start(QStringLiteral(PREFERENCES_PROBE), {dir.path(), QStringLiteral("signalled"),
                                                    QStringLiteral("set-until-term"), QStringLiteral("k"),
                                                    QStringLiteral("7")});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(ferrotune::testing::waitUntil([&] {
        child.waitForReadyRead(50);
        return child.readAllStandardOutput().contains("set");
    }));
    ::kill(pid_t(child.processId()), SIGTERM);
    ASSERT_TRUE(child.waitForFinished(20000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    EXPECT_EQ(runProbe(dir.path(), {QStringLiteral("signalled"), QStringLiteral("read"), QStringLiteral("k")}),
              QStringLiteral("qlonglong 7"));
}

// A write that fails (a full or read-only disk) keeps the changes in memory
// and is tried again at the next change and at a flush; the failure is
// logged once, not at every try.
TEST(PreferencesStore, AFailedWriteKeepsTheChangesAndTriesAgainAtTheNextChangeAndAtAFlush)
{
    QTemporaryDir dir;
    JsonFilePreferencesStore store(QStringLiteral("failing"), dir.path());
    ASSERT_TRUE(store.setInteger(QStringLiteral("kept"), 1));
    ASSERT_TRUE(store.setInteger(QStringLiteral("gone"), 1));
    ASSERT_TRUE(store.flush());
    // Another process changes the file meanwhile: its change is taken in even
    // though this process's own write fails.
    runProbe(dir.path(), {QStringLiteral("failing"), QStringLiteral("write-int"), QStringLiteral("theirs"),
                          QStringLiteral("7")});
    const auto read = [&](const char* key) {
        return runProbe(dir.path(), {QStringLiteral("failing"), QStringLiteral("read"), QString::fromLatin1(key)});
    };
    std::atomic<int> tries{0};
    std::atomic<bool> refusing{true};
    ferrotune::testing::LogCapture log;
    const WriteHookGuard hook([&](const QString&) {
        ++tries;
        return !refusing.load();
    });
    ASSERT_TRUE(store.setInteger(QStringLiteral("kept"), 2));
    ASSERT_TRUE(store.setInteger(QStringLiteral("added"), 3));
    store.remove(QStringLiteral("gone"));
    EXPECT_FALSE(store.flush());
    const int triedBefore = tries;
    EXPECT_FALSE(store.flush());
    EXPECT_EQ(tries, triedBefore + 1) << "tried again at the flush";
    // Memory holds the changes, on top of the file as last read.
    EXPECT_EQ(store.integer(QStringLiteral("kept")), 2);
    EXPECT_EQ(store.integer(QStringLiteral("added")), 3);
    EXPECT_FALSE(store.object(QStringLiteral("gone")).has_value());
    EXPECT_EQ(store.integer(QStringLiteral("theirs")), 7);
    EXPECT_EQ(read("kept"), QStringLiteral("qlonglong 1"));
    EXPECT_EQ(read("gone"), QStringLiteral("qlonglong 1"));
    EXPECT_EQ(ferrotune::testing::LogCapture::messages().filter(QStringLiteral("refused")).size(), 1);

    // The next change takes every pending one along, without a flush.
    refusing = false;
    ASSERT_TRUE(store.setInteger(QStringLiteral("next"), 4));
    ASSERT_TRUE(ferrotune::testing::waitUntil([&] { return readFile(store.filePath()).contains("next"); }));
    EXPECT_EQ(read("kept"), QStringLiteral("qlonglong 2"));
    EXPECT_EQ(read("added"), QStringLiteral("qlonglong 3"));
    EXPECT_EQ(read("gone"), QStringLiteral("absent"));
    EXPECT_EQ(read("theirs"), QStringLiteral("qlonglong 7"));

    // And a flush alone writes what failed before.
    refusing = true;
    ASSERT_TRUE(store.setInteger(QStringLiteral("kept"), 5));
    EXPECT_FALSE(store.flush());
    refusing = false;
    EXPECT_TRUE(store.flush());
    EXPECT_EQ(read("kept"), QStringLiteral("qlonglong 5"));
}

// A committed change answers whether the file took it; a refused one is
// withdrawn from memory, every key as it was, and is not tried again, while a
// key changed again since keeps its later value.
TEST(PreferencesStore, ACommitAnswersItsWriteAndARefusedOneIsWithdrawn)
{
    QTemporaryDir dir;
    JsonFilePreferencesStore store(QStringLiteral("committing"), dir.path());
    ASSERT_TRUE(store.commitAndWait({{QStringLiteral("a"), qint64(1)}, {QStringLiteral("b"), qint64(1)}}));
    EXPECT_EQ(runProbe(dir.path(), {QStringLiteral("committing"), QStringLiteral("read"), QStringLiteral("b")}),
              QStringLiteral("qlonglong 1"));

    HeldWrite held;
    std::atomic<bool> refusing{true};
    const WriteHookGuard hook([&refusing, inner = held.hook(store.filePath())](const QString& path) {
        inner(path);
        return !refusing.load();
    });
    // A change not yet written, replaced by the commit: it comes back.
    ASSERT_TRUE(store.setInteger(QStringLiteral("c"), 1));
    QFuture<bool> committed = store.commitValues(
        {{QStringLiteral("a"), qint64(2)}, {QStringLiteral("b"), qint64(2)}, {QStringLiteral("c"), qint64(2)}});
    held.entered.get_future().wait();
    EXPECT_FALSE(committed.isFinished()) << "the answer waits for the write";
    EXPECT_EQ(store.integer(QStringLiteral("a")), 2) << "in memory meanwhile";
    ASSERT_TRUE(store.setInteger(QStringLiteral("b"), 3));
    held.release.set_value();
    committed.waitForFinished();
    EXPECT_FALSE(committed.result());
    EXPECT_EQ(store.integer(QStringLiteral("a")), 1) << "withdrawn";
    EXPECT_EQ(store.integer(QStringLiteral("b")), 3) << "changed again since: kept";
    EXPECT_EQ(store.integer(QStringLiteral("c")), 1) << "the change it replaced is back";
    refusing = false;
    EXPECT_TRUE(store.flush());
    EXPECT_EQ(runProbe(dir.path(), {QStringLiteral("committing"), QStringLiteral("read"), QStringLiteral("a")}),
              QStringLiteral("qlonglong 1"));
    EXPECT_EQ(runProbe(dir.path(), {QStringLiteral("committing"), QStringLiteral("read"), QStringLiteral("b")}),
              QStringLiteral("qlonglong 3"));
    EXPECT_EQ(runProbe(dir.path(), {QStringLiteral("committing"), QStringLiteral("read"), QStringLiteral("c")}),
              QStringLiteral("qlonglong 1"));
}

TEST(PreferencesStore, SeveralValuesAreStoredInOneWriteOrNotAtAll)
{
    QTemporaryDir dir;
    JsonFilePreferencesStore store(QStringLiteral("together"), dir.path());
    const QString a = QStringLiteral("a");
    const QString b = QStringLiteral("b");
    ASSERT_TRUE(store.setInteger(a, 1));
    ASSERT_TRUE(store.setInteger(b, 1));
    ASSERT_TRUE(store.flush());
    const QByteArray file = readFile(store.filePath());
    std::atomic<int> writes = 0;
    std::atomic<bool> refusing{true};
    const WriteHookGuard hook([&](const QString&) {
        ++writes;
        return !refusing.load();
    });
    EXPECT_TRUE(store.setValues({{a, qint64(2)}, {b, qint64(2)}}));
    EXPECT_FALSE(store.flush());
    EXPECT_GE(writes, 1);
    EXPECT_EQ(readFile(store.filePath()), file) << "neither of them";
    refusing = false;
    writes = 0;
    EXPECT_TRUE(store.flush());
    EXPECT_EQ(writes, 1) << "both in one write";
    EXPECT_EQ(runProbe(dir.path(), {QStringLiteral("together"), QStringLiteral("read"), b}),
              QStringLiteral("qlonglong 2"));

    // One value of a type no store keeps refuses them all, before any write.
    InMemoryPreferencesStore memory;
    ASSERT_TRUE(memory.setInteger(a, 2));
    for (PreferencesStore* refusing : std::initializer_list<PreferencesStore*>{&store, &memory}) {
        writes = 0;
        EXPECT_FALSE(refusing->setValues({{a, qint64(3)}, {QStringLiteral("bad"), QPointF(1, 2)}}));
        EXPECT_FALSE(refusing->commitAndWait({{a, qint64(3)}, {QStringLiteral("bad"), QPointF(1, 2)}}));
        EXPECT_EQ(refusing->integer(a), 2);
        EXPECT_FALSE(refusing->object(QStringLiteral("bad")).has_value());
    }
    EXPECT_TRUE(store.flush());
    EXPECT_EQ(writes, 0);

    const QVariantMap masks{{QStringLiteral("pin"), qint64(0x300)}};
    writes = 0;
    EXPECT_TRUE(store.setValues({{a, qint64(4)}, {b, masks}}));
    EXPECT_TRUE(memory.setValues({{a, qint64(4)}, {b, masks}}));
    EXPECT_TRUE(store.flush());
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(runProbe(dir.path(), {QStringLiteral("together"), QStringLiteral("read"), a}),
              QStringLiteral("qlonglong 4"));
    EXPECT_EQ(store.dictionary(b), masks);
    EXPECT_EQ(memory.integer(a), 4);
    EXPECT_EQ(memory.dictionary(b), masks);
}

namespace {

// The keys <prefix>0 .. <prefix><count - 1> of the suite file that hold their
// own index, as the probe sets them.
int keptIndexedKeys(const QString& path, const QString& prefix, int count)
{
    const auto parsed = preferences::parseSuite(readFile(path));
    if (!parsed) {
        return 0;
    }
    int kept = 0;
    for (int index = 0; index < count; ++index) {
        const QVariant value = parsed->values.value(prefix + QString::number(index));
        kept += value.typeId() == QMetaType::LongLong && value.toLongLong() == index ? 1 : 0;
    }
    return kept;
}

} // namespace

// A process that changes many keys and ends at once, by each normal way and
// with nothing flushed by hand, leaves every change in the file.
TEST(PreferencesStore, EveryNormalEndOfTheProcessWritesWhatIsPendingWithoutAFlush)
{
    struct Ending {
        const char* how;
        int status;
    };
    const int count = 150;
    for (const Ending ending : {Ending{"return", 0}, Ending{"exit", 3}, Ending{"sigterm", 0}}) {
        SCOPED_TRACE(ending.how);
        QTemporaryDir dir;
        QProcess child;
        child.start(QStringLiteral(PREFERENCES_PROBE),
                    {dir.path(), QStringLiteral("ending"), QStringLiteral("end-unflushed"), QStringLiteral("k"),
                     QString::number(count), QString::fromLatin1(ending.how)});
        ASSERT_TRUE(child.waitForStarted());
        if (QLatin1String(ending.how) == QLatin1String("sigterm")) {
            ASSERT_TRUE(ferrotune::testing::waitUntil([&] {
                child.waitForReadyRead(50);
                return child.readAllStandardOutput().contains("set");
            }));
            ::kill(pid_t(child.processId()), SIGTERM);
        }
        ASSERT_TRUE(child.waitForFinished(20000));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), ending.status) << child.readAllStandardError().toStdString();
        const QString file = QDir(dir.path()).filePath(QStringLiteral("ending.json"));
        EXPECT_EQ(keptIndexedKeys(file, QStringLiteral("k"), count), count) << "keys kept of " << count;
        EXPECT_EQ(runProbe(dir.path(), {QStringLiteral("ending"), QStringLiteral("read"), QStringLiteral("k149")}),
                  QStringLiteral("qlonglong 149"));
    }
}

// A removal while a write is under way: the write's file, read before the
// removal, never brings a removed value back into memory, neither when it
// lands nor while the removal's own write is under way.
TEST(PreferencesStore, NoReadAfterARemovalSeesARemovedValueWhileWritesAreUnderWay)
{
    QTemporaryDir dir;
    JsonFilePreferencesStore store(QStringLiteral("removed"), dir.path());
    ASSERT_TRUE(store.setInteger(QStringLiteral("a"), 11));
    ASSERT_TRUE(store.setInteger(QStringLiteral("b"), 12));
    ASSERT_TRUE(store.flush());

    HeldWrite first;
    HeldWrite second;
    const auto holdFirst = first.hook(store.filePath());
    const auto holdSecond = second.hook(store.filePath());
    const WriteHookGuard hook([&](const QString& path) { return first.armed ? holdFirst(path) : holdSecond(path); });
    ASSERT_TRUE(store.setInteger(QStringLiteral("c"), 13));
    first.entered.get_future().wait();

    store.removePersistentDomain(QStringLiteral("removed"));
    const QStringList removed{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    std::atomic<bool> done{false};
    std::future<QStringList> watching = std::async(std::launch::async, [&] {
        QStringList seen;
        while (!done) {
            for (const QString& key : removed) {
                if (store.object(key) && !seen.contains(key)) {
                    seen.append(key);
                }
            }
        }
        return seen;
    });
    EXPECT_EQ(store.keys(), QStringList{});
    ASSERT_TRUE(store.setInteger(QStringLiteral("d"), 14));

    // The held write lands; the removal's write, which carries d, is held.
    first.release.set_value();
    second.entered.get_future().wait();
    for (const QString& key : removed) {
        EXPECT_FALSE(store.object(key).has_value()) << key.toStdString();
    }
    EXPECT_EQ(store.keys(), QStringList{QStringLiteral("d")});
    EXPECT_EQ(store.integer(QStringLiteral("d")), 14);

    second.release.set_value();
    ASSERT_TRUE(store.flush());
    done = true;
    EXPECT_EQ(watching.get(), QStringList{});
    EXPECT_EQ(store.keys(), QStringList{QStringLiteral("d")});
    const auto parsed = preferences::parseSuite(readFile(store.filePath()));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed.value_or(preferences::SuiteContents{}).values, (QVariantMap{{QStringLiteral("d"), qint64(14)}}));
    EXPECT_EQ(runProbe(dir.path(), {QStringLiteral("removed"), QStringLiteral("read"), QStringLiteral("a")}),
              QStringLiteral("absent"));
}

// The writer thread exists once a suite is open: neither the first change of
// a suite nor the opening of another one starts a thread on the caller's
// thread, and the change still reaches the file without a flush.
TEST(PreferencesStore, NoChangeNorALaterSuiteStartsAThread)
{
    QTemporaryDir dir;
    JsonFilePreferencesStore first(QStringLiteral("first"), dir.path());
    const QSet<QString> before = threadIds();

    ASSERT_TRUE(first.setInteger(QStringLiteral("k"), 21));
    EXPECT_EQ(threadIds() - before, QSet<QString>{}) << "the first change";
    JsonFilePreferencesStore second(QStringLiteral("second"), dir.path());
    ASSERT_TRUE(second.setInteger(QStringLiteral("k"), 22));
    EXPECT_EQ(threadIds() - before, QSet<QString>{}) << "another suite and its first change";

    ASSERT_TRUE(ferrotune::testing::waitUntil([&] { return readFile(second.filePath()).contains("22"); }));
    EXPECT_EQ(threadIds() - before, QSet<QString>{}) << "the writes";
    EXPECT_EQ(integerOnDisk(first.filePath(), QStringLiteral("k")), 21);
    EXPECT_EQ(integerOnDisk(second.filePath(), QStringLiteral("k")), 22);
}
