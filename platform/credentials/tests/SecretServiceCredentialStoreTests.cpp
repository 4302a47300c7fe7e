// Against the session's real Secret Service (gnome-keyring under
// scripts/desktop-session.sh, login collection unlocked with "ferrotune").
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <platform/credentials/SecretServiceCredentialStore.h>

#include <QUuid>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace ferrotune {
namespace {

// Shared by the tests below; their items stay apart because each test has a service name of its
// own.
const QString account = QStringLiteral("https://source.example:8443");

// gnome-keyring's own calls that make and open a collection with a password
// and no prompt: the test locks a collection of its own, never the login
// collection that other tests of the session use at the same time.
class TestCollection {
public:
    TestCollection()
    {
        GError* error = nullptr;
        service_ = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        EXPECT_EQ(error, nullptr);
        GVariantBuilder properties;
        // The builder lives on the stack and is ended by the g_variant_new in call(), whose
        // "a{sv}" takes a pointer to it, so it needs no clearing here.
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                              g_variant_new_string("ferrotune test"));
        GVariant* reply = call("CreateWithMasterPassword", "(a{sv}@(oayays))", &properties);
        if (reply) {
            const gchar* path = nullptr;
            // "&o" lends a string that belongs to the reply, so it has to be copied into path_
            // before the reply is released.
            g_variant_get(reply, "(&o)", &path);
            path_ = QString::fromUtf8(path);
            g_variant_unref(reply);
        }
    }
    ~TestCollection()
    {
        if (!path_.isEmpty()) {
            // A test may end with the collection still locked, so it is opened before the delete.
            // The delete passes no error pointer: a failure in this cleanup goes unreported.
            unlock();
            const QByteArray path = path_.toUtf8();
            GVariant* reply = g_dbus_connection_call_sync(connection(), busName(), path.constData(),
                                                          "org.freedesktop.Secret.Collection", "Delete", nullptr,
                                                          nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (reply) {
                g_variant_unref(reply);
            }
        }
        if (service_) {
            // Released last, because connection() and busName() borrow from this object for the
            // calls above.
            g_object_unref(service_);
        }
    }

    const QString& path() const { return path_; }

    // Through the Secret Service's own Lock call, which names what it locked
    // (libsecret wants the list taken: a null one fails the call's finish).
    void lock()
    {
        const QByteArray path = path_.toUtf8();
        // The array points into the bytes of path, which must stay alive until the call returns;
        // the null ends the list.
        const gchar* paths[] = {path.constData(), nullptr};
        GError* error = nullptr;
        gchar** locked = nullptr;
        const gint count = secret_service_lock_dbus_paths_sync(service_, paths, nullptr, &locked, &error);
        EXPECT_EQ(error, nullptr) << (error ? error->message : "");
        EXPECT_EQ(count, 1);
        // Exactly one path must come back, and it must be ours: the first entry matches and the
        // second is the end of the list.
        EXPECT_TRUE(locked && locked[0] && path == locked[0] && !locked[1]) << "the collection was locked";
        g_strfreev(locked);
        if (error) {
            g_error_free(error);
        }
    }

    void unlock()
    {
        const QByteArray path = path_.toUtf8();
        // The path fills the "o" of the format, where the constructor passes a builder for
        // "a{sv}"; the encoded password follows in both.
        GVariant* reply = call("UnlockWithMasterPassword", "(o@(oayays))", path.constData());
        if (reply) {
            g_variant_unref(reply);
        }
    }

private:
    GDBusConnection* connection() const { return g_dbus_proxy_get_connection(G_DBUS_PROXY(service_)); }
    const gchar* busName() const { return g_dbus_proxy_get_name(G_DBUS_PROXY(service_)); }

    // Sends one method call whose arguments are the given first value and the master password. The
    // format must match the type of First, since g_variant_new takes variadic arguments that the
    // compiler cannot check against it. Returns a reply the caller must unref, or null after
    // noting a test failure.
    template <typename First>
    GVariant* call(const char* method, const char* format, First first)
    {
        SecretValue* password = secret_value_new(masterPassword, -1, "text/plain");
        // The password travels encoded for the transfer session, so the service must have been
        // opened with one. The variant is floating and g_variant_new takes it over, which leaves
        // just the SecretValue to release below.
        GVariant* secret = secret_service_encode_dbus_secret(service_, password);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            connection(), busName(), "/org/freedesktop/secrets",
            "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", method,
            g_variant_new(format, first, secret), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        secret_value_unref(password);
        EXPECT_EQ(error, nullptr) << method << ": " << (error ? error->message : "");
        if (error) {
            g_error_free(error);
        }
        return reply;
    }

    static constexpr const char* masterPassword = "ferrotune-test";
    SecretService* service_ = nullptr;
    // Stays empty when the collection could not be made: the destructor then deletes nothing, and
    // a test can check path() before it goes on.
    QString path_;
};

class SecretServiceCredentials : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("FERROTUNE_DESKTOP_SESSION")) {
            // A skip in SetUp keeps the test body from running, so no test reaches for a keyring
            // that is not there.
            GTEST_SKIP() << "needs the desktop session (scripts/desktop-session.sh)";
        }
    }

    // GoogleTest builds a new fixture for each test, so each gets a fresh UUID. Items left by an
    // earlier or parallel run cannot match its searches, which is why a first read can expect
    // nothing.
    const QString service = QStringLiteral("app.ferrotune.test.%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    SecretServiceCredentialStore store;
};

