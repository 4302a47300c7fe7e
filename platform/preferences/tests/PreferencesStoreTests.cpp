/*
 * Checks that a suite gives back what was stored in it, with type and value intact: from the same
 * store, from one opened later, and from another process. A typical test opens a
 * JsonFilePreferencesStore on a temporary folder, changes values, which land in memory at once,
 * and calls flush before it looks at the file. It then looks through runProbe, whose process
 * shares no memory with this one, or reads the bytes itself. Other tests put a broken, foreign or
 * blocked file in place first and check that its contents are not lost. The last test takes a
 * DirectoryLock on its own, without a store.
 */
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
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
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

namespace {

// The contents of the set-aside copies of a suite's file, oldest first.
QByteArrayList setAsideCopies(const QString& directory, const QString& suite)
{
    QByteArrayList copies;
    // The pattern needs nothing after "unreadable", so a copy without a further suffix counts too.
    // The callers compare the result with the order of writing, which holds only while the names
    // of the copies sort by age.
    const QStringList names =
        QDir(directory).entryList({suite + QStringLiteral(".json.unreadable*")}, QDir::Files, QDir::Name);
    for (const QString& name : names) {
        copies.append(readFile(QDir(directory).filePath(name)));
    }
    return copies;
}

// Runs the same checks on either kind of store and leaves five keys behind, which the callers go
// on to examine. An ASSERT that fails in here returns from this function only; the calling test
// continues.
template <typename Store>
void checkTypedRoundTrip(Store& store)
{
    QVariantMap dictionary{{QStringLiteral("n"), QVariant(qint64(3))}, {QStringLiteral("s"), QStringLiteral("x")}};
    // The length is given because the bytes start with a zero, at which a plain C string would
    // end. The last byte, 0xff, is not valid UTF-8, so the value would not survive being handled
    // as text.
    ASSERT_TRUE(store.setData(QStringLiteral("blob"), QByteArray("\x00\x01\xff", 3)));
    ASSERT_TRUE(store.setString(QStringLiteral("text"), QStringLiteral("挑食")));
    ASSERT_TRUE(store.setBool(QStringLiteral("flag"), true));
    // 2^53 + 1 is 9007199254740993, the first whole number a double cannot hold: passed through
    // one it would come back as 9007199254740992.
    ASSERT_TRUE(store.setInteger(QStringLiteral("count"), (qint64(1) << 53) + 1));
    ASSERT_TRUE(store.setDouble(QStringLiteral("gain"), 0.50118721));
    ASSERT_TRUE(store.set(QStringLiteral("dict"), dictionary));
    // A point is not a type the store keeps: the call answers false and, as checked below, leaves
    // nothing under the key.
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
    // Six keys were stored and "flag" was removed, which leaves blob, text, count, gain and dict.
    // The refused "bad" never became a key.
    EXPECT_EQ(store.keys().size(), 5);
}

} // namespace

TEST(PreferencesStore, InMemoryKeepsTypes)
{
    InMemoryPreferencesStore store;
    checkTypedRoundTrip(store);

    // Removing a suite empties the store only when it is the store's own.
    store.removePersistentDomain(QStringLiteral("app.ferrotune.player.ui-test"));
    // Still the five keys checkTypedRoundTrip left: the name shares its beginning with the store's
    // own suite, but only the exact name counts.
    EXPECT_EQ(store.keys().size(), 5);
    store.removePersistentDomain(QStringLiteral("app.ferrotune.player"));
    EXPECT_TRUE(store.keys().isEmpty());
}

