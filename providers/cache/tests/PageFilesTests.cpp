/*
 * Checks the naming, storing and reading of page files, in temporary folders where files are
 * needed. Dates are offsets from one fixed time, so the age limit is tested to the second.
 * Unusable files are written by hand under the name that the root page gets, so that reading finds
 * them.
 */
#include <providers/cache/PageFiles.h>
#include <runtime/json/Json.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace ferrotune;

namespace {

const QDateTime storedAt(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(PageFiles, NamesAreDistinctForEveryPath)
{
    // The paths /music/Folk/2 and /music/Folk_2 would share a name if _ were kept as it is;
    // /music/a%5F would share one with /music/a_ if % were.
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/", "_.json"},
        {"/music/Folk", "_music_Folk.json"},
        {"/music/Folk/2", "_music_Folk_2.json"},
        {"/music/Folk_2", "_music_Folk%5F2.json"},
        {"/music/a%5F", "_music_a%255F.json"},
        {"/vol/12", "_vol_12.json"},
    };
    QSet<QString> names;
    for (const auto& entry : cases) {
        const QString name = PageFiles::fileName(QString::fromUtf8(entry.path));
        EXPECT_EQ(name, QString::fromUtf8(entry.name));
        names.insert(name);
    }
    EXPECT_EQ(names.size(), qsizetype(std::size(cases)));
}

TEST(PageFiles, ACollidingPairKeepsTwoPages)
{
    QTemporaryDir dir;
    // Without the escape for _ the second store would overwrite the first file.
    ASSERT_TRUE(PageFiles::store(dir.path(), u"/music/Folk_2", QStringLiteral("underscore"), storedAt));
    ASSERT_TRUE(PageFiles::store(dir.path(), u"/music/Folk/2", QStringLiteral("page two"), storedAt));
    EXPECT_EQ(PageFiles::freshText(dir.path(), u"/music/Folk_2", storedAt), QStringLiteral("underscore"));
    EXPECT_EQ(PageFiles::freshText(dir.path(), u"/music/Folk/2", storedAt), QStringLiteral("page two"));
}

TEST(PageFiles, AFileAnswersForLessThanADayAndNeverFromTheFuture)
{
    QTemporaryDir dir;
    // The character outside ASCII shows that the text comes through UTF-8 and JSON unchanged.
    ASSERT_TRUE(PageFiles::store(dir.path(), u"/", QStringLiteral("<html>歌</html>"), storedAt));
    const struct {
        qint64 seconds;
        bool answers;
    } cases[] = {{0, true}, {86'399, true}, {86'400, false}, {-1, false}};
    for (const auto& entry : cases) {
        EXPECT_EQ(PageFiles::freshText(dir.path(), u"/", storedAt.addSecs(entry.seconds)).has_value(), entry.answers)
            << entry.seconds;
    }
    EXPECT_EQ(PageFiles::freshText(dir.path(), u"/", storedAt), QStringLiteral("<html>歌</html>"));
}

TEST(PageFiles, UnusableFilesAreIgnored)
{
    QTemporaryDir dir;
    // Builds a file dated at the lookup time, so age is not the reason for a refusal. The date is
    // stored as seconds from the reference date, hence the subtraction from the Unix time.
    const auto entry = [](const std::string& html) {
        Json json = Json::object();
        json["date"] = double(storedAt.toSecsSinceEpoch() - referenceDateSecondsSince1970);
        json["html"] = html;
        return serializeJson(json);
    };
    // Not JSON, a date of the wrong type, no date, a text one byte over 4,194,304 in a file still
    // under 8 MiB, and a file whose text alone exceeds 8,388,608 bytes.
    const QByteArray cases[] = {
        QByteArray("not json"),
        QByteArray("{\"date\":\"yesterday\",\"html\":\"x\"}"),
        QByteArray("{\"html\":\"x\"}"),
        entry(std::string(4'194'305, 'x')),
        entry(std::string(8'388'700, 'x')),
    };
    for (const QByteArray& bytes : cases) {
        writeFile(QDir(dir.path()).filePath(QStringLiteral("_.json")), bytes);
        EXPECT_FALSE(PageFiles::freshText(dir.path(), u"/", storedAt)) << bytes.left(40).toStdString();
    }
    // A text of exactly the limit still answers, so it is the one extra byte above that causes the
    // refusal.
    writeFile(QDir(dir.path()).filePath(QStringLiteral("_.json")), entry(std::string(4'194'304, 'x')));
    EXPECT_TRUE(PageFiles::freshText(dir.path(), u"/", storedAt));
    EXPECT_FALSE(PageFiles::freshText(dir.path() + QStringLiteral("/missing"), u"/", storedAt));
}

TEST(PageFiles, StoringThe65thFileRemovesTheOldest)
{
    QTemporaryDir dir;
    for (int index = 0; index < 64; ++index) {
        const QString path = QStringLiteral("/vol/%1").arg(index);
        ASSERT_TRUE(PageFiles::store(dir.path(), path, QStringLiteral("x"), storedAt));
        QFile file(QDir(dir.path()).filePath(PageFiles::fileName(path)));
        // ReadWrite keeps the contents, where WriteOnly alone would truncate them, and
        // setFileTime() needs an open file.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // The times are a second apart and make _vol_0.json the oldest of these files, whatever
        // the speed of the loop.
        file.setFileTime(storedAt.addSecs(index), QFileDevice::FileModificationTime);
    }
    ASSERT_TRUE(PageFiles::store(dir.path(), u"/vol/new", QStringLiteral("x"), storedAt.addSecs(100)));
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.json")}, QDir::Files).size(), 64);
    EXPECT_FALSE(QFile::exists(QDir(dir.path()).filePath(QStringLiteral("_vol_0.json"))));
    EXPECT_TRUE(QFile::exists(QDir(dir.path()).filePath(QStringLiteral("_vol_1.json"))));
}
