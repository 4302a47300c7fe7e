// A change whose later step fails, or whose old token cannot be read: what
// the keyring and the registry hold afterwards, in this process and after a
// restart.

#include "SourceConnectionStoreFixture.h"

#include <platform/preferences/SuiteFile.h>
#include <testsupport/TestSupport.h>

#include <QFile>
#include <QTemporaryDir>

#include <future>
#include <map>
#include <memory>
#include <mutex>

namespace ferrotune {
namespace {

using namespace sourcestoretest;

// The failure of an operation while every preferences file write fails, as
// on a read-only or full disk.
template <typename F> std::optional<Kind> failureWhileWritesFail(F&& operation)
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

// The import writes the connection list behind and awaits the write's answer:
// the main thread goes on while the write is under way, and a refused write
// fails the import with the list as it was, in memory and in the file.
TEST_F(SourceConnectionStoreTest, AnImportWhoseListWriteIsRefusedFailsWithoutHoldingTheMainThread)
{
    RestartableStores stores;
    JsonFilePreferencesStore preferences = stores.open();
    testing::runTask(SourceConnectionStore::save(config("https://a.example"), preferences, stores.access.write));
    ASSERT_TRUE(preferences.flush());
    const SourceConnectionRegistry listed = SourceConnectionStore::registry(preferences);

    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Every suite's writer comes through the hook, and a refused write is
    // tried again; only the first arrival is announced.
    auto announced = std::make_shared<std::once_flag>();
    JsonFilePreferencesStore::setWriteHookForTesting([&entered, released, announced](const QString&) {
        std::call_once(*announced, [&entered] { entered.set_value(); });
        released.wait();
        return false;
    });
    std::optional<Kind> failure;
    bool finished = false;
    const auto importing = [&]() -> QCoro::Task<void> {
        try {
            co_await SourceConnectionStore::save(config("https://b.example", tokenB), preferences, stores.access.write);
        } catch (const SourceConnectionStoreError& error) {
            failure = error.kind();
        }
        finished = true;
    };
    QCoro::Task<void> task = importing();
    entered.get_future().wait();
    // The write sits in the writer; the import waits for it without the
    // main thread, which reads the new list meanwhile.
    EXPECT_FALSE(finished);
    EXPECT_EQ(SourceConnectionStore::registry(preferences).entries.size(), 2u);
    release.set_value();
    ASSERT_TRUE(testing::waitUntil([&] { return finished; }));
    JsonFilePreferencesStore::setWriteHookForTesting({});

    EXPECT_EQ(failure, Kind::registry);
    EXPECT_EQ(SourceConnectionStore::registry(preferences), listed) << "the list shows no failed import";
    ASSERT_TRUE(preferences.flush());
    QFile file(preferences.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto onDisk = preferences::parseSuite(file.readAll());
    ASSERT_TRUE(onDisk.has_value());
    EXPECT_EQ(onDisk->values.value(registryKey).toByteArray(), SourceConnectionStore::encode(listed));
}

} // namespace
} // namespace ferrotune