TEST(PreferencesStore, JsonFileKeepsTypesAcrossReopen)
{
    QTemporaryDir dir;
    {
        // This store goes out of scope without a flush, so the values must outlast it by
        // themselves.
        JsonFilePreferencesStore store(QStringLiteral("suite.a"), dir.path());
        checkTypedRoundTrip(store);
    }
    JsonFilePreferencesStore reopened(QStringLiteral("suite.a"), dir.path());
    EXPECT_EQ(reopened.data(QStringLiteral("blob")), QByteArray("\x00\x01\xff", 3));
    EXPECT_EQ(reopened.integer(QStringLiteral("count")), (qint64(1) << 53) + 1);
    EXPECT_EQ(reopened.number(QStringLiteral("gain")), 0.50118721);

    // Read from the file by another process, as the next start reads it.
    // Quotes and backslashes in a key or a text are escaped in the file.
    const QString quoted = QStringLiteral("say \"hi\" \\ there");
    // The value is C:\雨\"x" once the C++ escapes are resolved: backslashes, a quote and a
    // character outside ASCII in one text.
    ASSERT_TRUE(reopened.setString(quoted, QStringLiteral("C:\\雨\\\"x\"")));
    ASSERT_TRUE(reopened.flush());
    // The probe prints the Qt type name and then the value, so a count stored as a double would
    // fail here even if its digits were right.
    for (const auto& [key, shown] : {std::pair{QStringLiteral("gain"), QStringLiteral("double 0.50118721")},
                                     std::pair{QStringLiteral("count"), QStringLiteral("qlonglong 9007199254740993")},
                                     std::pair{quoted, QStringLiteral("QString C:\\雨\\\"x\"")}}) {
        EXPECT_EQ(runProbe(dir.path(), {QStringLiteral("suite.a"), QStringLiteral("read"), key}), shown)
            << key.toStdString();
    }
}

