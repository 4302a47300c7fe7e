/*
 * Exercises the source connection store over in-memory preferences and an in-memory keyring,
 * covering the registry of entries with its active id, the tokens held beside it, and the checks
 * on names and import input. Fixture tests usually seed the registry or the keyring, run an
 * operation, then read both back, because a connection is split between them: the entry in the
 * preferences, the token in the keyring under the endpoint. Failures are compared as the kind of
 * the thrown error, with no value standing for success. Several tests also compare the stored list
 * before and after a refused operation, so a partial change shows up even when the error kind is
 * right.
 */
#include "SourceConnectionStoreFixture.h"

#include <testsupport/TestSupport.h>

#include <QRegularExpression>

namespace ferrotune {
namespace {

using namespace sourcestoretest;

const QString legacyKey = QString::fromLatin1(SourceConnectionStore::legacyEndpointKey);

TEST_F(SourceConnectionStoreTest, EmptyPreferencesReadAsNoConnectionsAndWriteNothing)
{
    EXPECT_EQ(SourceConnectionStore::registry(defaults), SourceConnectionRegistry{});
    // Reading the registry can write, as the migration of the old endpoint does, so this looks for
    // a list stored as a side effect of the read above.
    EXPECT_TRUE(defaults.keys().isEmpty());
}

// The migration runs inside the read itself: the first call builds the entry, stores the list and
// drops the old key. Comparing a second read with the first proves that the list was stored, since
// an entry built afresh would get another id.
TEST_F(SourceConnectionStoreTest, AValidLegacyEndpointBecomesOneActiveEntryOnce)
{
    defaults.setString(legacyKey, QStringLiteral("https://legacy.example:8443"));
    const auto migrated = SourceConnectionStore::registry(defaults);
    ASSERT_EQ(migrated.entries.size(), 1u);
    const Entry& entry = migrated.entries.front();
    // The id must be an uppercase UUID without braces; the anchors refuse anything before or after
    // it.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(entry.id)
                    .hasMatch())
        << entry.id.toStdString();
    EXPECT_EQ(entry.endpoint, QStringLiteral("https://legacy.example:8443"));
    EXPECT_EQ(entry.name, std::nullopt);
    EXPECT_EQ(migrated.activeID, entry.id);
    EXPECT_FALSE(defaults.object(legacyKey));
    EXPECT_EQ(SourceConnectionStore::registry(defaults), migrated) << "the next read keeps the id";

