/*
 * Checks the parts of the client cache that need no cache object: how a key's name follows from a
 * provider descriptor, which media references pass, and which manifest descriptors are refused.
 * Each test starts from the sample descriptor of alpha or from a made song, changes it and looks
 * at the digest, the returned bool or the thrown error. The cases sit in tables of an edit and its
 * label or expected result, and each edit gets a fresh copy of the descriptor, so one row cannot
 * affect the next.
 */
#include <service-client/cache/ClientMetadataCache.h>

#include <service-protocol/errors/SourceServiceError.h>
#include <testsupport/CatalogFixtures.h>
#include <testsupport/SourceTestService.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ferrotune::testing {
namespace {

ProviderDescriptor alpha()
{
    return SourceTestCatalogue::sampleProvider(QStringLiteral("alpha")).descriptor;
}

// The digest part of a provider key's name.
QString digestOf(const ProviderDescriptor& descriptor, const QString& name = QStringLiteral("directory"))
{
    // The first 64 characters are the digest; what follows is a colon and the caller's name, which
    // must stay out of the comparison.
    return ClientCacheKey::provider(descriptor, name).name.left(64);
}

TEST(ClientCacheKeyTest, ProviderKeysAreNamedByTheDescriptorsListedFields)
{
    const ProviderDescriptor base = alpha();
    const ClientCacheKey key = ClientCacheKey::provider(base, QStringLiteral("songs:c1"));
    EXPECT_EQ(key.scope, QStringLiteral("alpha"));
    EXPECT_EQ(key.descriptor, base);
    // 64 characters of digest, one colon and the 8 characters of "songs:c1" make 73.
    EXPECT_EQ(key.name.size(), 64 + 1 + 8);
    EXPECT_TRUE(key.name.endsWith(QStringLiteral(":songs:c1")));
    // The zero character keeps scope and name apart: without it, scope "a" with name "bc" and
    // scope "ab" with name "c" would give the same entry key.
    EXPECT_EQ(key.entryKey(), QStringLiteral("alpha") + QChar(0) + key.name);
    // The digest depends on the descriptor alone, so the songs and the directory of one provider
    // share it.
    EXPECT_EQ(digestOf(base, QStringLiteral("songs:c1")), digestOf(base));

    // However a set was filled, equal descriptors share their keys.
    ProviderDescriptor oneOrder = base;
    // If the digest followed the order of insertion, a provider would miss its own rows whenever
    // its hosts arrived in another order.
    oneOrder.mediaHosts = {QStringLiteral("b.test"), QStringLiteral("a.test"), QStringLiteral("c.test")};
    ProviderDescriptor otherOrder = base;
    otherOrder.mediaHosts = {QStringLiteral("c.test"), QStringLiteral("a.test"), QStringLiteral("b.test")};
    EXPECT_EQ(digestOf(oneOrder), digestOf(otherOrder));

    // Each edit must change the digest by itself, so that rows stored under an older descriptor
    // are no longer found. The last one swaps two column texts, which a digest over the mere
    // collection of texts would not notice.
    const std::vector<std::pair<const char*, std::function<void(ProviderDescriptor&)>>> changes{
        {"id", [](ProviderDescriptor& d) { d.id = QStringLiteral("other"); }},
        {"name", [](ProviderDescriptor& d) { d.name = QStringLiteral("other"); }},
        {"group column", [](ProviderDescriptor& d) { d.columns.group = QStringLiteral("x"); }},
        {"collection column", [](ProviderDescriptor& d) { d.columns.collection = QStringLiteral("x"); }},
        {"track column", [](ProviderDescriptor& d) { d.columns.track = QStringLiteral("x"); }},
        {"preferred group", [](ProviderDescriptor& d) { d.preferredGroupID = QStringLiteral("alpha-g2"); }},
        {"no preferred group", [](ProviderDescriptor& d) { d.preferredGroupID.reset(); }},
        {"namespaces", [](ProviderDescriptor& d) { d.identityNamespaces.insert(QStringLiteral("other")); }},
        {"media hosts", [](ProviderDescriptor& d) { d.mediaHosts.insert(QStringLiteral("m.test")); }},
        {"artwork hosts", [](ProviderDescriptor& d) { d.artworkHosts.clear(); }},
        {"a host moved between the sets",
         [](ProviderDescriptor& d) {
             // The host's text stays in the descriptor but changes sets, so the digest has to mark
             // which field a text belongs to.
             d.artworkHosts.insert(QStringLiteral("media.alpha.test"));
             d.mediaHosts.clear();
         }},
        {"a text moved between fields",
         [](ProviderDescriptor& d) { std::swap(d.columns.group, d.columns.collection); }},
    };
    for (const auto& [label, change] : changes) {
        ProviderDescriptor changed = base;
        change(changed);
        EXPECT_NE(digestOf(changed), digestOf(base)) << label;
    }
}

// The limit of 8192 counts UTF-8 bytes, not characters. The sign used here takes 3 bytes: 2730 of
// them and "ab" make 8190 + 2 = 8192, which passes with 2732 characters, while 2731 of them make
// 8193 and fail with one character fewer.
TEST(ClientMetadataValidationTest, TheMediaReferenceCheck)
{
    Song song = makeSong(QStringLiteral("alpha"), QStringLiteral("1"));
    // These 25 characters are ASCII, so the URL cases reach 8192 and 8193 bytes by adding 8167 and
    // 8168 letters.
    const QString url = QStringLiteral("https://media.alpha.test/");
    const std::vector<std::pair<MediaReference, bool>> cases{
        {MediaReference::providerItem(QStringLiteral("id")), true},
        {MediaReference::providerItem(QString()), false},
        {MediaReference::providerItem(QStringLiteral("歌").repeated(2730) + QStringLiteral("ab")), true}, // 8192 B
        {MediaReference::providerItem(QStringLiteral("歌").repeated(2731)), false},                       // 8193 B
        {MediaReference::directURL(url + QString(8192 - url.size(), QLatin1Char('a'))), true},
        {MediaReference::directURL(url + QString(8193 - url.size(), QLatin1Char('a'))), false},
    };
    for (const auto& [reference, expected] : cases) {
        song.reference = reference;
        EXPECT_EQ(ClientMetadataValidation::mediaReference(song), expected) << reference.text().size();
    }
}

TEST(ClientMetadataValidationTest, ManifestDescriptorsAreChecked)
{
    // The oversized texts are one byte over their limits, 128 for namespaces and the preferred
    // group and 253 for hosts. They are ASCII, so their character count is their byte count.
    const std::vector<std::pair<const char*, std::function<void(ProviderDescriptor&)>>> refused{
        {"empty namespace", [](ProviderDescriptor& d) { d.identityNamespaces.insert(QString()); }},
        {"129-byte namespace", [](ProviderDescriptor& d) { d.identityNamespaces.insert(QString(129, 'n')); }},
        {"empty media host", [](ProviderDescriptor& d) { d.mediaHosts.insert(QString()); }},
        {"254-byte artwork host", [](ProviderDescriptor& d) { d.artworkHosts.insert(QString(254, 'h')); }},
        {"129-byte preferred group", [](ProviderDescriptor& d) { d.preferredGroupID = QString(129, 'g'); }},
        {"no name (the protocol's own rule)", [](ProviderDescriptor& d) { d.name.clear(); }},
    };
    for (const auto& [label, change] : refused) {
        ProviderDescriptor descriptor = alpha();
        change(descriptor);
        try {
            ClientMetadataValidation::manifest(SourceManifest{{descriptor}, std::nullopt});
            // Reached only when nothing was thrown; the failure is recorded without ending the
            // test, so the remaining rows still run.
            ADD_FAILURE() << label;
        } catch (const SourceServiceError& error) {
            // Whichever rule is broken, the caller sees the same error.
            EXPECT_EQ(error, SourceServiceError::invalidResponse()) << label;
        }
    }

    // Both ends of each limit pass: namespaces of 1 and 128 bytes, hosts of
    // 253 bytes, a preferred group of 128.
    ProviderDescriptor atTheLimits = alpha();
    atTheLimits.identityNamespaces.insert(QString(128, 'n'));
    atTheLimits.identityNamespaces.insert(QStringLiteral("m"));
    atTheLimits.mediaHosts.insert(QString(253, 'h'));
    atTheLimits.artworkHosts.insert(QString(253, 'a'));
    atTheLimits.preferredGroupID = QString(128, 'g');
    // All the limits are tried in one descriptor, since a refusal of any of them would throw.
    EXPECT_NO_THROW(ClientMetadataValidation::manifest(SourceManifest{{atTheLimits}, std::nullopt}));
}

} // namespace
} // namespace ferrotune::testing