TEST(PreferencesStore, SuitesAreFilesInTheUsersConfigFolder)
{
    // The stores below are given no directory and so use the user's config folder. Declared first,
    // the isolated home is in place before they open and is destroyed after them.
    const ferrotune::testing::IsolatedHome home;
    const QString folder = home.path() + QStringLiteral("/config/ferrotune/");
    // A suite name asked for, the file the store must end up with, and whether the name is refused
    // with a log line.
    struct Case {
        QString suite;
        QString file;
        bool refused;
    };
    // A suite name becomes a file name, so one that could lead out of the folder, or is empty, is
    // refused. The store then works on the standard suite's file instead of failing.
    const std::vector<Case> cases = {
        {QStringLiteral("app.ferrotune.player.smoke"), QStringLiteral("app.ferrotune.player.smoke.json"), false},
        {QStringLiteral("../escape"), QStringLiteral("app.ferrotune.player.json"), true},
        {QStringLiteral(".."), QStringLiteral("app.ferrotune.player.json"), true},
        {QString(), QStringLiteral("app.ferrotune.player.json"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suite.toStdString());
        // A capture for each round, so that the count below covers this round's store alone: one
        // line for a refused name, none for a good one.
        ferrotune::testing::LogCapture log;
        JsonFilePreferencesStore store(c.suite);
        EXPECT_EQ(store.filePath(), folder + c.file);
        EXPECT_EQ(ferrotune::testing::LogCapture::lines().filter(QStringLiteral("invalid suite name")).size(),
                  c.refused ? 1 : 0);
    }
    EXPECT_EQ(JsonFilePreferencesStore().filePath(), folder + QStringLiteral("app.ferrotune.player.json"));

    JsonFilePreferencesStore smoke(QStringLiteral("app.ferrotune.player.smoke"));
    ASSERT_TRUE(smoke.setString(QStringLiteral("listeningScope"), QStringLiteral("favorites")));
    ASSERT_TRUE(smoke.flush());
    EXPECT_TRUE(readFile(folder + QStringLiteral("app.ferrotune.player.smoke.json")).contains("favorites"));
}

TEST(PreferencesStore, HandlesOnOneSuiteShareOneCopy)
{
    QTemporaryDir dir;
    JsonFilePreferencesStore a(QStringLiteral("shared"), dir.path());
    JsonFilePreferencesStore b(QStringLiteral("shared"), dir.path());
    JsonFilePreferencesStore other(QStringLiteral("other"), dir.path());
    // Nothing is flushed before b reads, so the value reaches it through memory. The suite "other"
    // lies in the same folder and still sees nothing.
    a.setInteger(QStringLiteral("k"), 5);
    EXPECT_EQ(b.integer(QStringLiteral("k")), 5);
    EXPECT_FALSE(other.object(QStringLiteral("k")).has_value());
}

TEST(PreferencesStore, IntegerWrittenByAnotherProcessReadsBackAsInteger)
{
    // Both probe runs come before this process opens the suite, so the store below has to take the
    // value, and its type, from the file.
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
    // Puts the suite's file on disk, so that its absence after the removal proves a deletion and
    // not merely that nothing was ever written.
    ASSERT_TRUE(uiTest.flush());

    // A change made just before the removal is removed with the suite; one
    // made after it is the suite's only key: the writer keeps their order.
    uiTest.setString(QStringLiteral("before"), QStringLiteral("x"));
    standard.removePersistentDomain(QStringLiteral("app.ferrotune.player.ui-test"));
    // The removal was asked of another store, yet this handle sees its suite empty at once, before
    // any flush.
    EXPECT_FALSE(uiTest.object(QStringLiteral("listeningScope")).has_value());
    EXPECT_FALSE(uiTest.object(QStringLiteral("before")).has_value());
    // The file is deleted behind the caller, like any other change; the flush waits until that is
    // done.
    ASSERT_TRUE(uiTest.flush());
    EXPECT_FALSE(QFile::exists(uiTest.filePath()));
    ASSERT_TRUE(standard.flush());
    EXPECT_EQ(standard.string(QStringLiteral("listeningScope")), QStringLiteral("all"));
    EXPECT_EQ(runProbe(dir.path(), {QStringLiteral("app.ferrotune.player"), QStringLiteral("read"),
                                    QStringLiteral("listeningScope")}),
              QStringLiteral("QString all"));
    // Three steps in a row without a flush: "after" is y, the suite is removed, "after" is z. Done
    // in order they leave z. A removal done last would leave no key at all.
    uiTest.setString(QStringLiteral("after"), QStringLiteral("y"));
    standard.removePersistentDomain(QStringLiteral("app.ferrotune.player.ui-test"));
    uiTest.setString(QStringLiteral("after"), QStringLiteral("z"));
    ASSERT_TRUE(uiTest.flush());
    EXPECT_EQ(runProbe(dir.path(), {QStringLiteral("app.ferrotune.player.ui-test"), QStringLiteral("read"),
                                    QStringLiteral("after")}),
              QStringLiteral("QString z"));
    EXPECT_EQ(JsonFilePreferencesStore(QStringLiteral("app.ferrotune.player.ui-test"), dir.path()).keys(),
              QStringList{QStringLiteral("after")});

    // A suite no store of this process holds open (another process wrote
    // it) is removed from the folder all the same.
    ASSERT_EQ(runProbe(dir.path(), {QStringLiteral("app.ferrotune.player.elsewhere"), QStringLiteral("write-int"),
                                    QStringLiteral("volumeStep"), QStringLiteral("7")}),
              QString());
    // The file is named by hand, since opening a store to ask for its path would make this process
    // hold the suite open.
    const QString elsewhere = dir.filePath(QStringLiteral("app.ferrotune.player.elsewhere.json"));
    ASSERT_TRUE(QFile::exists(elsewhere));
    standard.removePersistentDomain(QStringLiteral("app.ferrotune.player.elsewhere"));
    // No flush comes in between: for a suite that is not open here, the file is gone when the call
    // returns.
    EXPECT_FALSE(QFile::exists(elsewhere));
    EXPECT_EQ(runProbe(dir.path(), {QStringLiteral("app.ferrotune.player.elsewhere"), QStringLiteral("read"),
                                    QStringLiteral("volumeStep")}),
              QStringLiteral("absent"));

    // Before anything was stored there is not even the folder: nothing to
    // remove, nothing to complain about, nothing made.
    const QString never = dir.filePath(QStringLiteral("never-written"));
    ferrotune::testing::LogCapture log;
    JsonFilePreferencesStore(QStringLiteral("app.ferrotune.player"), never)
        .removePersistentDomain(QStringLiteral("app.ferrotune.player.ui-test"));
    EXPECT_FALSE(ferrotune::testing::LogCapture::messages().join(QLatin1Char('\n')).contains(QStringLiteral("cannot")))
        << ferrotune::testing::LogCapture::messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(QFile::exists(never));
}

TEST(PreferencesStore, WriterKilledMidWriteLeavesAWholeFile)
{
    // SIGKILL cannot be caught, so the process gets no chance to finish or tidy up. Whatever
    // moment it strikes, the suite's file must be one complete version.
    QTemporaryDir dir;
    QProcess churn;
    churn.start(QStringLiteral(PREFERENCES_PROBE),
                {dir.path(), QStringLiteral("churn"), QStringLiteral("churn"), QStringLiteral("big")});
    ASSERT_TRUE(churn.waitForStarted());
    // Let it complete a few writes, then kill it without warning.
    ASSERT_TRUE(ferrotune::testing::waitUntil([&] {
        // Lets output come in for up to 50 ms a try. Each read takes what has arrived since the
        // last one.
        churn.waitForReadyRead(50);
        return churn.readAllStandardOutput().contains("wrote 3");
    }));
    ::kill(pid_t(churn.processId()), SIGKILL);
    // The process must be gone before the file is judged; until then it might still replace it.
    churn.waitForFinished();

    const QString reading = runProbe(dir.path(), {QStringLiteral("churn"), QStringLiteral("read"), QStringLiteral("big")});
    ASSERT_TRUE(reading.startsWith(QStringLiteral("QString ")));
    // Skips the type name and the space after it, "QString ", which are 8 characters.
    const QString value = reading.mid(8);
    EXPECT_EQ(value.size(), 200000);
    // Each value written is one character repeated, so a mixture of two versions would hold fewer
    // of its first character than its length.
    EXPECT_EQ(value.count(value.front()), value.size());
}

TEST(PreferencesStore, UnreadableFileIsSetAsideNotLost)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("broken.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{ not json");
    // Closing writes out what QFile still buffers, so the store finds all the bytes.
    file.close();
    JsonFilePreferencesStore store(QStringLiteral("broken"), dir.path());
    EXPECT_TRUE(store.keys().isEmpty());
    EXPECT_EQ(setAsideCopies(dir.path(), QStringLiteral("broken")), QByteArrayList{"{ not json"});
    // A suite whose file was set aside starts empty and takes changes as usual.
    EXPECT_TRUE(store.setBool(QStringLiteral("ok"), true));
}