TEST_F(SecretServiceCredentials, StoresReplacesReadsAndDeletesOneItemPerAccount)
{
    const QString otherAccount = QStringLiteral("https://other.example");
    EXPECT_EQ(store.read(service, account), std::nullopt);

    store.write(service, account, QStringLiteral("first-token-0123456789abcdefghijklmn"));
    // Text outside ASCII shows that the secret survives the trip to UTF-8 and back.
    store.write(service, otherAccount, QStringLiteral("令牌"));
    // Same service and account as the first write, so the item is replaced; the read and the
    // single remove below rely on that.
    store.write(service, account, QStringLiteral("second-token-0123456789abcdefghijklm"));
    EXPECT_EQ(store.read(service, account), QStringLiteral("second-token-0123456789abcdefghijklm"));
    EXPECT_EQ(store.read(service, otherAccount), QStringLiteral("令牌"));

    store.remove(service, account);
    EXPECT_EQ(store.read(service, account), std::nullopt);
    EXPECT_NO_THROW(store.remove(service, account)) << "deleting a missing item is no error";
    EXPECT_EQ(store.read(service, otherAccount), QStringLiteral("令牌"));
    store.remove(service, otherAccount);
}

// A secret that is no text is a damaged item: it never reads as a token, and
// the program can still replace or delete it.
TEST_F(SecretServiceCredentials, ASecretThatIsNoTextFailsInsteadOfReadingAsAnotherToken)
{
    const QByteArray serviceText = service.toUtf8();
    const QByteArray accountText = account.toUtf8();
    // The same schema name and attributes as the store's own, so that its searches find the item
    // planted here.
    SecretSchema schema = {"app.ferrotune.player.Credential", SECRET_SCHEMA_NONE,
                           {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                           0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    const auto storeBinary = [&] {
        // The byte 0xff never occurs in UTF-8, so the store's decoder must report an error. The
        // length is given as 3 because these bytes are not text.
        SecretValue* value = secret_value_new("\xff\xfe\x01", 3, "application/octet-stream");
        GError* error = nullptr;
        secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "binary", value, nullptr, &error,
                                          "service", serviceText.constData(), "account", accountText.constData(),
                                          nullptr);
        secret_value_unref(value);
        EXPECT_EQ(error, nullptr);
    };
    storeBinary();

    try {
        store.read(service, account);
        ADD_FAILURE() << "a secret that is not UTF-8 was read";
    } catch (const CredentialStoreError& failure) {
        EXPECT_EQ(failure.kind(), CredentialStoreError::Kind::failed);
        EXPECT_EQ(failure.detail().toStdString(), "the credential's secret is not UTF-8 text");
    }
    // Deleting works from the item's path and never fetches the secret, so bytes that cannot be
    // decoded do not stand in its way.
    store.remove(service, account);
    EXPECT_EQ(store.read(service, account), std::nullopt) << "the damaged item was deleted";

    storeBinary();
    const QString token = QStringLiteral("replacing-token-0123456789abcdefghij");
    store.write(service, account, token);
    EXPECT_EQ(store.read(service, account), token) << "a write replaces the damaged item";
    store.remove(service, account);
}

TEST_F(SecretServiceCredentials, ALockedCollectionReadsAsLockedAndRefusesTheDelete)
{
    TestCollection collection;
    ASSERT_FALSE(collection.path().isEmpty());
    // Writes go into the test's own collection, while reads and removes search them all. The
    // unique service name makes this the one item they can find.
    SecretServiceCredentialStore lockable(collection.path());
    const QString token = QStringLiteral("locked-token-0123456789abcdefghijklm");
    lockable.write(service, account, token);
    // Proves the item is readable before the lock, so the refusals below come from the lock and
    // not from a failed write.
    ASSERT_EQ(lockable.read(service, account), token);
    collection.lock();

    struct Case {
        const char* name;
        std::function<void()> operation;
        // The two operations word their refusal differently, so the text shows which check threw.
        std::string detail;
    };
    // The lambdas capture by reference, which is fine as they run within this loop. The read
    // throws because it finds no unlocked item but a locked one; the remove throws as soon as it
    // finds a locked one.
    for (const auto& [name, operation, detail] : std::initializer_list<Case>{
             {"read", [&] { lockable.read(service, account); }, "the credential is locked"},
             {"remove", [&] { lockable.remove(service, account); }, "the credential to delete is locked"},
         }) {
        try {
            operation();
            ADD_FAILURE() << name << " succeeded on a locked collection";
        } catch (const CredentialStoreError& failure) {
            EXPECT_EQ(failure.kind(), CredentialStoreError::Kind::locked) << name;
            EXPECT_EQ(failure.detail().toStdString(), detail) << name;
            EXPECT_FALSE(failure.detail().contains(token)) << name;
        }
    }

    collection.unlock();
    // The remove checks for locked items before its delete loop, so the token must still be there.
    // The item needs no remove of its own: it goes with the collection when that is destroyed.
    EXPECT_EQ(lockable.read(service, account), token) << "the refused delete kept the item";
}

// A collection the keyring does not have: the write fails as a failure, not
// as a locked item, names what failed, and keeps the secret out of it.
TEST_F(SecretServiceCredentials, AWriteIntoAMissingCollectionFailsWithTheServicesWords)
{
    // A well-formed object path, so the call gets as far as the service and fails there for want
    // of the collection.
    SecretServiceCredentialStore missing(QStringLiteral("/org/freedesktop/secrets/collection/ferrotune_missing"));
    const QString token = QStringLiteral("missing-token-0123456789abcdefghijkl");
    try {
        missing.write(service, account, token);
        ADD_FAILURE() << "stored into a missing collection";
    } catch (const CredentialStoreError& failure) {
        EXPECT_EQ(failure.kind(), CredentialStoreError::Kind::failed);
        EXPECT_TRUE(failure.detail().startsWith(QStringLiteral("storing a credential failed: ")))
            << failure.detail().toStdString();
        // Longer than the prefix alone, so a reason follows it.
        EXPECT_GT(failure.detail().size(), QStringLiteral("storing a credential failed: ").size());
        EXPECT_FALSE(failure.detail().contains(token));
    }
    // The read searches every collection, so finding nothing shows that the refused write did not
    // land in the default one instead.
    EXPECT_EQ(store.read(service, account), std::nullopt);
}

} // namespace
} // namespace ferrotune
