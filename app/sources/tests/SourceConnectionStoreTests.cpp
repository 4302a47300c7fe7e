#include <app/sources/SourceConnectionStore.h>
#include <platform/credentials/CredentialStore.h>
#include <platform/preferences/PreferencesStore.h>

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include <map>

namespace ferrotune {
namespace {

using Kind = SourceConnectionStoreError::Kind;
using Entry = SourceConnectionRegistry::Entry;

const QString tokenA = QStringLiteral("token-a-0123456789abcdefghijklmnopqrstu");
const QString tokenB = QStringLiteral("token-b-0123456789abcdefghijklmnopqrstu");
const QString registryKey = QString::fromLatin1(SourceConnectionStore::registryKey);
const QString legacyKey = QString::fromLatin1(SourceConnectionStore::legacyEndpointKey);

SourceConnectionConfiguration config(const QString& endpoint, const QString& token = tokenA)
{
    return SourceConnectionConfiguration(endpoint, token);
}

template <typename F>
std::optional<Kind> failureOf(F&& operation)
{
    try {
        operation();
    } catch (const SourceConnectionStoreError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// The failure of an operation while every preferences file write fails, as
// on a read-only or full disk.
template <typename F>
std::optional<Kind> failureWhileWritesFail(F&& operation)
{
    JsonFilePreferencesStore::setWriteHookForTesting([](const QString&) { return false; });
    const auto failure = failureOf(std::forward<F>(operation));
    JsonFilePreferencesStore::setWriteHookForTesting({});
    return failure;
}

// What the keyring holds for an endpoint, as one comparable text: the token,
// or why there is none to read.
QString heldToken(CredentialStore& keyring, const QString& endpoint)
{
    try {
        return SourceConnectionStore::credential(keyring, endpoint).value_or(QStringLiteral("<none>"));
    } catch (const SourceConnectionStoreError& error) {
        return error.kind() == Kind::authorizationRequired ? QStringLiteral("<locked>")
                                                           : QStringLiteral("<unreadable>");
    }
}

// A preferences folder and a keyring that outlive the store objects opened
// over them, as across a restart of the program.
struct RestartableStores {
    QTemporaryDir folder;
    InMemoryCredentialStore keyring;
    SourceCredentialAccess access = SourceCredentialAccess::of(keyring);

    JsonFilePreferencesStore open() const { return JsonFilePreferencesStore(QStringLiteral("tokens"), folder.path()); }
};

class SourceConnectionStoreTest : public ::testing::Test {
protected:
    void storeRegistry(const SourceConnectionRegistry& registry)
    {
        defaults.setData(registryKey, SourceConnectionStore::encode(registry));
    }
    std::optional<QByteArray> storedBytes() const { return defaults.data(registryKey); }

    InMemoryPreferencesStore defaults;
    InMemoryCredentialStore keyring;
    SourceCredentialAccess credentials = SourceCredentialAccess::of(keyring);
};

TEST_F(SourceConnectionStoreTest, EmptyPreferencesReadAsNoConnectionsAndWriteNothing)
{
    EXPECT_EQ(SourceConnectionStore::registry(defaults), SourceConnectionRegistry{});
    EXPECT_TRUE(defaults.keys().isEmpty());
}

TEST_F(SourceConnectionStoreTest, AValidLegacyEndpointBecomesOneActiveEntryOnce)
{
    defaults.setString(legacyKey, QStringLiteral("https://legacy.example:8443"));
    const auto migrated = SourceConnectionStore::registry(defaults);
    ASSERT_EQ(migrated.entries.size(), 1u);
    const Entry& entry = migrated.entries.front();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                    .match(entry.id)
                    .hasMatch())
        << entry.id.toStdString();
    EXPECT_EQ(entry.endpoint, QStringLiteral("https://legacy.example:8443"));
    EXPECT_EQ(entry.name, std::nullopt);
    EXPECT_EQ(migrated.activeID, entry.id);
    EXPECT_FALSE(defaults.object(legacyKey));
    EXPECT_EQ(SourceConnectionStore::registry(defaults), migrated) << "the next read keeps the id";
}

TEST_F(SourceConnectionStoreTest, ANonCanonicalLegacyEndpointFailsAndIsKept)
{
    defaults.setString(legacyKey, QStringLiteral("https://legacy.example/"));
    const auto failure = failureOf([&] { SourceConnectionStore::registry(defaults); });
    ASSERT_EQ(failure, Kind::registry);
    EXPECT_EQ(SourceConnectionStoreError(*failure).description(), QStringLiteral("音源列表暂时无法读取"));
    EXPECT_EQ(defaults.string(legacyKey), QStringLiteral("https://legacy.example/"));
    EXPECT_FALSE(defaults.object(registryKey));
}

TEST_F(SourceConnectionStoreTest, AnInvalidStoredRegistryFailsEveryOperationAndIsNeverRewritten)
{
    const Entry a{QStringLiteral("A"), QStringLiteral("https://a.example"), std::nullopt};
    const Entry b{QStringLiteral("B"), QStringLiteral("https://b.example"), QStringLiteral("乙")};
    const struct {
        const char* name;
        QVariant stored;
    } cases[] = {
        {"text instead of data", QVariant(QStringLiteral("{\"entries\":[]}"))},
        {"bytes that are no JSON", QVariant(QByteArray("{entries"))},
        {"entries missing", QVariant(QByteArray("{\"activeID\":\"A\"}"))},
        {"an entry without endpoint", QVariant(QByteArray("{\"entries\":[{\"id\":\"A\"}]}"))},
        {"active id names no entry",
         QVariant(SourceConnectionStore::encode({{a, b}, QStringLiteral("C")}))},
        {"two entries share an id",
         QVariant(SourceConnectionStore::encode({{a, Entry{a.id, b.endpoint, std::nullopt}}, std::nullopt}))},
        {"two entries share an endpoint",
         QVariant(SourceConnectionStore::encode({{a, Entry{b.id, a.endpoint, std::nullopt}}, std::nullopt}))},
        {"an empty id", QVariant(SourceConnectionStore::encode({{Entry{{}, a.endpoint, {}}}, std::nullopt}))},
        {"a name ending in a blank",
         QVariant(SourceConnectionStore::encode({{Entry{a.id, a.endpoint, QStringLiteral("甲 ")}}, std::nullopt}))},
        {"plain HTTP on a host that is no loopback host",
         QVariant(SourceConnectionStore::encode(
             {{Entry{a.id, QStringLiteral("http://a.example"), std::nullopt}}, std::nullopt}))},
        {"an endpoint with a trailing slash",
         QVariant(SourceConnectionStore::encode(
             {{Entry{a.id, QStringLiteral("https://a.example/"), std::nullopt}}, std::nullopt}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryPreferencesStore store;
        store.set(registryKey, c.stored);
        store.setString(legacyKey, QStringLiteral("https://legacy.example"));
        const auto credentialsBefore = keyring.itemCount();
        EXPECT_EQ(failureOf([&] { SourceConnectionStore::registry(store); }), Kind::registry);
        EXPECT_EQ(failureOf([&] { SourceConnectionStore::save(config("https://c.example"), store, credentials.write); }),
                  Kind::registry);
        EXPECT_EQ(failureOf([&] { SourceConnectionStore::activate(a.id, store); }), Kind::registry);
        EXPECT_EQ(failureOf([&] { SourceConnectionStore::remove(a.id, store, credentials); }), Kind::registry);
        EXPECT_EQ(store.object(registryKey), c.stored);
        EXPECT_EQ(keyring.itemCount(), credentialsBefore) << "no token was written for an invalid registry";
    }
}

TEST_F(SourceConnectionStoreTest, TheStoredFormLeavesAbsentFieldsOut)
{
    EXPECT_EQ(SourceConnectionStore::encode({{Entry{"X", "https://a.example", QStringLiteral("甲")},
                                              Entry{"Y", "http://127.0.0.1:8080", std::nullopt}},
                                             QStringLiteral("Y")}),
              QByteArray(R"({"entries":[{"id":"X","endpoint":"https://a.example","name":"甲"},)"
                         R"({"id":"Y","endpoint":"http://127.0.0.1:8080"}],"activeID":"Y"})"));
    EXPECT_EQ(SourceConnectionStore::encode({}), QByteArray(R"({"entries":[]})"));
}

TEST_F(SourceConnectionStoreTest, ImportingAKnownEndpointReusesItsEntryAndOverwritesItsToken)
{
    storeRegistry({{Entry{"A", "https://a.example", QStringLiteral("甲")}, Entry{"B", "https://b.example", {}}},
                   QStringLiteral("B")});
    SourceConnectionStore::save(config("https://A.example/", tokenB), defaults, credentials.write);
    const auto registry = SourceConnectionStore::registry(defaults);
    ASSERT_EQ(registry.entries.size(), 2u);
    EXPECT_EQ(registry.entries[0], (Entry{"A", "https://a.example", QStringLiteral("甲")}));
    EXPECT_EQ(registry.activeID, QStringLiteral("A"));
    EXPECT_EQ(SourceConnectionStore::credential(keyring, "https://a.example"), tokenB);

    SourceConnectionStore::save(config("https://c.example:8443"), defaults, credentials.write);
    const auto added = SourceConnectionStore::registry(defaults);
    ASSERT_EQ(added.entries.size(), 3u);
    EXPECT_EQ(added.entries[2].endpoint, QStringLiteral("https://c.example:8443"));
    EXPECT_EQ(added.activeID, added.entries[2].id);
    EXPECT_FALSE(storedBytes()->contains(tokenA.toUtf8())) << "the token stays out of the preferences";
    EXPECT_FALSE(storedBytes()->contains(tokenB.toUtf8()));
}

TEST_F(SourceConnectionStoreTest, AFailingTokenWriteLeavesTheStoredRegistryAsItWas)
{
    storeRegistry({{Entry{"A", "https://a.example", {}}}, QStringLiteral("A")});
    const auto before = storedBytes();
    for (const auto kind : {CredentialStoreError::Kind::locked, CredentialStoreError::Kind::failed}) {
        keyring.setFailure(kind);
        const auto expected = kind == CredentialStoreError::Kind::locked ? Kind::authorizationRequired
                                                                          : Kind::credential;
        EXPECT_EQ(failureOf([&] { SourceConnectionStore::save(config("https://b.example"), defaults, credentials.write); }),
                  expected);
        EXPECT_EQ(failureOf([&] {
                      SourceConnectionStore::saveManaged(config("https://b.example"), std::nullopt, "乙", defaults,
                                                         credentials);
                  }),
                  expected);
        EXPECT_EQ(failureOf([&] { SourceConnectionStore::remove("A", defaults, credentials); }), expected);
        EXPECT_EQ(storedBytes(), before);
    }
}

TEST_F(SourceConnectionStoreTest, ManagedAddsBecomeActiveEditsKeepTheActiveConnection)
{
    SourceConnectionStore::saveManaged(config("https://a.example"), std::nullopt, QStringLiteral("  甲 "), defaults,
                                       credentials);
    SourceConnectionStore::saveManaged(config("https://b.example", tokenB), std::nullopt, "乙", defaults,
                                       credentials);
    auto registry = SourceConnectionStore::registry(defaults);
    ASSERT_EQ(registry.entries.size(), 2u);
    EXPECT_EQ(registry.entries[0].name, QStringLiteral("甲"));
    EXPECT_EQ(registry.activeID, registry.entries[1].id);
    const QString idA = registry.entries[0].id;

    EXPECT_EQ(failureOf([&] {
                  SourceConnectionStore::saveManaged(config("https://b.example"), std::nullopt, "丙", defaults,
                                                     credentials);
              }),
              Kind::duplicateAddress);
    EXPECT_EQ(failureOf([&] {
                  SourceConnectionStore::saveManaged(config("https://b.example"), idA, "甲", defaults,
                                                     credentials);
              }),
              Kind::duplicateAddress);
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
    EXPECT_EQ(SourceConnectionStore::credential(keyring, "https://a.example"), std::nullopt);
    EXPECT_EQ(SourceConnectionStore::credential(keyring, "https://c.example"), tokenB);
}

TEST_F(SourceConnectionStoreTest, AnEditWhoseOldTokenCannotBeDeletedTakesTheNewTokenBack)
{
    storeRegistry({{Entry{"A", "https://a.example", QStringLiteral("甲")}}, QStringLiteral("A")});
    keyring.write(SourceConnectionStore::credentialService(), "https://a.example", tokenA);
    const auto before = storedBytes();
    std::vector<QString> deletions;
    const auto refuseOld = [&](const QString& endpoint) {
        deletions.push_back(endpoint);
        if (endpoint == QStringLiteral("https://a.example")) {
            throw SourceConnectionStoreError(Kind::authorizationRequired);
        }
        credentials.remove(endpoint);
    };
    SourceCredentialAccess refusing = credentials;
    refusing.remove = refuseOld;
    EXPECT_EQ(failureOf([&] {
                  SourceConnectionStore::saveManaged(config("https://b.example", tokenB), QStringLiteral("A"), "甲",
                                                     defaults, refusing);
              }),
              Kind::authorizationRequired);
    EXPECT_EQ(deletions, (std::vector<QString>{"https://a.example", "https://b.example"}));
    EXPECT_EQ(storedBytes(), before);
    EXPECT_EQ(SourceConnectionStore::credential(keyring, "https://b.example"), std::nullopt);
    EXPECT_EQ(SourceConnectionStore::credential(keyring, "https://a.example"), tokenA);
}

// A registry write that fails (a read-only or full preferences folder) after
// the keyring steps: every stored entry still reads its own token, in this
// process and after a restart over the same file and keyring.
TEST_F(SourceConnectionStoreTest, AnEditWhoseRegistryWriteFailsKeepsEveryTokenAcrossARestart)
{
    struct Case {
        const char* name;
        QString endpoint;
        QString token;
    };
    const Case cases[] = {
        {"a new address", QStringLiteral("https://b.example"), tokenB},
        {"the same address with a new token", QStringLiteral("https://a.example"), tokenB},
    };
    for (const Case& edit : cases) {
        SCOPED_TRACE(edit.name);
        RestartableStores stores;
        const SourceCredentialAccess& access = stores.access;
        QString id;
        {
            JsonFilePreferencesStore preferences = stores.open();
            SourceConnectionStore::saveManaged(config("https://a.example"), std::nullopt, "甲", preferences, access);
            id = SourceConnectionStore::registry(preferences).activeID.value_or(QString());
            const auto listed = SourceConnectionStore::registry(preferences);

            const auto failure = failureWhileWritesFail([&] {
                SourceConnectionStore::saveManaged(config(edit.endpoint, edit.token), id, "乙", preferences, access);
            });
            EXPECT_EQ(failure, Kind::registry);
            EXPECT_EQ(SourceConnectionStore::registry(preferences), listed) << "the list shows no failed change";
        }
        // The restart: new store objects over the same file and keyring.
        JsonFilePreferencesStore reopened = stores.open();
        const auto registry = SourceConnectionStore::registry(reopened);
        ASSERT_NE(registry.active(), nullptr);
        EXPECT_EQ(registry.active()->id, id);
        EXPECT_EQ(registry.active()->endpoint, QStringLiteral("https://a.example"));
        EXPECT_EQ(registry.active()->name, QStringLiteral("甲"));
        EXPECT_EQ(SourceConnectionStore::credential(stores.keyring, "https://a.example"), tokenA);
        EXPECT_EQ(SourceConnectionStore::credential(stores.keyring, "https://b.example"), std::nullopt);
    }
}

// A deletion whose registry write fails (a read-only or full preferences
// folder) after the token was deleted: the entry is still listed, so it keeps
// its token, and the active one still connects after a restart.
TEST_F(SourceConnectionStoreTest, ADeletionWhoseRegistryWriteFailsKeepsTheEntryWithItsTokenAcrossARestart)
{
    const struct {
        const char* name;
        QString removed;
    } cases[] = {
        {"the active connection", QStringLiteral("https://a.example")},
        {"a connection that is not active", QStringLiteral("https://b.example")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RestartableStores stores;
        const SourceCredentialAccess& access = stores.access;
        SourceConnectionRegistry listed;
        {
            JsonFilePreferencesStore preferences = stores.open();
            SourceConnectionStore::saveManaged(config("https://b.example", tokenB), std::nullopt, "乙", preferences,
                                               access);
            SourceConnectionStore::saveManaged(config("https://a.example"), std::nullopt, "甲", preferences, access);
            listed = SourceConnectionStore::registry(preferences);
            QString id;
            for (const auto& entry : listed.entries) {
                if (entry.endpoint == c.removed) {
                    id = entry.id;
                }
            }

            const auto failure =
                failureWhileWritesFail([&] { SourceConnectionStore::remove(id, preferences, access); });
            EXPECT_EQ(failure, Kind::registry);
            EXPECT_EQ(SourceConnectionStore::registry(preferences), listed);
        }
        // The restart: new store objects over the same file and keyring.
        JsonFilePreferencesStore reopened = stores.open();
        const auto registry = SourceConnectionStore::registry(reopened);
        EXPECT_EQ(registry, listed);
        for (const auto& entry : registry.entries) {
            EXPECT_NE(SourceConnectionStore::configuration(entry, access.read), std::nullopt)
                << entry.endpoint.toStdString() << " is listed without its token";
        }
        ASSERT_NE(registry.active(), nullptr);
        EXPECT_EQ(SourceConnectionStore::credential(stores.keyring, registry.active()->endpoint), tokenA);
        EXPECT_EQ(SourceConnectionStore::credential(stores.keyring, "https://b.example"), tokenB);
    }
}

// The list {A at a (active), B at b} with both tokens, where the item of one
// endpoint cannot be read. Every keyring change made through `access` is
// logged in `changed`.
struct UnreadableItemRun {
    UnreadableItemRun(const QString& item, CredentialStoreError::Kind failure)
    {
        preferences.setData(registryKey, SourceConnectionStore::encode({{Entry{"A", a, QStringLiteral("甲")},
                                                                         Entry{"B", b, QStringLiteral("乙")}},
                                                                        QStringLiteral("A")}));
        const QString service = SourceConnectionStore::credentialService();
        stores.keyring.write(service, a, tokenA);
        stores.keyring.write(service, b, tokenB);
        stores.keyring.setItemFailure(service, item, failure);
        access.write = [this](const SourceConnectionConfiguration& configuration) {
            changed.push_back(QStringLiteral("write ") + SourceConnectionStore::endpoint(configuration));
            stores.access.write(configuration);
        };
        access.remove = [this](const QString& endpoint) {
            changed.push_back(QStringLiteral("remove ") + endpoint);
            stores.access.remove(endpoint);
        };
    }

    std::vector<QString> listed()
    {
        std::vector<QString> endpoints;
        for (const auto& entry : SourceConnectionStore::registry(preferences).entries) {
            endpoints.push_back(entry.endpoint);
        }
        return endpoints;
    }
    std::map<QString, QString> held()
    {
        return {
            {a, heldToken(stores.keyring, a)}, {b, heldToken(stores.keyring, b)}, {c, heldToken(stores.keyring, c)}};
    }

    inline static const QString a = QStringLiteral("https://a.example");
    inline static const QString b = QStringLiteral("https://b.example");
    inline static const QString c = QStringLiteral("https://c.example");
    inline static const QString tokenC = QStringLiteral("token-c-0123456789abcdefghijklmnopqrstu");

    RestartableStores stores;
    JsonFilePreferencesStore preferences = stores.open();
    std::vector<QString> changed;
    SourceCredentialAccess access = stores.access;
};

// A token item that cannot be read (a secret that is no text, a damaged item)
// has nothing to put back: the change replaces or deletes it all the same,
// and a failed registry write leaves what the change wrote there, so a new
// token the user has just given is not lost. A locked item stops the change
// before anything is written: a write into a locked keyring would ask the
// user to unlock it.
TEST_F(SourceConnectionStoreTest, AnUnreadableTokenIsReplacedOrDeletedWhileALockedOneStopsTheChange)
{
    using Run = UnreadableItemRun;
    const QString &a = Run::a, &b = Run::b, &c = Run::c, &tokenC = Run::tokenC;
    const QString none = QStringLiteral("<none>");
    const struct {
        const char* name;
        QString item; // the endpoint whose item cannot be read
        std::function<void(Run&)> change;
        std::vector<QString> listedAfter;
        std::map<QString, QString> heldAfter;
        QString itemAfterFailedWrite; // what the item's endpoint holds when the registry write fails
    } cases[] = {
        {"deleting its connection",
         a,
         [](Run& r) { SourceConnectionStore::remove("A", r.preferences, r.access); },
         {b},
         {{a, none}, {b, tokenB}, {c, none}},
         none},
        {"a new token for its connection",
         a,
         [&](Run& r) { SourceConnectionStore::saveManaged(config(a, tokenC), "A", "甲", r.preferences, r.access); },
         {a, b},
         {{a, tokenC}, {b, tokenB}, {c, none}},
         tokenC},
        {"a new address for its connection",
         a,
         [&](Run& r) { SourceConnectionStore::saveManaged(config(c, tokenC), "A", "甲", r.preferences, r.access); },
         {c, b},
         {{a, none}, {b, tokenB}, {c, tokenC}},
         none},
        {"a new address over a leftover item",
         c,
         [&](Run& r) { SourceConnectionStore::saveManaged(config(c, tokenC), "A", "甲", r.preferences, r.access); },
         {c, b},
         {{a, none}, {b, tokenB}, {c, tokenC}},
         tokenC},
        {"adding a connection over a leftover item",
         c,
         [&](Run& r) {
             SourceConnectionStore::saveManaged(config(c, tokenC), std::nullopt, "丙", r.preferences, r.access);
         },
         {a, b, c},
         {{a, tokenA}, {b, tokenB}, {c, tokenC}},
         tokenC},
    };
    for (const auto& change : cases) {
        SCOPED_TRACE(change.name);
        {
            SCOPED_TRACE("damaged");
            Run run(change.item, CredentialStoreError::Kind::failed);
            EXPECT_EQ(failureOf([&] { change.change(run); }), std::nullopt);
            EXPECT_EQ(run.listed(), change.listedAfter);
            EXPECT_EQ(run.held(), change.heldAfter);
        }
        std::map<QString, QString> untouched{{a, tokenA}, {b, tokenB}, {c, none}};
        {
            SCOPED_TRACE("damaged, and the registry write fails");
            Run run(change.item, CredentialStoreError::Kind::failed);
            const auto before = run.preferences.data(registryKey);
            EXPECT_EQ(failureWhileWritesFail([&] { change.change(run); }), Kind::registry);
            EXPECT_EQ(run.preferences.data(registryKey), before);
            auto expected = untouched;
            expected[change.item] = change.itemAfterFailedWrite;
            EXPECT_EQ(run.held(), expected);
        }
        {
            SCOPED_TRACE("locked");
            Run run(change.item, CredentialStoreError::Kind::locked);
            const auto before = run.preferences.data(registryKey);
            EXPECT_EQ(failureOf([&] { change.change(run); }), Kind::authorizationRequired);
            EXPECT_EQ(run.preferences.data(registryKey), before);
            EXPECT_EQ(run.changed, std::vector<QString>{}) << "the keyring was changed before the stop";
            auto expected = untouched;
            expected[change.item] = QStringLiteral("<locked>");
            EXPECT_EQ(run.held(), expected);
        }
    }
}

TEST_F(SourceConnectionStoreTest, RemovingTheActiveConnectionLeavesNoneActive)
{
    storeRegistry({{Entry{"A", "https://a.example", {}}, Entry{"B", "https://b.example", {}}}, QStringLiteral("A")});
    keyring.write(SourceConnectionStore::credentialService(), "https://a.example", tokenA);
    EXPECT_FALSE(SourceConnectionStore::remove("B", defaults, credentials));
    EXPECT_EQ(SourceConnectionStore::registry(defaults).activeID, QStringLiteral("A"));
    EXPECT_TRUE(SourceConnectionStore::remove("A", defaults, credentials));
    EXPECT_EQ(SourceConnectionStore::registry(defaults), SourceConnectionRegistry{});
    EXPECT_EQ(keyring.itemCount(), 0);
    EXPECT_EQ(failureOf([&] { SourceConnectionStore::remove("A", defaults, credentials); }), Kind::registry);
}

TEST_F(SourceConnectionStoreTest, RenameAndActivateChangeOnlyTheirField)
{
    storeRegistry({{Entry{"A", "https://a.example", {}}, Entry{"B", "https://b.example", {}}}, QStringLiteral("A")});
    SourceConnectionStore::rename("B", QStringLiteral(" 乙 "), defaults);
    SourceConnectionStore::activate("B", defaults);
    EXPECT_EQ(SourceConnectionStore::registry(defaults),
              (SourceConnectionRegistry{{Entry{"A", "https://a.example", {}},
                                         Entry{"B", "https://b.example", QStringLiteral("乙")}},
                                        QStringLiteral("B")}));
    EXPECT_EQ(failureOf([&] { SourceConnectionStore::rename("B", "", defaults); }), Kind::nameRequired);
    EXPECT_EQ(failureOf([&] { SourceConnectionStore::activate("C", defaults); }), Kind::registry);
}

TEST_F(SourceConnectionStoreTest, NamesAreOneTrimmedLineOfAtMostSixtyCharacters)
{
    const struct {
        const char* name;
        QString input;
        std::variant<QString, Kind> expected;
    } cases[] = {
        {"sixty characters", QString(60, QChar(0x97F3)), QString(60, QChar(0x97F3))},
        {"sixty-one characters", QString(61, QChar(0x97F3)), Kind::invalidName},
        {"sixty emoji count as sixty", QString::fromUtf8("👍🏽").repeated(60), QString::fromUtf8("👍🏽").repeated(60)},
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

TEST_F(SourceConnectionStoreTest, ImportInputChecksAddressThenTokenThenTheConfiguration)
{
    const struct {
        const char* name;
        QString endpoint;
        QString token;
        std::optional<Kind> expected;
    } cases[] = {
        {"both empty", "  ", "", Kind::addressRequired},
        {"token empty", "https://a.example", "", Kind::credentialRequired},
        {"token with a trailing blank", "https://a.example", tokenA + " ", Kind::invalidInput},
        {"token too short", "https://a.example", "short", Kind::invalidInput},
        {"no URL", "not a url at all", tokenA, Kind::invalidInput},
        {"plain HTTP to a remote host", "http://a.example", tokenA, Kind::invalidInput},
        {"blanks around the address", " https://A.example:8443/ \n", tokenA, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf([&] { SourceImportInput::configuration(c.endpoint, c.token); }), c.expected);
    }
    const auto configuration = SourceImportInput::configuration(" https://A.example:8443/ ", tokenA);
    EXPECT_EQ(SourceConnectionStore::endpoint(configuration), QStringLiteral("https://a.example:8443"));
    EXPECT_EQ(configuration.token(), tokenA);
}

TEST_F(SourceConnectionStoreTest, KeyringFailuresReadAsTheirUserMessagesAndAMissingTokenIsNoError)
{
    EXPECT_EQ(SourceConnectionStore::credential(keyring, "https://a.example"), std::nullopt);
    EXPECT_NO_THROW(SourceConnectionStore::deleteCredential(keyring, "https://a.example"));
    keyring.setFailure(CredentialStoreError::Kind::locked);
    const auto locked = failureOf([&] { SourceConnectionStore::credential(keyring, "https://a.example"); });
    ASSERT_EQ(locked, Kind::authorizationRequired);
    EXPECT_EQ(SourceConnectionStoreError(*locked).description(), QStringLiteral("请重新连接音源"));
    keyring.setFailure(CredentialStoreError::Kind::failed);
    EXPECT_EQ(failureOf([&] { SourceConnectionStore::credential(keyring, "https://a.example"); }), Kind::credential);
}

TEST_F(SourceConnectionStoreTest, AStoredEntryGivesAConfigurationOnlyWithItsToken)
{
    const Entry entry{"A", "https://a.example", {}};
    EXPECT_EQ(SourceConnectionStore::configuration(entry, credentials.read), std::nullopt);
    keyring.write(SourceConnectionStore::credentialService(), "https://a.example", tokenA);
    EXPECT_EQ(SourceConnectionStore::configuration(entry, credentials.read), config("https://a.example"));
    keyring.setFailure(CredentialStoreError::Kind::locked);
    EXPECT_EQ(failureOf([&] { SourceConnectionStore::configuration(entry, credentials.read); }),
              Kind::authorizationRequired);
}

TEST(SourceConnectionEntry, TitleIsTheNameElseTheHostWithItsExplicitPort)
{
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
