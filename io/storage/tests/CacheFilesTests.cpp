/*
 * Exercises CacheFiles::read, isFresh and prune against real files in temporary directories, so
 * links, pipes and modification times come from the file system itself. Most tests are tables:
 * each row gives an input and the expected outcome, and a loop runs them through the same check.
 * Read failures pass through failureOf, which turns exceptions into short strings that a table can
 * hold. The prune tests share a fixture that creates files with chosen times and lists what is
 * left afterwards.
 */
#include <io/storage/CacheFiles.h>

#include <core/urls/RemoteURLPolicy.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

using namespace ferrotune;

namespace {

// The ASSERT macros return from the enclosing function, so they need a void one; on failure only
// this helper ends and the calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    // Truncate matters because tests rewrite one path with shorter content, such as 65,536 bytes
    // after 200,001; the old tail would otherwise remain.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray patterned(qsizetype size)
{
    // The pattern repeats every 253 bytes, which shares no factor with a power of two. Byte 65,536
    // therefore holds 9 while byte 0 holds 0, and a block repeated or misplaced at such an offset
    // fails the comparison.
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i % 253);
    }
    return bytes;
}

// The kind of the error a read fails with: "tooLarge", an errno name, or
// "none" when it succeeds.
std::string failureOf(const QString& path, qint64 limit)
{
    try {
        CacheFiles::read(path, limit);
        return "none";
    } catch (const RemoteRequestError& error) {
        EXPECT_EQ(error.description(), QStringLiteral("来源内容暂时无法加载，请刷新后重试"));
        return error.what();
    } catch (const std::system_error& error) {
        // The errno constants below are comparable with the code's value only in the generic
        // category.
        EXPECT_EQ(error.code().category(), std::generic_category());
        switch (error.code().value()) {
        case ENOENT:
            return "ENOENT";
        case ELOOP:
            return "ELOOP";
        case EINVAL:
            return "EINVAL";
        // An unlisted code keeps its number in the result, so the failed comparison shows which
        // error arrived.
        default:
            return "errno " + std::to_string(error.code().value());
        }
    }
}