namespace {

// Everything under the folder as it lies on disk: each entry's name, kind,
// inode, time of change and, for a file, its bytes.
QStringList onDisk(const QString& directory)
{
    // Two of these lists are equal only if nothing was touched. The inode gives away a file
    // replaced by another with the same bytes, and the time of change one that was renamed or
    // rewritten in place.
    QStringList entries;
    // System is needed for sockets to be listed at all, and Hidden for names that begin with a
    // dot, so that a leftover of either kind shows up.
    QDirIterator it(directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info {};
        // lstat describes a link itself and not its target. An entry that vanishes after it was
        // listed is recorded as gone, which makes the lists differ rather than hiding it.
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
            entries.append(path + QStringLiteral(" gone"));
            continue;
        }
        entries.append(QStringLiteral("%1 mode %2 inode %3 changed %4.%5 %6")
                           .arg(QDir(directory).relativeFilePath(path))
                           .arg(info.st_mode, 0, 8)
                           .arg(info.st_ino)
                           .arg(info.st_ctim.tv_sec)
                           .arg(info.st_ctim.tv_nsec)
                           .arg(S_ISREG(info.st_mode) ? QString::fromUtf8(readFile(path)) : QString()));
    }
    // The iterator promises no order, so without sorting two lists of the same folder might not
    // match.
    entries.sort();
    return entries;
}

// A Unix socket bound at the path and left there: it exists, but opening it
// fails for every user, root included. A socket's address holds at most 107
// bytes, less than a path under a deep temporary folder may take, so it is
// bound by its bare name from inside its folder, whatever the folder's path.
void bindSocketAt(const QString& path)
{
    const QFileInfo place(path);
    const QByteArray name = QFile::encodeName(place.fileName());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, so that at least one zero of the cleared address remains after the name to
    // end it.
    ASSERT_LT(std::size_t(name.size()), sizeof(address.sun_path)) << name.toStdString();
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    // The working folder belongs to the whole process, not to this function, so the old one is
    // remembered and put back.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(place.absolutePath())) << place.absolutePath().toStdString();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const int bound = fd < 0 ? -1 : ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    // Saved at once, because close and the change of folder below may overwrite errno before it is
    // reported.
    const int error = errno;
    if (fd >= 0) {
        ::close(fd);
    }
    // Comes before the assertions: one that fails returns from the function, and the rest of the
    // tests would run in the wrong folder. Closing the descriptor above does not delete the
    // socket's entry.
    const bool restored = QDir::setCurrent(previous);
    ASSERT_GE(fd, 0) << std::strerror(error);
    ASSERT_EQ(bound, 0) << std::strerror(error);
    ASSERT_TRUE(restored);
    struct stat info {};
    // Looks again by the full path, to be sure the bare name was bound in the intended folder.
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    ASSERT_TRUE(S_ISSOCK(info.st_mode)) << path.toStdString();
}

} // namespace

