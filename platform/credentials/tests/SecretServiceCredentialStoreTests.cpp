// Against the session's real Secret Service (gnome-keyring under
// scripts/desktop-session.sh, login collection unlocked with "ferrotune").
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <platform/credentials/SecretServiceCredentialStore.h>

#include <QUuid>

#include <gtest/gtest.h>

#include <cstdlib>

namespace ferrotune {
namespace {

const QString account = QStringLiteral("https://source.example:8443");

class SecretServiceCredentials : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("FERROTUNE_DESKTOP_SESSION")) {
            GTEST_SKIP() << "needs the desktop session (scripts/desktop-session.sh)";
        }
    }
    void TearDown() override
    {
        if (!IsSkipped()) {
            unlockDefaultCollection();
            store.remove(service, account);
        }
    }

    static SecretCollection* defaultCollection(SecretService* secretService)
    {
        GError* error = nullptr;
        SecretCollection* collection = secret_collection_for_alias_sync(
            secretService, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
        EXPECT_EQ(error, nullptr);
        return collection;
    }

    // The default collection, locked through the Secret Service's own Lock.
    static void lockDefaultCollection()
    {
        GError* error = nullptr;
        SecretService* secretService = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
        ASSERT_EQ(error, nullptr);
        SecretCollection* collection = defaultCollection(secretService);
        ASSERT_NE(collection, nullptr);
        GList objects{collection, nullptr, nullptr};
        secret_service_lock_sync(secretService, &objects, nullptr, nullptr, &error);
        EXPECT_EQ(error, nullptr);
        g_object_unref(collection);
        g_object_unref(secretService);
    }

    // Opens the default collection again with the session's password, through
    // gnome-keyring's own call that needs no prompt.
    static void unlockDefaultCollection()
    {
        GError* error = nullptr;
        SecretService* secretService = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        ASSERT_EQ(error, nullptr);
        SecretCollection* collection = defaultCollection(secretService);
        ASSERT_NE(collection, nullptr);
        SecretValue* password = secret_value_new("ferrotune", -1, "text/plain");
        GVariant* secret = secret_service_encode_dbus_secret(secretService, password);
        GVariant* result = g_dbus_connection_call_sync(
            g_dbus_proxy_get_connection(G_DBUS_PROXY(secretService)), g_dbus_proxy_get_name(G_DBUS_PROXY(secretService)),
            "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
            "UnlockWithMasterPassword",
            g_variant_new("(o@(oayays))", g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection)), secret), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        EXPECT_EQ(error, nullptr) << (error ? error->message : "");
        if (result) {
            g_variant_unref(result);
        }
        secret_value_unref(password);
        g_object_unref(collection);
        g_object_unref(secretService);
    }

    const QString service = QStringLiteral("app.ferrotune.test.%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    SecretServiceCredentialStore store;
};

TEST_F(SecretServiceCredentials, StoresReplacesReadsAndDeletesOneItemPerAccount)
{
    const QString otherAccount = QStringLiteral("https://other.example");
    EXPECT_EQ(store.read(service, account), std::nullopt);

    store.write(service, account, QStringLiteral("first-token-0123456789abcdefghijklmn"));
    store.write(service, otherAccount, QStringLiteral("令牌"));
    store.write(service, account, QStringLiteral("second-token-0123456789abcdefghijklm"));
    EXPECT_EQ(store.read(service, account), QStringLiteral("second-token-0123456789abcdefghijklm"));
    EXPECT_EQ(store.read(service, otherAccount), QStringLiteral("令牌"));

    store.remove(service, account);
    EXPECT_EQ(store.read(service, account), std::nullopt);
    EXPECT_NO_THROW(store.remove(service, account)) << "deleting a missing item is no error";
    EXPECT_EQ(store.read(service, otherAccount), QStringLiteral("令牌"));
    store.remove(service, otherAccount);
}

TEST_F(SecretServiceCredentials, ASecretThatIsNoTextFailsInsteadOfReadingAsAnotherToken)
{
    const QByteArray serviceText = service.toUtf8();
    const QByteArray accountText = account.toUtf8();
    SecretSchema schema = {"app.ferrotune.player.Credential", SECRET_SCHEMA_NONE,
                           {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                           0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    SecretValue* value = secret_value_new("\xff\xfe\x01", 3, "application/octet-stream");
    GError* error = nullptr;
    secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "binary", value, nullptr, &error,
                                      "service", serviceText.constData(), "account", accountText.constData(),
                                      nullptr);
    secret_value_unref(value);
    ASSERT_EQ(error, nullptr);

    try {
        store.read(service, account);
        ADD_FAILURE() << "a secret that is not UTF-8 was read";
    } catch (const CredentialStoreError& failure) {
        EXPECT_EQ(failure.kind(), CredentialStoreError::Kind::failed);
    }
}

TEST_F(SecretServiceCredentials, ALockedCollectionReadsAsLockedAndRefusesTheDelete)
{
    const QString token = QStringLiteral("locked-token-0123456789abcdefghijklm");
    store.write(service, account, token);
    lockDefaultCollection();

    for (const auto& [name, operation] :
         std::initializer_list<std::pair<const char*, std::function<void()>>>{
             {"read", [&] { store.read(service, account); }},
             {"remove", [&] { store.remove(service, account); }},
         }) {
        try {
            operation();
            ADD_FAILURE() << name << " succeeded on a locked collection";
        } catch (const CredentialStoreError& failure) {
            EXPECT_EQ(failure.kind(), CredentialStoreError::Kind::locked) << name;
            EXPECT_FALSE(failure.detail().contains(token)) << name;
        }
    }

    unlockDefaultCollection();
    EXPECT_EQ(store.read(service, account), token) << "the refused delete kept the item";
}

} // namespace
} // namespace ferrotune
