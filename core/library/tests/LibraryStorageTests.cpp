#include <ferrotune/core/LibraryStorage.h>

#include <ferrotune/platform/PreferencesStore.h>

#include <gtest/gtest.h>

namespace ferrotune {
namespace {

TEST(LibraryStorageKeysTest, ProviderIdsAreEscapedIntoKeys)
{
    struct Case {
        const char* providerID;
        const char* escaped;
    };
    const Case cases[] = {
        {"a", "YQ=="},        // padding kept
        {"???", "Pz8_"},      // "/" replaced
        {"?\?>", "Pz8+"},     // "+" kept
        {"", ""},             // bare prefix
        {"remote", "cmVtb3Rl"},
        {"Remote", "UmVtb3Rl"}, // case matters
        {"歌", "5q2M"},       // UTF-8 bytes
        {"a/b", "YS9i"},
    };
    for (const Case& testCase : cases) {
        const QString id = QString::fromUtf8(testCase.providerID);
        const QString escaped = QString::fromLatin1(testCase.escaped);
        SCOPED_TRACE(testCase.providerID);
        EXPECT_EQ(LibraryStorage::escapedProviderID(id), escaped);
        EXPECT_EQ(LibraryStorage::queueKey(id), QStringLiteral("library.queue.v2.") + escaped);
        EXPECT_EQ(LibraryStorage::browseGroupKey(id), QStringLiteral("library.group.v2.") + escaped);
    }
    EXPECT_NE(LibraryStorage::queueKey(QStringLiteral("ab")), LibraryStorage::queueKey(QStringLiteral("AB")));
    EXPECT_STREQ(LibraryStorage::favoritesKey, "library.favorites.v3");
    EXPECT_STREQ(LibraryStorage::providerKey, "library.provider.v1");
}

TEST(LibraryStoragePrepareTest, FirstRunRemovesEarlierLayoutsOnce)
{
    InMemoryPreferencesStore defaults;
    const QStringList removed{
        QStringLiteral("library.queue.v1.YQ=="), QStringLiteral("library.queue.v1."),
        QStringLiteral("library.group.v1.YQ=="), QStringLiteral("library.favorites.v1"),
        QStringLiteral("library.migration.v1"),  QStringLiteral("favorites.v1"),
        QStringLiteral("queue"),                 QStringLiteral("index"),
        QStringLiteral("browseGenre"),
    };
    const QStringList kept{
        QStringLiteral("library.queue.v2.YQ=="), QStringLiteral("library.group.v2.YQ=="),
        QStringLiteral("library.favorites.v2"),  QStringLiteral("library.favorites.v3"),
        QStringLiteral("library.provider.v1"),   QStringLiteral("interfaceVocabulary"),
        QStringLiteral("library.queue.v10"),     QStringLiteral("xlibrary.queue.v1.a"),
        QStringLiteral("queue2"),
    };
    for (const QString& key : removed + kept) {
        ASSERT_TRUE(defaults.setString(key, QStringLiteral("value")));
    }

    LibraryStorage::prepare(defaults);

    for (const QString& key : removed) {
        EXPECT_FALSE(defaults.object(key).has_value()) << key.toStdString();
    }
    for (const QString& key : kept) {
        EXPECT_EQ(defaults.string(key), QStringLiteral("value")) << key.toStdString();
    }
    EXPECT_EQ(defaults.boolean(QStringLiteral("library.storage.v2")), true);

    // Once flagged, keys of the old names written later stay.
    defaults.setString(QStringLiteral("queue"), QStringLiteral("new"));
    defaults.setString(QStringLiteral("library.queue.v1.YQ=="), QStringLiteral("new"));
    LibraryStorage::prepare(defaults);
    LibraryStorage::prepare(defaults);
    EXPECT_EQ(defaults.string(QStringLiteral("queue")), QStringLiteral("new"));
    EXPECT_EQ(defaults.string(QStringLiteral("library.queue.v1.YQ==")), QStringLiteral("new"));
}

TEST(LibraryStoragePrepareTest, FlagOfAnotherTypeOrFalseStillRunsTheCleanUp)
{
    for (const QVariant& flag : {QVariant(false), QVariant(QStringLiteral("true")), QVariant(qint64(1))}) {
        InMemoryPreferencesStore defaults;
        defaults.set(QStringLiteral("library.storage.v2"), flag);
        defaults.setString(QStringLiteral("queue"), QStringLiteral("old"));
        LibraryStorage::prepare(defaults);
        EXPECT_FALSE(defaults.object(QStringLiteral("queue")).has_value());
        EXPECT_EQ(defaults.boolean(QStringLiteral("library.storage.v2")), true);
    }
}

} // namespace
} // namespace ferrotune