// Unlike a file that opens but does not parse (set aside above), a suite file
// that exists but cannot be opened may well hold everything of its suite: no
// change is written over it and it is not moved, however often one is asked.
TEST(PreferencesStore, ASuiteFileThatCannotBeOpenedIsNeitherWrittenOverNorSetAside)
{
    // Something that can stand at the suite file's path and not be opened as a file, with the step
    // that puts it there.
    struct Case {
        const char* name;
        std::function<void(const QString& path)> putInPlace;
    };
    const Case cases[] = {
        {"a folder", [](const QString& path) {
             // The file inside lets the comparison of the folder show that the contents were left
             // alone as well.
             ASSERT_TRUE(QDir().mkdir(path));
             writeFile(QDir(path).filePath(QStringLiteral("inside")), "kept");
         }},
        {"a socket", [](const QString& path) { bindSocketAt(path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        JsonFilePreferencesStore store(QStringLiteral("blocked"), dir.path());
        ASSERT_TRUE(store.setString(QStringLiteral("kept"), QStringLiteral("yes")));
        ASSERT_TRUE(store.flush());
        // The store has already read and written its suite when the file goes, so the obstacle
        // meets a store in use and not one just opening.
        ASSERT_TRUE(QFile::remove(store.filePath()));
        // An ASSERT that fails inside the step ends only the step; this wrapper makes it end the
        // test too.
        ASSERT_NO_FATAL_FAILURE(c.putInPlace(store.filePath()));
        // Taken once the obstacle is in place. Since it lists each entry by name, a set-aside copy
        // or a temporary file left by a refused write would show as well.
        const QStringList before = onDisk(dir.path());

        ferrotune::testing::LogCapture log;
        // In memory at once; every write, the one at the flush included, is
        // refused.
        EXPECT_TRUE(store.setString(QStringLiteral("kept"), QStringLiteral("changed")));
        EXPECT_FALSE(store.flush());
        EXPECT_TRUE(store.setValues({{QStringLiteral("added"), true}, {QStringLiteral("other"), qint64(1)}}));
        EXPECT_FALSE(store.flush());
        store.remove(QStringLiteral("kept"));
        EXPECT_FALSE(store.flush());
        // Unlike the changes before it, a commit reports the outcome of its own write, hence false
        // here where setValues answered true.
        EXPECT_FALSE(store.commitAndWait({{QStringLiteral("committed"), true}}));
        // Another process, starting over the file, may write nothing either.
        QProcess other;
        // Started directly, since runProbe expects exit code 0 and this run has to fail.
        other.start(QStringLiteral(PREFERENCES_PROBE), {dir.path(), QStringLiteral("blocked"),
                                                        QStringLiteral("write-int"), QStringLiteral("added"),
                                                        QStringLiteral("2")});
        ASSERT_TRUE(other.waitForFinished(20000));
        EXPECT_EQ(other.exitCode(), 1) << "the probe's write is refused";

        EXPECT_EQ(onDisk(dir.path()), before);
        // Memory keeps the changes, to be written once the file opens again;
        // the refused commit is withdrawn.
        EXPECT_FALSE(store.object(QStringLiteral("kept")).has_value());
        EXPECT_EQ(store.boolean(QStringLiteral("added")), true);
        EXPECT_FALSE(store.object(QStringLiteral("committed")).has_value());
        const QStringList messages = ferrotune::testing::LogCapture::messages();
        EXPECT_EQ(messages.filter(QStringLiteral("cannot read preferences file ") + store.filePath()).size(), 1)
            << "logged once however often it is tried: " << messages.join(QLatin1Char('\n')).toStdString();

        // Once the path holds no file, the changes kept are written.
        ASSERT_TRUE(QFileInfo(store.filePath()).isDir() ? QDir(store.filePath()).removeRecursively()
                                                        : QFile::remove(store.filePath()));
        // No new change is needed: the flush alone writes what was held back. "added" comes out as
        // this store's true, not the 2 the other process tried to write, and "kept" stays removed.
        EXPECT_TRUE(store.flush());
        EXPECT_EQ(runProbe(dir.path(), {QStringLiteral("blocked"), QStringLiteral("read"), QStringLiteral("added")}),
                  QStringLiteral("bool true"));
        EXPECT_EQ(runProbe(dir.path(), {QStringLiteral("blocked"), QStringLiteral("read"), QStringLiteral("kept")}),
                  QStringLiteral("absent"));
    }
}

TEST(PreferencesStore, EveryUnreadableFileGetsItsOwnSetAsideCopy)
{
    QTemporaryDir dir;
    QByteArrayList written;
    for (int round = 1; round <= 3; ++round) {
        written.append("{ not json " + QByteArray::number(round));
        writeFile(dir.filePath(QStringLiteral("broken.json")), written.back());
        // The store lives for one round only, so the next round opens the suite afresh and meets
        // the new broken file.
        JsonFilePreferencesStore store(QStringLiteral("broken"), dir.path());
        EXPECT_TRUE(store.keys().isEmpty());
        // The broken file was moved and not copied: nothing is left under the suite's own name.
        EXPECT_FALSE(QFile::exists(store.filePath()));
    }
    EXPECT_EQ(setAsideCopies(dir.path(), QStringLiteral("broken")), written);

    // Beyond the few kept, the oldest copies go.
    for (int round = 4; round <= 8; ++round) {
        written.append("{ not json " + QByteArray::number(round));
        writeFile(dir.filePath(QStringLiteral("broken.json")), written.back());
        JsonFilePreferencesStore store(QStringLiteral("broken"), dir.path());
    }
    // Eight broken files were written in all. mid(3) skips the first three, so the copies of
    // rounds 4 to 8, five of them, must be left.
    EXPECT_EQ(setAsideCopies(dir.path(), QStringLiteral("broken")), written.mid(3));
}

TEST(PreferencesStore, TwoProcessesWritingOneSuiteKeepEachOthersKeys)
{
    QTemporaryDir dir;
    const QString suite = QStringLiteral("app.ferrotune.player");
    std::vector<std::unique_ptr<QProcess>> writers;
    // Both processes are started before either is waited for, so that their writes can overlap.
    for (const char* prefix : {"first.", "second."}) {
        auto writer = std::make_unique<QProcess>();
        writer->start(QStringLiteral(PREFERENCES_PROBE),
                      {dir.path(), suite, QStringLiteral("write-many"), QString::fromLatin1(prefix), QStringLiteral("150")});
        writers.push_back(std::move(writer));
    }
    for (const auto& writer : writers) {
        ASSERT_TRUE(writer->waitForFinished(120000));
        EXPECT_EQ(writer->exitCode(), 0);
    }
    JsonFilePreferencesStore store(suite, dir.path());
    // Two writers with 150 keys each make 300. Had one written its own view of the suite over the
    // other's, keys would be missing here.
    EXPECT_EQ(store.keys().size(), 300);
    for (const char* prefix : {"first.", "second."}) {
        for (qint64 index = 0; index < 150; ++index) {
            EXPECT_EQ(store.integer(QString::fromLatin1(prefix) + QString::number(index)), index) << prefix << index;
        }
    }
}

TEST(PreferencesStore, WriteTakesInAnotherProcessesChangesSinceTheLastRead)
{
    QTemporaryDir dir;
    const QString suite = QStringLiteral("shared.suite");
    JsonFilePreferencesStore store(suite, dir.path());
    // Both keys are flushed and so no longer pending. That matters below: only pending changes are
    // laid over what the file holds.
    ASSERT_TRUE(store.setInteger(QStringLiteral("mine"), 1));
    ASSERT_TRUE(store.setInteger(QStringLiteral("gone"), 2));
    ASSERT_TRUE(store.flush());
    runProbe(dir.path(), {suite, QStringLiteral("write-int"), QStringLiteral("theirs"), QStringLiteral("3")});
    // Another process removes a key by writing the suite without it.
    writeFile(store.filePath(), QByteArray(R"({"version": 1, "values": {"mine": {"integer": 1},
                                                 "theirs": {"integer": 3}}})"));

    // The only change pending when the file is read again. The result is mine 1, theirs 3 and
    // later 4. "gone" was 2 in memory but does not return, because its value was already written
    // and the file has since lost it.
    ASSERT_TRUE(store.setInteger(QStringLiteral("later"), 4));
    ASSERT_TRUE(store.flush());
    EXPECT_EQ(store.integer(QStringLiteral("theirs")), 3);
    EXPECT_FALSE(store.object(QStringLiteral("gone")).has_value());
    EXPECT_EQ(runProbe(dir.path(), {suite, QStringLiteral("read"), QStringLiteral("theirs")}),
              QStringLiteral("qlonglong 3"));
    EXPECT_EQ(runProbe(dir.path(), {suite, QStringLiteral("read"), QStringLiteral("later")}),
              QStringLiteral("qlonglong 4"));
    EXPECT_EQ(runProbe(dir.path(), {suite, QStringLiteral("read"), QStringLiteral("gone")}), QStringLiteral("absent"));
}

TEST(PreferencesStore, EntriesOfUnknownTypeAreKeptByteForByte)
{
    QTemporaryDir dir;
    // Written by a newer version: a type this one does not know, and a known
    // type with a payload it cannot take, each in its own spelling.
    const QByteArray future = R"({"uuid" : "ABC",  "extra":[1.0e2, {"a":null}]})";
    // An integer with a fraction cannot be taken as an integer, and its last zero would be lost if
    // the number were rewritten.
    const QByteArray fraction = R"({"integer":1.50})";
    // Known containers holding one entry of an unknown type among known ones.
    const QByteArray list = R"({"array":[{"integer":1}, {"colour":"A"}]})";
    const QByteArray map = R"({"dictionary":{"a":{"integer":1},"b":{"colour":"B"}}})";
    writeFile(dir.filePath(QStringLiteral("suite.json")),
              "{\n \"version\": 1,\n \"values\": {\"future\": " + future + ", \"count\": {\"integer\": 3},\n" +
                  "  \"fraction\":" + fraction + ", \"list\": " + list + ", \"map\": " + map + "}}");
    {
        JsonFilePreferencesStore store(QStringLiteral("suite"), dir.path());
        EXPECT_FALSE(store.object(QStringLiteral("future")).has_value());
        EXPECT_FALSE(store.object(QStringLiteral("fraction")).has_value());
        EXPECT_FALSE(store.object(QStringLiteral("list")).has_value());
        EXPECT_FALSE(store.object(QStringLiteral("map")).has_value());
        EXPECT_EQ(store.integer(QStringLiteral("count")), 3);
        // The key is listed although its value reads as absent, so a caller cannot take a listed
        // key for a readable one.
        EXPECT_TRUE(store.keys().contains(QStringLiteral("future")));
        ASSERT_TRUE(store.setString(QStringLiteral("other"), QStringLiteral("x")));
        // With the key just added, this makes the flush write a new file, which the entries then
        // have to come through.
        store.remove(QStringLiteral("count"));
        ASSERT_TRUE(store.flush());
        const QByteArray written = readFile(store.filePath());
        EXPECT_TRUE(written.contains("\"future\": " + future)) << written.toStdString();
        // The input had no space after this key's colon, while the search expects one: the
        // surroundings are written anew and only the value is carried over unchanged.
        EXPECT_TRUE(written.contains("\"fraction\": " + fraction)) << written.toStdString();
        EXPECT_TRUE(written.contains("\"list\": " + list)) << written.toStdString();
        EXPECT_TRUE(written.contains("\"map\": " + map)) << written.toStdString();

        // Setting such a key replaces the entry.
        ASSERT_TRUE(store.setInteger(QStringLiteral("fraction"), 2));
    }
    JsonFilePreferencesStore reopened(QStringLiteral("suite"), dir.path());
    EXPECT_EQ(reopened.string(QStringLiteral("other")), QStringLiteral("x"));
    EXPECT_EQ(reopened.integer(QStringLiteral("fraction")), 2);
    EXPECT_FALSE(reopened.object(QStringLiteral("count")).has_value());
    EXPECT_TRUE(readFile(reopened.filePath()).contains("\"future\": " + future));
    reopened.remove(QStringLiteral("future"));
    ASSERT_TRUE(reopened.flush());
    // "uuid" occurs only inside the removed entry, so its absence shows that the kept bytes went
    // with the key.
    EXPECT_FALSE(readFile(reopened.filePath()).contains("uuid"));
}

TEST(PreferencesStore, FileNestedDeeperThanTheStoreKeepsIsSetAside)
{
    QTemporaryDir dir;
    // The deepest value the store takes round-trips through the file.
    QVariant deepest = QVariantList{};
    // Starts from one empty list and wraps it 32 times, which makes 33 lists within each other.
    // That is the same depth as nested(33) below; one more is refused.
    for (int level = 0; level < 32; ++level) {
        deepest = QVariantList{deepest};
    }
    {
        JsonFilePreferencesStore store(QStringLiteral("limit"), dir.path());
        EXPECT_FALSE(store.set(QStringLiteral("deeper"), QVariantList{deepest}));
        ASSERT_TRUE(store.set(QStringLiteral("deepest"), deepest));
    }
    JsonFilePreferencesStore reopened(QStringLiteral("limit"), dir.path());
    EXPECT_EQ(reopened.object(QStringLiteral("deepest")), deepest);

    // Builds a suite by hand, since the store would refuse to write one this deep. nested(2) gives
    // "deep" the value {"array": [{"array": []}]}, beside an ordinary "ok".
    const auto nested = [](int levels) {
        return QByteArray(R"({"version": 1, "values": {"ok": {"bool": true}, "deep": )") +
               QByteArray(R"({"array": [)").repeated(levels) + QByteArray("]}").repeated(levels) + "}}";
    };
    struct Case {
        const char* suite;
        int levels;
    };
    // One level past the deepest value the store writes, and a file whose
    // decoding once ran out of stack.
    for (const Case& c : {Case{"past-limit", 34}, Case{"huge", 20000}}) {
        SCOPED_TRACE(c.suite);
        const QByteArray text = nested(c.levels);
        writeFile(dir.filePath(QString::fromLatin1(c.suite) + QStringLiteral(".json")), text);
        JsonFilePreferencesStore store(QString::fromLatin1(c.suite), dir.path());
        // Even "ok", which lies at no depth, is not taken: the file is set aside as a whole, not
        // entry by entry.
        EXPECT_TRUE(store.keys().isEmpty());
        EXPECT_EQ(setAsideCopies(dir.path(), QString::fromLatin1(c.suite)), QByteArrayList{text});
        EXPECT_TRUE(store.setBool(QStringLiteral("ok"), true));
    }
    // At the limit the file reads.
    writeFile(dir.filePath(QStringLiteral("at-limit.json")), nested(33));
    JsonFilePreferencesStore atLimit(QStringLiteral("at-limit"), dir.path());
    EXPECT_EQ(atLimit.boolean(QStringLiteral("ok")), true);
    EXPECT_TRUE(atLimit.object(QStringLiteral("deep")).has_value());
}

namespace ferrotune {
namespace {

// A program started without standard input opens its first file as
// descriptor 0: a lock held there is released like any other.
TEST(DirectoryLock, ALockOnDescriptorZeroIsReleased)
{
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QByteArray path = QFile::encodeName(directory.path());
    // Keeps the real standard input under another number, so that it can be put back when the test
    // is done with descriptor 0.
    const int savedInput = ::dup(0);
    ASSERT_GE(savedInput, 0);
    ::close(0);
    // The results are gathered in variables and checked only at the end, after standard input is
    // back, so that a failure cannot leave the process without it.
    bool lockedOnZero = false;
    {
        const preferences::DirectoryLock lock(directory.path());
        // A new descriptor gets the lowest free number, which is 0 after the close above. F_GETFD
        // fails on a number that is not open, so this confirms that the lock really sits there.
        lockedOnZero = lock.locked() && ::fcntl(0, F_GETFD) != -1;
    }
    // Must be asked before the next open, which would itself be given the free number 0.
    const bool zeroClosed = ::fcntl(0, F_GETFD) == -1;
    const int probe = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // flock locks belong to the opening of the directory, so a second opening conflicts with the
    // first even within one process. LOCK_NB makes a lock still held show as a failure instead of
    // a wait without end.
    const bool released = probe >= 0 && ::flock(probe, LOCK_EX | LOCK_NB) == 0;
    if (probe >= 0) {
        ::close(probe);
    }
    ::dup2(savedInput, 0);
    ::close(savedInput);
    EXPECT_TRUE(lockedOnZero);
    EXPECT_TRUE(zeroClosed) << "the lock's descriptor stays open";
    EXPECT_TRUE(released) << "the directory stays locked";
}

} // namespace
} // namespace ferrotune
