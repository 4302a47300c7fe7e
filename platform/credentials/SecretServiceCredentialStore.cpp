// libsecret pulls in GLib headers that use "signals" as a field name, which
// Qt defines as a keyword (also when Qt came first, in a unity batch). The
// D-Bus path calls ask the service itself whether an item is locked, where
// item objects could answer from a stale property cache.
#define SECRET_API_SUBJECT_TO_CHANGE
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <platform/credentials/SecretServiceCredentialStore.h>

#include <platform/credentials/Logging.h>

#include <QByteArray>
#include <QStringDecoder>

#include <memory>

namespace ferrotune {
namespace {

const SecretSchema* credentialSchema()
{
    static const SecretSchema schema = {
        "app.ferrotune.player.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

struct HashTableRelease {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableRelease>;

struct ObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Service = std::unique_ptr<SecretService, ObjectRelease>;

struct StringsRelease {
    void operator()(gchar** strings) const { g_strfreev(strings); }
};
using Paths = std::unique_ptr<gchar*, StringsRelease>;

struct ErrorRelease {
    void operator()(GError* error) const { g_error_free(error); }
};

Attributes attributesOf(const QString& service, const QString& account)
{
    const QByteArray serviceText = service.toUtf8();
    const QByteArray accountText = account.toUtf8();
    return Attributes(secret_attributes_build(credentialSchema(), "service", serviceText.constData(), "account",
                                              accountText.constData(), nullptr));
}

bool isLockedError(const GError* error)
{
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
        return true;
    }
    // The service's own error when it travels as a plain D-Bus error.
    return g_dbus_error_is_remote_error(error) &&
           std::unique_ptr<gchar, decltype(&g_free)>(g_dbus_error_get_remote_error(error), &g_free).get() ==
               std::string_view("org.freedesktop.Secret.Error.IsLocked");
}

// Takes the error out of a failed call and throws it as our own.
[[noreturn]] void throwFailure(GError* raw, const char* operation)
{
    std::unique_ptr<GError, ErrorRelease> error(raw);
    const auto kind = error && isLockedError(error.get()) ? CredentialStoreError::Kind::locked
                                                          : CredentialStoreError::Kind::failed;
    const QString detail = QStringLiteral("%1 failed: %2")
                               .arg(QString::fromLatin1(operation),
                                    error ? QString::fromUtf8(error->message) : QStringLiteral("no answer"));
    throw CredentialStoreError(kind, detail);
}

// The Secret Service with a transfer session open (one per process,
// shared by libsecret).
Service secretService(const char* operation)
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (error || !service) {
        if (service) {
            g_object_unref(service);
        }
        throwFailure(error, operation);
    }
    return Service(service);
}

// The items of the service and account, as the service sorts them: unlocked
// and locked. Nothing is unlocked.
struct FoundItems {
    Paths unlocked;
    Paths locked;
};

FoundItems searchItems(SecretService* service, const QString& serviceName, const QString& account,
                       const char* operation)
{
    const Attributes attributes = attributesOf(serviceName, account);
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    GError* error = nullptr;
    const gboolean found = secret_service_search_for_dbus_paths_sync(service, credentialSchema(), attributes.get(),
                                                                      nullptr, &unlocked, &locked, &error);
    FoundItems items{Paths(unlocked), Paths(locked)};
    if (!found || error) {
        throwFailure(error, operation);
    }
    return items;
}

bool isEmpty(const Paths& paths)
{
    return !paths || !paths.get()[0];
}

} // namespace

void SecretServiceCredentialStore::connectAhead()
{
    // GLib's workers: the first task run in a thread starts the thread that
    // starts them (and one of them); GLib starts every later one there.
    g_autoptr(GTask) task = g_task_new(nullptr, nullptr, nullptr, nullptr);
    g_task_run_in_thread_sync(task, [](GTask*, gpointer, gpointer, GCancellable*) {});

    // libsecret keeps the service it hands out for the whole process.
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    g_clear_object(&service);
    if (error) {
        qCDebug(lcPlatformCredentials) << "no Secret Service to connect to ahead:" << error->message;
        g_error_free(error);
    }
}

std::optional<QString> SecretServiceCredentialStore::read(const QString& service, const QString& account)
{
    constexpr const char* operation = "reading a credential";
    const Service secrets = secretService(operation);
    const FoundItems items = searchItems(secrets.get(), service, account, operation);
    if (isEmpty(items.unlocked)) {
        if (!isEmpty(items.locked)) {
            throw CredentialStoreError(CredentialStoreError::Kind::locked, QStringLiteral("the credential is locked"));
        }
        return std::nullopt;
    }
    GError* error = nullptr;
    SecretValue* value =
        secret_service_get_secret_for_dbus_path_sync(secrets.get(), items.unlocked.get()[0], nullptr, &error);
    if (error || !value) {
        if (value) {
            secret_value_unref(value);
        }
        throwFailure(error, operation);
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString secret = decoder.decode(QByteArrayView(bytes, static_cast<qsizetype>(length)));
    secret_value_unref(value);
    if (decoder.hasError()) {
        throw CredentialStoreError(CredentialStoreError::Kind::failed,
                                   QStringLiteral("the credential's secret is not UTF-8 text"));
    }
    return secret;
}

void SecretServiceCredentialStore::write(const QString& service, const QString& account, const QString& secret)
{
    const Attributes attributes = attributesOf(service, account);
    const QByteArray label = QStringLiteral("Ferrotune: %1").arg(account).toUtf8();
    QByteArray secretText = secret.toUtf8();
    const QByteArray collection = collectionPath_.toUtf8();
    GError* error = nullptr;
    const gboolean stored = secret_password_storev_sync(credentialSchema(), attributes.get(),
                                                        collection.isEmpty() ? SECRET_COLLECTION_DEFAULT
                                                                             : collection.constData(),
                                                        label.constData(),
                                                        secretText.constData(), nullptr, &error);
    secretText.fill('\0');
    if (!stored || error) {
        throwFailure(error, "storing a credential");
    }
}

void SecretServiceCredentialStore::remove(const QString& service, const QString& account)
{
    constexpr const char* operation = "deleting a credential";
    const Service secrets = secretService(operation);
    const FoundItems items = searchItems(secrets.get(), service, account, operation);
    // A locked item cannot be deleted without the user: refuse before
    // deleting any, so the caller sees the failure and nothing half done.
    if (!isEmpty(items.locked)) {
        throw CredentialStoreError(CredentialStoreError::Kind::locked,
                                   QStringLiteral("the credential to delete is locked"));
    }
    if (isEmpty(items.unlocked)) {
        return;
    }
    for (gchar** path = items.unlocked.get(); *path; ++path) {
        GError* error = nullptr;
        if (!secret_service_delete_item_dbus_path_sync(secrets.get(), *path, nullptr, &error) || error) {
            throwFailure(error, operation);
        }
    }
    qCDebug(lcPlatformCredentials) << "deleted a credential of" << service;
}

} // namespace ferrotune