TEST(CacheFilesRead, ReadsRegularFilesUpToTheLimit)
{
    QTemporaryDir temporary;
    struct Case {
        qsizetype size;
        qint64 limit;
        bool readable;
    };
    // The limit is inclusive: 10 bytes pass under a limit of 10 and 11 do not. A limit of zero or
    // less refuses everything, even the empty file that a limit of 1 accepts.
    const Case cases[] = {
        {0, 1, true},
        {1, 1, true},
        {10, 10, true},
        {11, 10, false},
        {200'000, 200'000, true},
        {200'001, 200'000, false},
        {65'536, 65'536, true},
        {65'537, 1'000'000, true},
        {5, 0, false},
        {0, 0, false},
        {5, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size << " bytes, limit " << c.limit);
        const QString path = temporary.filePath("file.json");
        const QByteArray content = patterned(c.size);
        writeFile(path, content);
        if (c.readable) {
            EXPECT_EQ(CacheFiles::read(path, c.limit), content);
        } else {
            EXPECT_EQ(failureOf(path, c.limit), "tooLarge");
        }
    }
}

TEST(CacheFilesRead, RefusesLinksAndItemsThatAreNotRegularFiles)
{
    QTemporaryDir temporary;
    const QString target = temporary.filePath("target.json");
    writeFile(target, "{}");
    ASSERT_TRUE(QFile::link(target, temporary.filePath("link.json")));
    ASSERT_TRUE(QDir().mkpath(temporary.filePath("folder")));
    // Without a writer, a blocking open of a pipe would never return.
    ASSERT_EQ(::mkfifo(QFile::encodeName(temporary.filePath("pipe")).constData(), 0600), 0);
    // The folder holding the file may not be a link either.
    ASSERT_TRUE(QFile::link(temporary.path(), temporary.filePath("linked-folder")));

    struct Case {
        const char* name;
        std::string failure;
    };
    // A folder, a pipe and a device are expected to fail with the same error as an oversized file.
    // The linked folder points back at the temporary directory, so target.json does exist through
    // it and ELOOP can come only from the link. Passing through ".." in a real folder is allowed.
    const Case cases[] = {
        {"link.json", "ELOOP"}, {"missing.json", "ENOENT"}, {"folder", "tooLarge"},
        {"pipe", "tooLarge"},   {"/dev/null", "tooLarge"},  {"linked-folder/target.json", "ELOOP"},
        {"linked-folder//target.json", "ELOOP"}, {"folder/../target.json", "none"},
    };
    for (const Case& c : cases) {
        const QString path = QString(c.name).startsWith('/') ? QString(c.name) : temporary.filePath(c.name);
        EXPECT_EQ(failureOf(path, 1000), c.failure) << c.name;
    }
}

TEST(CacheFilesRead, RefusesNamesThatAreNotPlainFileNames)
{
    QTemporaryDir temporary;
    writeFile(temporary.filePath("a.json"), "{}");
    ASSERT_TRUE(QDir().mkpath(temporary.filePath("folder")));
    // Cut at the U+0000, as a C string would be, this path names the existing a.json, so a
    // truncated name would read successfully instead of failing.
    const QString nul = QStringLiteral("a.json") + QChar(u'\0') + QStringLiteral("tail.json");
    struct Case {
        QString path;
        std::string failure;
    };
    // A path must end in a plain name: a trailing slash, "." and ".." are refused there, although
    // ".." is accepted earlier in a path. The last row shows that the directory itself is
    // readable.
    const Case cases[] = {
        {temporary.filePath(nul), "EINVAL"},
        {temporary.filePath(QStringLiteral("folder")) + QChar(u'\0') + QStringLiteral("/a.json"), "EINVAL"},
        {temporary.filePath("folder/"), "EINVAL"},
        {temporary.filePath("."), "EINVAL"},
        {temporary.filePath("folder/.."), "EINVAL"},
        {"", "EINVAL"},
        {temporary.filePath("a.json"), "none"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureOf(c.path, 1000), c.failure) << c.path.toStdString();
    }
}

TEST(CacheFilesFreshness, FreshForJustUnderADay)
{
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    struct Case {
        qint64 ageMilliseconds;
        bool fresh;
    };
    // A day is 86,400,000 ms, so 86,399,999 is the last fresh age. Negative ages stand for a time
    // later than now, which does not count as fresh.
    const Case cases[] = {
        {0, true},           {1, true},           {86'399'000, true}, {86'399'999, true},
        {86'400'000, false}, {90'000'000, false}, {-1, false},        {-1000, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CacheFiles::isFresh(now.addMSecs(-c.ageMilliseconds), now), c.fresh) << c.ageMilliseconds;
    }
    EXPECT_FALSE(CacheFiles::isFresh(QDateTime(), now));
    EXPECT_FALSE(CacheFiles::isFresh(now, QDateTime()));
}

// GoogleTest builds a new fixture for each test, so every test starts with its own empty
// directory.
class CacheFilesPrune : public ::testing::Test {
protected:
    // A ".json" (or other) file with the given modification time in seconds.
    void file(const QString& name, qint64 modified)
    {
        const QString path = temporary.filePath(name);
        writeFile(path, "{}");
        // The time is set after the content has been written and closed, since a later write would
        // move it; setFileTime needs an open file.
        QFile handle(path);
        ASSERT_TRUE(handle.open(QIODevice::ReadWrite));
        ASSERT_TRUE(handle.setFileTime(QDateTime::fromSecsSinceEpoch(1'700'000'000 + modified, Qt::UTC),
                                       QFileDevice::FileModificationTime));
    }

    QStringList remaining() const
    {
        // Hidden and System make the listing include dot files and broken links too, so an
        // unexpected leftover shows up.
        return QDir(temporary.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir temporary;
};

TEST_F(CacheFilesPrune, RemovesOldestJSONFilesBeyondCapacity)
{
    struct Case {
        qint64 capacity;
        QSet<QString> spared;
        QStringList removed;
    };
    // With capacity 1 and a.json spared, b.json and c.json compete for one place and the older
    // b.json goes. A spared name with no file changes nothing, and a negative capacity acts like
    // 0.
    const Case cases[] = {
        {2, {}, {"a.json"}},
        // Spared files are not counted against the capacity either.
        {2, {"a.json"}, {}},
        {1, {"a.json"}, {"b.json"}},
        {1, {"a.json", "missing.json"}, {"b.json"}},
        {3, {}, {}},
        {5, {}, {}},
        {1, {}, {"a.json", "b.json"}},
        {0, {"b.json"}, {"a.json", "c.json"}},
        {-4, {}, {"a.json", "b.json", "c.json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        // The previous case has deleted files, so the directory is rebuilt under the same path.
        QDir(temporary.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(temporary.path()));
        file("a.json", 10);
        file("b.json", 20);
        file("c.json", 30);
        // These two are older than every candidate and would go first if they counted; the suffix
        // match is case-sensitive. The folder and link below have the right suffix but are not
        // regular files, so they stay and take up no capacity.
        file("notes.txt", 0);
        file("upper.JSON", 0);
        ASSERT_TRUE(QDir().mkpath(temporary.filePath("folder.json")));
        ASSERT_TRUE(QFile::link(temporary.filePath("notes.txt"), temporary.filePath("link.json")));

        CacheFiles::prune(temporary.path(), c.capacity, c.spared);
        QStringList expected = {"a.json", "b.json", "c.json", "folder.json", "link.json", "notes.txt", "upper.JSON"};
        for (const QString& name : c.removed) {
            expected.removeOne(name);
        }
        EXPECT_EQ(remaining(), expected);
    }
}

TEST_F(CacheFilesPrune, EqualTimesRemoveTheFirstPathFirst)
{
    file("b.json", 10);
    file("a.json", 10);
    file("c.json", 10);
    CacheFiles::prune(temporary.path(), 2, {});
    EXPECT_EQ(remaining(), (QStringList{"b.json", "c.json"}));
    // Sub-second times still order the files.
    QFile handle(temporary.filePath("c.json"));
    ASSERT_TRUE(handle.open(QIODevice::ReadWrite));
    // c.json becomes one millisecond older than b.json, so age decides before the path order that
    // would have removed b.json.
    ASSERT_TRUE(handle.setFileTime(QDateTime::fromMSecsSinceEpoch(1'700'000'010'000 - 1, Qt::UTC),
                                   QFileDevice::FileModificationTime));
    CacheFiles::prune(temporary.path(), 1, {});
    EXPECT_EQ(remaining(), QStringList{"b.json"});
}

TEST_F(CacheFilesPrune, FolderSwappedForALinkIsLeftAlone)
{
    // The cache folder is replaced by a link to another folder between calls:
    // neither pruning nor reading may reach into the link's target.
    const QString cache = temporary.filePath("cache");
    const QString elsewhere = temporary.filePath("elsewhere");
    ASSERT_TRUE(QDir().mkpath(cache));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    writeFile(cache + "/old.json", "{}");
    writeFile(cache + "/new.json", "{}");
    // Two files under a capacity of 5 stay, which shows the folder working normally before the
    // swap.
    CacheFiles::prune(cache, 5, {});
    EXPECT_EQ(CacheFiles::read(cache + "/old.json", 100), QByteArray("{}"));

    for (const char* name : {"a.json", "b.json", "c.json"}) {
        writeFile(elsewhere + '/' + name, "{\"keep\":true}");
    }
    ASSERT_TRUE(QDir(cache).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere, cache));
    CacheFiles::prune(cache, 0, {});
    // A trailing slash makes the system resolve the link to its target, so this spelling needs its
    // own check; capacity 0 would empty the target if it were reached.
    CacheFiles::prune(cache + '/', 0, {});
    EXPECT_EQ(failureOf(cache + "/a.json", 100), "ELOOP");
    EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files, QDir::Name), (QStringList{"a.json", "b.json", "c.json"}));
}

TEST_F(CacheFilesPrune, MissingDirectoryIsIgnored)
{
    // Pruning an absent directory must neither throw nor create it, hence the empty listing at the
    // end.
    CacheFiles::prune(temporary.filePath("missing"), 0, {});
    CacheFiles::prune(temporary.filePath("missing"), -1, {"a.json"});
    EXPECT_TRUE(remaining().isEmpty());
}

} // namespace
