/*
 * Tests how SerialPreferencesWriter passes queued values to a PreferencesStore from a thread of
 * its own. Each test makes a store in a temporary directory, gives the writer values with setData,
 * and waits for them through flush or by ending the writer before it reads them back. Two tests
 * hold the first write inside the store, so that what queues up behind it is known and not left to
 * thread timing.
 */
#include <platform/preferences/PreferencesStore.h>
#include <platform/preferences/SerialPreferencesWriter.h>
#include <platform/preferences/SuiteFile.h>
#include <testsupport/TestSupport.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <utility>
#include <vector>

using namespace ferrotune;
using ferrotune::testing::threadIds;

namespace {

// A file store whose first write blocks until released; records every write.
class HeldStore final : public PreferencesStore {
public:
    explicit HeldStore(const QString& directory) : file_(QStringLiteral("writer"), directory) {}

    std::optional<QVariant> object(const QString& key) const override { return file_.object(key); }
    bool set(const QString& key, const QVariant& value) override
    {
        // The empty list marks the first call. The entry is added only after the wait, so later
        // calls skip this branch; entering it twice would throw, since a promise takes its value
        // only once.
        if (writes.empty()) {
            entered_.set_value();
            released_.wait();
        }
        writes.emplace_back(key, value.toByteArray());
        return file_.set(key, value);
    }
    bool setValues(const QVariantMap& values) override { return file_.setValues(values); }
    void remove(const QString& key) override { file_.remove(key); }
    QStringList keys() const override { return file_.keys(); }
    void removePersistentDomain(const QString& suite) override { file_.removePersistentDomain(suite); }

    void waitUntilHeld() { entered_.get_future().wait(); }
    void release() { release_.set_value(); }

    // Only the writer's thread touches it until the writer is flushed.
    std::vector<std::pair<QString, QByteArray>> writes;

private:
    JsonFilePreferencesStore file_;
    std::promise<void> entered_;
    std::promise<void> release_;
    // Must stay declared after release_, whose future it takes while the members are initialised
    // in order.
    std::shared_future<void> released_ = release_.get_future().share();
};

using Writes = std::vector<std::pair<QString, QByteArray>>;

} // namespace

TEST(SerialPreferencesWriter, ValuesGivenWhileAWriteIsHeldLandInOrderAndTheLatestWins)
{
    QTemporaryDir dir;
    HeldStore store(dir.path());
    SerialPreferencesWriter writer(store);
    writer.setData(QStringLiteral("a"), "1");
    // After this the writer's thread has already taken "1" off the queue. Without the wait, "2"
    // could replace it there and the first entry expected below would be missing.
    store.waitUntilHeld();
    // The caller never waits on the held write.
    writer.setData(QStringLiteral("b"), "x");
    writer.setData(QStringLiteral("a"), "2");
    writer.setData(QStringLiteral("b"), "y");
    store.release();
    writer.flush();
    // Four values give three writes: "1" was already in progress, "x" was replaced by "y" while it
    // waited, and "2" lands before "y", as they were given.
    EXPECT_EQ(store.writes, (Writes{{"a", "1"}, {"a", "2"}, {"b", "y"}}));
    JsonFilePreferencesStore reread(QStringLiteral("writer"), dir.path());
    EXPECT_EQ(reread.data(QStringLiteral("a")), QByteArray("2"));
    EXPECT_EQ(reread.data(QStringLiteral("b")), QByteArray("y"));
}

// The checkpoint's writer only changes the store's memory; the suite's own
// writer puts the values in the file, all of them by the flush at the end.
TEST(SerialPreferencesWriter, ValuesReachTheSuiteFile)
{
    QTemporaryDir dir;
    JsonFilePreferencesStore store(QStringLiteral("checkpoint"), dir.path());
    SerialPreferencesWriter writer(store);
    for (int round = 0; round < 50; ++round) {
        writer.setData(QStringLiteral("checkpoint"), QByteArray::number(round));
    }
    writer.flush();
    ASSERT_TRUE(JsonFilePreferencesStore::flushAll());
    QFile file(store.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Parsing the bytes on disk keeps the store's memory from answering for the file. The rounds
    // run from 0 to 49, so the last value is "49".
    const auto onDisk = preferences::parseSuite(file.readAll());
    ASSERT_TRUE(onDisk.has_value());
    EXPECT_EQ(onDisk->values.value(QStringLiteral("checkpoint")).toByteArray(), QByteArray("49"));
}

TEST(SerialPreferencesWriter, EndingTheWriterWritesWhatIsStillQueued)
{
    QTemporaryDir dir;
    HeldStore store(dir.path());
    auto writer = std::make_unique<SerialPreferencesWriter>(store);
    writer->setData(QStringLiteral("a"), "1");
    store.waitUntilHeld();
    writer->setData(QStringLiteral("a"), "3");
    // Ending the writer has to wait for the held write, so it runs on another thread; on this one,
    // release would never be reached.
    std::future<void> ending = std::async(std::launch::async, [&writer] { writer.reset(); });
    store.release();
    ending.get();
    EXPECT_EQ(store.writes, (Writes{{"a", "1"}, {"a", "3"}}));
    JsonFilePreferencesStore reread(QStringLiteral("writer"), dir.path());
    EXPECT_EQ(reread.data(QStringLiteral("a")), QByteArray("3"));
}

// Only the writer's making starts its thread: a value given later, on
// whatever thread, starts none there.
TEST(SerialPreferencesWriter, NoValueStartsAThread)
{
    QTemporaryDir dir;
    JsonFilePreferencesStore store(QStringLiteral("writer"), dir.path());
    const QSet<QString> beforeWriter = threadIds();
    SerialPreferencesWriter writer(store);
    EXPECT_EQ((threadIds() - beforeWriter).size(), 1) << "the writer's own thread";
    // Taken again so that the writer's own thread counts as already there and the differences
    // below show only newer ones.
    const QSet<QString> before = threadIds();

    writer.setData(QStringLiteral("first"), QByteArrayLiteral("one"));
    EXPECT_EQ(threadIds() - before, QSet<QString>{}) << "the first value";
    writer.setData(QStringLiteral("second"), QByteArrayLiteral("two"));
    writer.flush();
    EXPECT_EQ(threadIds() - before, QSet<QString>{}) << "the writes";
    EXPECT_EQ(store.data(QStringLiteral("first")), QByteArrayLiteral("one"));
    EXPECT_EQ(store.data(QStringLiteral("second")), QByteArrayLiteral("two"));
}