    // An old endpoint written again beside the list (an older version run
    // meanwhile) is dropped, and the list stays as it was.
    defaults.setString(legacyKey, QStringLiteral("https://older.example"));
    // The whole registry is compared, so the older endpoint may neither replace the entry, nor be
    // added beside it, nor become active.
    EXPECT_EQ(SourceConnectionStore::registry(defaults), migrated);
    EXPECT_FALSE(defaults.object(legacyKey));
}

// The trailing slash is what makes this endpoint non-canonical. The read refuses it instead of
// tidying it up, and it must leave both keys alone: the old value stays where it was and no list
// is started.
TEST_F(SourceConnectionStoreTest, ANonCanonicalLegacyEndpointFailsAndIsKept)
{
    defaults.setString(legacyKey, QStringLiteral("https://legacy.example/"));
    const auto failure = failureOf([&] { SourceConnectionStore::registry(defaults); });
    // An assertion that stops the test, because the next line dereferences the optional.
    ASSERT_EQ(failure, Kind::registry);
    EXPECT_EQ(SourceConnectionStoreError(*failure).description(), QStringLiteral("音源列表暂时无法读取"));
    EXPECT_EQ(defaults.string(legacyKey), QStringLiteral("https://legacy.example/"));
    EXPECT_FALSE(defaults.object(registryKey));
}

// A stored list that breaks one rule must stop reading, importing, activating and removing alike,
// and its stored value must survive them. Treating such a list as empty would let the next write
// replace what the user had.
TEST_F(SourceConnectionStoreTest, AnInvalidStoredRegistryFailsEveryOperationAndIsNeverRewritten)
{
    // Two valid entries from which the cases are built, so that a failing case points at the one
    // rule it breaks.
    const Entry a{QStringLiteral("A"), QStringLiteral("https://a.example"), std::nullopt};
    const Entry b{QStringLiteral("B"), QStringLiteral("https://b.example"), QStringLiteral("乙")};
    const struct {
        const char* name;
        // Held as a variant because the first case stores text where bytes are expected, which an
        // array of bytes could not express.
        QVariant stored;
    } cases[] = {
        {"text instead of data", QVariant(QStringLiteral("{\"entries\":[]}"))},
        {"bytes that are no JSON", QVariant(QByteArray("{entries"))},
        {"entries missing", QVariant(QByteArray("{\"activeID\":\"A\"}"))},
        {"entries that are no list", QVariant(QByteArray("{\"entries\":{\"id\":\"A\"}}"))},
        {"an entry without endpoint", QVariant(QByteArray("{\"entries\":[{\"id\":\"A\"}]}"))},
        {"active id names no entry", QVariant(SourceConnectionStore::encode({{a, b}, QStringLiteral("C")}))},
        {"two entries share an id",
         QVariant(SourceConnectionStore::encode({{a, Entry{a.id, b.endpoint, std::nullopt}}, std::nullopt}))},
        {"two entries share an endpoint",
         QVariant(SourceConnectionStore::encode({{a, Entry{b.id, a.endpoint, std::nullopt}}, std::nullopt}))},
        {"an empty id", QVariant(SourceConnectionStore::encode({{Entry{{}, a.endpoint, {}}}, std::nullopt}))},
        {"a name ending in a blank",
         QVariant(SourceConnectionStore::encode({{Entry{a.id, a.endpoint, QStringLiteral("甲 ")}}, std::nullopt}))},
        {"a name of two lines",
         QVariant(SourceConnectionStore::encode({{Entry{a.id, a.endpoint, QStringLiteral("甲\n乙")}}, std::nullopt}))},
        {"plain HTTP on a host that is no loopback host",
         QVariant(SourceConnectionStore::encode(
             {{Entry{a.id, QStringLiteral("http://a.example"), std::nullopt}}, std::nullopt}))},
        {"an endpoint with a trailing slash",
         QVariant(SourceConnectionStore::encode(
             {{Entry{a.id, QStringLiteral("https://a.example/"), std::nullopt}}, std::nullopt}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The preferences are new for each case, but the keyring belongs to the fixture and is
        // shared by all of them, which is why its item count is taken again on each pass.
        InMemoryPreferencesStore store;
        store.set(registryKey, c.stored);
        // A valid old endpoint lies beside the invalid list as bait. If the store took the invalid
        // list for a missing one, it would migrate this endpoint, succeed, and overwrite the list.
        store.setString(legacyKey, QStringLiteral("https://legacy.example"));
        const auto credentialsBefore = keyring.itemCount();
        EXPECT_EQ(failureOf([&] { SourceConnectionStore::registry(store); }), Kind::registry);
        EXPECT_EQ(failureOf([&] {
                      testing::runTask(
                          SourceConnectionStore::save(config("https://c.example"), store, credentials.write));
                  }),
                  Kind::registry);
        // Id A does exist in a case such as the active id that names no entry, so there the
        // failure has to come from checking the list and not from looking up the id.
        EXPECT_EQ(failureOf([&] { SourceConnectionStore::activate(a.id, store); }), Kind::registry);
        EXPECT_EQ(failureOf([&] { SourceConnectionStore::remove(a.id, store, credentials); }), Kind::registry);
        EXPECT_EQ(store.object(registryKey), c.stored);
        EXPECT_EQ(keyring.itemCount(), credentialsBefore) << "no token was written for an invalid registry";
    }
}

TEST_F(SourceConnectionStoreTest, TheStoredFormLeavesAbsentFieldsOut)
{
    // The comparison is byte for byte, so it fixes the order of the fields as well: id, endpoint,
    // name, and the entries ahead of activeID. A QJsonObject sorts its keys and would put activeID
    // first. The entry without a name has no name field at all, not a null one.
    EXPECT_EQ(SourceConnectionStore::encode({{Entry{"X", "https://a.example", QStringLiteral("甲")},
                                              Entry{"Y", "http://127.0.0.1:8080", std::nullopt}},
                                             QStringLiteral("Y")}),
              QByteArray(R"({"entries":[{"id":"X","endpoint":"https://a.example","name":"甲"},)"
                         R"({"id":"Y","endpoint":"http://127.0.0.1:8080"}],"activeID":"Y"})"));
    // An empty list still writes its entries field, since stored data without that field counts as
    // an invalid registry.
    EXPECT_EQ(SourceConnectionStore::encode({}), QByteArray(R"({"entries":[]})"));
}

TEST_F(SourceConnectionStoreTest, ImportingAKnownEndpointReusesItsEntryAndOverwritesItsToken)
{
    // B starts as the active entry so that the switch to A on import can be seen.
    storeRegistry({{Entry{"A", "https://a.example", QStringLiteral("甲")}, Entry{"B", "https://b.example", {}}},
                   QStringLiteral("B")});
    testing::runTask(SourceConnectionStore::save(config("https://A.example/", tokenB), defaults, credentials.write));
    const auto registry = SourceConnectionStore::registry(defaults);
    ASSERT_EQ(registry.entries.size(), 2u);
    EXPECT_EQ(registry.entries[0], (Entry{"A", "https://a.example", QStringLiteral("甲")}));
    EXPECT_EQ(registry.activeID, QStringLiteral("A"));
    EXPECT_EQ(SourceConnectionStore::credential(keyring, "https://a.example"), tokenB);

    // An unknown endpoint takes the other path: a new entry goes to the end of the list, at index
    // 2, and becomes active.
    testing::runTask(SourceConnectionStore::save(config("https://c.example:8443"), defaults, credentials.write));
    const auto added = SourceConnectionStore::registry(defaults);
    ASSERT_EQ(added.entries.size(), 3u);
    EXPECT_EQ(added.entries[2].endpoint, QStringLiteral("https://c.example:8443"));
    EXPECT_EQ(added.activeID, added.entries[2].id);
    // Both tokens are looked for because the first import used tokenB and the second took the
    // default of the configuration maker, tokenA.
    EXPECT_FALSE(storedBytes()->contains(tokenA.toUtf8())) << "the token stays out of the preferences";
    EXPECT_FALSE(storedBytes()->contains(tokenB.toUtf8()));
}

// A keyring that refuses must stop an import, a managed add and a removal before the registry
// changes. Otherwise the list could name a connection whose token was not saved, or lose one whose
// token is still there.
TEST_F(SourceConnectionStoreTest, AFailingTokenWriteLeavesTheStoredRegistryAsItWas)
{
    storeRegistry({{Entry{"A", "https://a.example", {}}}, QStringLiteral("A")});
    const auto before = storedBytes();
    for (const auto kind : {CredentialStoreError::Kind::locked, CredentialStoreError::Kind::failed}) {
        keyring.setFailure(kind);
        // A locked keyring is reported apart from a broken one, because the user is asked to
        // reconnect in the first case and to check the keyring permissions in the second.
        const auto expected =
            kind == CredentialStoreError::Kind::locked ? Kind::authorizationRequired : Kind::credential;
        EXPECT_EQ(failureOf([&] {
                      testing::runTask(
                          SourceConnectionStore::save(config("https://b.example"), defaults, credentials.write));
                  }),
                  expected);
        EXPECT_EQ(failureOf([&] {
                      SourceConnectionStore::saveManaged(config("https://b.example"), std::nullopt, "乙", defaults,
                                                         credentials);
                  }),
                  expected);
        EXPECT_EQ(failureOf([&] { SourceConnectionStore::remove("A", defaults, credentials); }), expected);
        // One comparison after the three operations covers them all, as the list has to be
        // unchanged after each.
        EXPECT_EQ(storedBytes(), before);
    }
}

// Follows two connections through adding, refused changes and edits. Adding makes the new entry
// active, while editing leaves the active id alone, so B stays active although A is edited twice.
TEST_F(SourceConnectionStoreTest, ManagedAddsBecomeActiveEditsKeepTheActiveConnection)
{
    SourceConnectionStore::saveManaged(config("https://a.example"), std::nullopt, QStringLiteral("  甲 "), defaults,
                                       credentials);
    SourceConnectionStore::saveManaged(config("https://b.example", tokenB), std::nullopt, "乙", defaults, credentials);
    auto registry = SourceConnectionStore::registry(defaults);
    ASSERT_EQ(registry.entries.size(), 2u);
    EXPECT_EQ(registry.entries[0].name, QStringLiteral("甲"));
    EXPECT_EQ(registry.activeID, registry.entries[1].id);
    const QString idA = registry.entries[0].id;

    // A managed add refuses an endpoint that is already listed, where an import would reuse its
    // entry.
    EXPECT_EQ(failureOf([&] {
                  SourceConnectionStore::saveManaged(config("https://b.example"), std::nullopt, "丙", defaults,
                                                     credentials);
              }),
              Kind::duplicateAddress);
    // An edit may not move an entry onto the endpoint of another one, since two entries would then
    // share a single token item.
    EXPECT_EQ(failureOf([&] {
                  SourceConnectionStore::saveManaged(config("https://b.example"), idA, "甲", defaults, credentials);
              }),
              Kind::duplicateAddress);
    // The endpoint is unused here, so the failure can only come from the id that names no entry.
    EXPECT_EQ(failureOf([&] {
                  SourceConnectionStore::saveManaged(config("https://z.example"), QStringLiteral("gone"), "甲",
                                                     defaults, credentials);
              }),
              Kind::registry);

    // Its own endpoint is no duplicate; a new endpoint moves the token.
    SourceConnectionStore::saveManaged(config("https://a.example"), idA, "甲二", defaults, credentials);
    SourceConnectionStore::saveManaged(config("https://c.example", tokenB), idA, "甲三", defaults, credentials);
    registry = SourceConnectionStore::registry(defaults);
    EXPECT_EQ(registry.entries[0], (Entry{idA, "https://c.example", QStringLiteral("甲三")}));
    EXPECT_EQ(registry.activeID, registry.entries[1].id);
    // Tokens are filed by endpoint, so after the move the item under the old address must be gone;
    // no entry would refer to it any more.
    EXPECT_EQ(SourceConnectionStore::credential(keyring, "https://a.example"), std::nullopt);
    EXPECT_EQ(SourceConnectionStore::credential(keyring, "https://c.example"), tokenB);
}

// Moving an entry to a new address touches two keyring items. When the old one cannot be deleted,
// the new one has to go again, or a token would stay behind for an address that is not in the
// list.
TEST_F(SourceConnectionStoreTest, AnEditWhoseOldTokenCannotBeDeletedTakesTheNewTokenBack)
{
    storeRegistry({{Entry{"A", "https://a.example", QStringLiteral("甲")}}, QStringLiteral("A")});
    keyring.write(SourceConnectionStore::credentialService(), "https://a.example", tokenA);
    const auto before = storedBytes();
    std::vector<QString> deletions;
    // Stands in for the deletion and logs the endpoint before it decides, so a refused deletion
    // appears in the log too. Only the old address is refused; other deletions reach the real
    // keyring access, which lets the token be taken back.
    const auto refuseOld = [&](const QString& endpoint) {
        deletions.push_back(endpoint);
        if (endpoint == QStringLiteral("https://a.example")) {
            throw SourceConnectionStoreError(Kind::authorizationRequired);
        }
        credentials.remove(endpoint);
    };
    // A copy, so replacing its deletion leaves the fixture's own access intact. The function above
    // calls that one and therefore does not call itself.
    SourceCredentialAccess refusing = credentials;
    refusing.remove = refuseOld;
    EXPECT_EQ(failureOf([&] {
                  SourceConnectionStore::saveManaged(config("https://b.example", tokenB), QStringLiteral("A"), "甲",
                                                     defaults, refusing);
              }),
              Kind::authorizationRequired);
    // The order tells the story: the old token's deletion is tried first and refused, then the new
    // token is deleted to undo the change. The error reported above is the one from the refusal.
    EXPECT_EQ(deletions, (std::vector<QString>{"https://a.example", "https://b.example"}));
    EXPECT_EQ(storedBytes(), before);
    EXPECT_EQ(SourceConnectionStore::credential(keyring, "https://b.example"), std::nullopt);
    EXPECT_EQ(SourceConnectionStore::credential(keyring, "https://a.example"), tokenA);
}

TEST_F(SourceConnectionStoreTest, RemovingTheActiveConnectionLeavesNoneActive)
{
    storeRegistry({{Entry{"A", "https://a.example", {}}, Entry{"B", "https://b.example", {}}}, QStringLiteral("A")});
    // Only A gets a token. Removing B therefore also shows that an entry without a keyring item
    // can be deleted.
    keyring.write(SourceConnectionStore::credentialService(), "https://a.example", tokenA);
    // The result tells whether the removed connection was the active one: false for B, true for A
    // below.
    EXPECT_FALSE(SourceConnectionStore::remove("B", defaults, credentials));
    EXPECT_EQ(SourceConnectionStore::registry(defaults).activeID, QStringLiteral("A"));
    EXPECT_TRUE(SourceConnectionStore::remove("A", defaults, credentials));
    // Equality with an empty registry covers the active id as well, which must not go on naming
    // the removed entry.
    EXPECT_EQ(SourceConnectionStore::registry(defaults), SourceConnectionRegistry{});
    EXPECT_EQ(keyring.itemCount(), 0);
    // A second removal finds no such id and fails instead of passing silently.
    EXPECT_EQ(failureOf([&] { SourceConnectionStore::remove("A", defaults, credentials); }), Kind::registry);
}

TEST_F(SourceConnectionStoreTest, RenameAndActivateChangeOnlyTheirField)
{
    storeRegistry({{Entry{"A", "https://a.example", {}}, Entry{"B", "https://b.example", {}}}, QStringLiteral("A")});
    SourceConnectionStore::rename("B", QStringLiteral(" 乙 "), defaults);
    SourceConnectionStore::activate("B", defaults);
    // Comparing the whole registry catches a change to any other field. The new name arrives
    // without the blanks around it.
    EXPECT_EQ(SourceConnectionStore::registry(defaults),
              (SourceConnectionRegistry{
                  {Entry{"A", "https://a.example", {}}, Entry{"B", "https://b.example", QStringLiteral("乙")}},
                  QStringLiteral("B")}));
    EXPECT_EQ(failureOf([&] { SourceConnectionStore::rename("B", "", defaults); }), Kind::nameRequired);
    EXPECT_EQ(failureOf([&] { SourceConnectionStore::activate("C", defaults); }), Kind::registry);
    // Taken after the successful changes, so it holds the list with B renamed and active.
    const std::optional<QVariant> before = defaults.object(registryKey);
    EXPECT_EQ(failureOf([&] { SourceConnectionStore::rename("C", QStringLiteral("丙"), defaults); }), Kind::registry);
    EXPECT_EQ(defaults.object(registryKey), before) << "a rename of an unknown entry writes nothing";
}

// The name is trimmed first and checked afterwards: a line break at either end disappears, while
// one inside is refused, and a name of blanks alone ends up empty and counts as missing, not as
// invalid. The limit counts characters as the user sees them. The emoji with its skin tone takes
// four UTF-16 units, so sixty of them make 240 units and still pass.
TEST_F(SourceConnectionStoreTest, NamesAreOneTrimmedLineOfAtMostSixtyCharacters)
{
    const struct {
        const char* name;
        QString input;
        // Either the cleaned name or the kind of error; the loop tells them apart by the type
        // held.
        std::variant<QString, Kind> expected;
    } cases[] = {
        {"sixty characters", QString(60, QChar(0x97F3)), QString(60, QChar(0x97F3))},
        {"sixty-one characters", QString(61, QChar(0x97F3)), Kind::invalidName},
        {"sixty emoji count as sixty", QString::fromUtf8("👍🏽").repeated(60),
         QString::fromUtf8("👍🏽").repeated(60)},
        {"blanks around", QStringLiteral("\n 我的音源 \t"), QStringLiteral("我的音源")},
        {"line break inside", QStringLiteral("我的\n音源"), Kind::invalidName},
        {"control character", QStringLiteral("我的\u0007音源"), Kind::invalidName},
        {"only blanks", QStringLiteral(" \n "), Kind::nameRequired},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (const auto* kind = std::get_if<Kind>(&c.expected)) {
            EXPECT_EQ(failureOf([&] { SourceConnectionStore::validatedName(c.input); }), *kind);
        } else {
            EXPECT_EQ(SourceConnectionStore::validatedName(c.input), std::get<QString>(c.expected));
        }
    }
    EXPECT_EQ(SourceConnectionStoreError(Kind::invalidName).description(),
              QStringLiteral("名称请使用60字以内的单行文字。"));
}

// The cases fix the order of the checks. With both fields empty the address is reported first, and
// the token is reported as missing only once there is an address. Anything else that is wrong
// gives one common message that does not say which field is at fault.
TEST_F(SourceConnectionStoreTest, ImportInputChecksAddressThenTokenThenTheConfiguration)
{
    const struct {
        const char* name;
        QString endpoint;
        QString token;
        // No value means that the input is accepted; the message beside it is then not looked at.
        std::optional<Kind> expected;
        const char* shown;
    } cases[] = {
        {"both empty", "  ", "", Kind::addressRequired, "请输入链接地址。"},
        {"token empty", "https://a.example", "", Kind::credentialRequired, "请输入凭证。"},
        {"token with a trailing blank", "https://a.example", tokenA + " ", Kind::invalidInput, "请检查链接地址和凭证。"},
        {"token too short", "https://a.example", "short", Kind::invalidInput, "请检查链接地址和凭证。"},
        {"no URL", "not a url at all", tokenA, Kind::invalidInput, "请检查链接地址和凭证。"},
        {"plain HTTP to a remote host", "http://a.example", tokenA, Kind::invalidInput, "请检查链接地址和凭证。"},
        {"blanks around the address", " https://A.example:8443/ \n", tokenA, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto failure = failureOf([&] { SourceImportInput::configuration(c.endpoint, c.token); });
        EXPECT_EQ(failure, c.expected);
        if (failure) {
            EXPECT_EQ(SourceConnectionStoreError(*failure).description(), QString::fromUtf8(c.shown));
        }
    }
    // The address is trimmed, its host put in lower case and its final slash dropped, while the
    // explicit port stays. The token gets no such tidying: the case with a trailing blank above is
    // refused, not trimmed.
    const auto configuration = SourceImportInput::configuration(" https://A.example:8443/ ", tokenA);
    EXPECT_EQ(SourceConnectionStore::endpoint(configuration), QStringLiteral("https://a.example:8443"));
    EXPECT_EQ(configuration.token(), tokenA);
}

// Having no token is an ordinary answer, for reading and for deleting alike. Only a keyring that
// cannot be used raises an error, and its two kinds lead to different messages.
TEST_F(SourceConnectionStoreTest, KeyringFailuresReadAsTheirUserMessagesAndAMissingTokenIsNoError)
{
    EXPECT_EQ(SourceConnectionStore::credential(keyring, "https://a.example"), std::nullopt);
    EXPECT_NO_THROW(SourceConnectionStore::deleteCredential(keyring, "https://a.example"));
    keyring.setFailure(CredentialStoreError::Kind::locked);
    const auto locked = failureOf([&] { SourceConnectionStore::credential(keyring, "https://a.example"); });
    ASSERT_EQ(locked, Kind::authorizationRequired);
    EXPECT_EQ(SourceConnectionStoreError(*locked).description(), QStringLiteral("请重新连接音源"));
    keyring.setFailure(CredentialStoreError::Kind::failed);
    const auto failed = failureOf([&] { SourceConnectionStore::credential(keyring, "https://a.example"); });
    ASSERT_EQ(failed, Kind::credential);
    EXPECT_EQ(SourceConnectionStoreError(*failed).description(), QStringLiteral("无法读取或保存连接凭证，请检查钥匙串权限"));
}

// Three outcomes that callers must be able to tell apart: no value when the token is missing, a
// configuration when it is there, and an error when the keyring is locked.
TEST_F(SourceConnectionStoreTest, AStoredEntryGivesAConfigurationOnlyWithItsToken)
{
    const Entry entry{"A", "https://a.example", {}};
    EXPECT_EQ(SourceConnectionStore::configuration(entry, credentials.read), std::nullopt);
    keyring.write(SourceConnectionStore::credentialService(), "https://a.example", tokenA);
    // The configuration maker fills in tokenA by default, so equality here checks the token as
    // well as the endpoint.
    EXPECT_EQ(SourceConnectionStore::configuration(entry, credentials.read), config("https://a.example"));
    // The token is still stored at this point. Returning no value would make a locked keyring look
    // like a connection that has lost its token.
    keyring.setFailure(CredentialStoreError::Kind::locked);
    EXPECT_EQ(failureOf([&] { SourceConnectionStore::configuration(entry, credentials.read); }),
              Kind::authorizationRequired);
}

// Needs no fixture, since a title is worked out from the entry alone.
TEST(SourceConnectionEntry, TitleIsTheNameElseTheHostWithItsExplicitPort)
{
    // An empty name falls back to the host just as an absent one does. The port appears only where
    // the endpoint spells it out, and text from which no host can be read gets a general title
    // instead of an empty one.
    const struct {
        Entry entry;
        QString title;
    } cases[] = {
        {{"A", "https://a.example:8443", QStringLiteral("甲")}, QStringLiteral("甲")},
        {{"A", "https://a.example:8443", QStringLiteral("")}, QStringLiteral("a.example:8443")},
        {{"A", "https://a.example", std::nullopt}, QStringLiteral("a.example")},
        {{"A", "no host", std::nullopt}, QStringLiteral("音源")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.entry.title(), c.title) << c.entry.endpoint.toStdString();
    }
}

} // namespace
} // namespace ferrotune
