/*
 * Keeps the list of source connections in the preferences and each connection's token in the
 * credential store, tied together by the endpoint's canonical text. Each operation reads the list
 * through registry(), which refuses a damaged one, changes that copy, and writes the whole list
 * back as JSON. An import goes through save(), which waits for the token write without blocking
 * and then stores the list. The management calls block instead, and those that touch tokens note
 * the old ones first, so that a failed step can put them back. Failures of either store reach
 * callers as SourceConnectionStoreError.
 */
#include <app/sources/SourceConnectionStore.h>

#include <app/sources/Logging.h>
#include <app/texts/SourceTexts.h>
#include <platform/credentials/CredentialStore.h>
#include <platform/credentials/CredentialWriter.h>
#include <platform/preferences/PreferencesStore.h>
#include <runtime/json/Json.h>

#include <QCoro/QCoroFuture>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QUrl>
#include <QUuid>

#include <algorithm>

namespace ferrotune {
namespace {

using Kind = SourceConnectionStoreError::Kind;
using Registry = SourceConnectionRegistry;

[[noreturn]] void fail(Kind kind)
{
    throw SourceConnectionStoreError(kind);
}

QString newConnectionID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The canonical text of an endpoint text, or absent when it is none.
std::optional<QString> canonicalEndpoint(const QString& text)
{
    // Only a refused address counts as "none"; other exceptions pass through to the caller.
    try {
        return SourceConnectionConfiguration::canonicalBaseURL(text).toString(QUrl::FullyEncoded);
    } catch (const SourceConnectionError&) {
        return std::nullopt;
    }
}

// A stored name must be exactly what validatedName would return, so " Home " is refused because
// trimming changes it. Having no name is valid.
bool isValidName(const std::optional<QString>& name)
{
    if (!name) {
        return true;
    }
    try {
        return SourceConnectionStore::validatedName(*name) == *name;
    } catch (const SourceConnectionStoreError&) {
        return false;
    }
}

// Holds the rules of a stored list: ids and endpoints are unique, the active id is listed, and
// each entry has an id, a valid name or none, and a canonical endpoint. One broken entry refuses
// the whole list.
void checkIntegrity(const Registry& registry)
{
    QSet<QString> ids;
    QSet<QString> endpoints;
    for (const auto& entry : registry.entries) {
        ids.insert(entry.id);
        endpoints.insert(entry.endpoint);
    }
    // Sets drop duplicates, so two entries with the same endpoint give one endpoint against a
    // count of two.
    const auto count = static_cast<qsizetype>(registry.entries.size());
    if (ids.size() != count || endpoints.size() != count) {
        fail(Kind::registry);
    }
    // A list without an active id is valid; removing the active connection leaves it so.
    if (registry.activeID && !registry.active()) {
        fail(Kind::registry);
    }
    for (const auto& entry : registry.entries) {
        // An endpoint that is no address at all gives an absent value, which also differs from the
        // stored text and is refused here.
        if (entry.id.isEmpty() || !isValidName(entry.name) || canonicalEndpoint(entry.endpoint) != entry.endpoint) {
            fail(Kind::registry);
        }
    }
}

// Reads the structure only; whether the values fit together is for checkIntegrity, which
// registry() calls next.
Registry decodeRegistry(const QByteArray& bytes)
{
    const Json json = parseJson(bytes);
    const JsonObjectReader reader(json, {});
    Registry registry;
    const Json& entries = reader.requiredValue("entries");
    if (!entries.is_array()) {
        fail(Kind::registry);
    }
    for (const Json& item : entries) {
        const JsonObjectReader entry(item, {});
        registry.entries.push_back({entry.required<QString>("id"), entry.required<QString>("endpoint"),
                                    entry.optional<QString>("name")});
    }
    registry.activeID = reader.optional<QString>("activeID");
    return registry;
}

// Does not return: fail() throws, so code after a call to this runs only when the write was
// accepted.
void refused()
{
    qCWarning(lcAppSources) << "the preferences refused the connection list";
    fail(Kind::registry);
}

// Off the session's road (management, a one-time migration): waits for the
// write, so that a refusal shows at once.
void store(PreferencesStore& defaults, const QByteArray& encoded)
{
    if (!defaults.commitAndWait({{QString::fromLatin1(SourceConnectionStore::registryKey), encoded}})) {
        refused();
    }
}

// On the import's road: the list is in memory at once; the import awaits its
// write without holding the main thread.
QCoro::Task<void> awaitStored(QFuture<bool> writing)
{
    const bool stored = co_await writing;
    if (!stored) {
        refused();
    }
}

// The changeable counterpart of Registry::entry. The pointer leads into the vector, so it must not
// be used after entries are added or erased.
Registry::Entry* findEntry(Registry& registry, const QString& id)
{
    const auto found = std::find_if(registry.entries.begin(), registry.entries.end(),
                                    [&](const Registry::Entry& entry) { return entry.id == id; });
    return found == registry.entries.end() ? nullptr : &*found;
}

// Keyring failures as the user sees them. The detail goes to the log; it
// never holds the token.
[[noreturn]] void failCredential(const CredentialStoreError& error)
{
    qCWarning(lcAppSources) << "credential store:" << error.detail();
    // A locked keyring gets its own kind because the user can unlock it; tokenBeforeChange also
    // relies on the difference to stop a change.
    fail(error.kind() == CredentialStoreError::Kind::locked ? Kind::authorizationRequired : Kind::credential);
}

} // namespace

// The text for the user, while what() gives a fixed identifier for the log. The return after the
// switch covers a value outside the enum.
QString SourceConnectionStoreError::description() const
{
    namespace t = texts::sources;
    switch (kind_) {
    case Kind::credential: return t::credentialFailed();
    case Kind::authorizationRequired: return t::authorizationRequired();
    case Kind::addressRequired: return t::addressRequired();
    case Kind::credentialRequired: return t::credentialRequired();
    case Kind::invalidInput: return t::invalidInput();
    case Kind::registry: return t::registryUnreadable();
    case Kind::nameRequired: return t::nameRequired();
    case Kind::invalidName: return t::invalidName();
    case Kind::duplicateAddress: return t::duplicateAddress();
    }
    return t::registryUnreadable();
}

const char* SourceConnectionStoreError::what() const noexcept
{
    switch (kind_) {
    case Kind::credential: return "SourceConnectionStore.ConnectionError.credential";
    case Kind::authorizationRequired: return "SourceConnectionStore.ConnectionError.authorizationRequired";
    case Kind::addressRequired: return "SourceConnectionStore.ConnectionError.addressRequired";
    case Kind::credentialRequired: return "SourceConnectionStore.ConnectionError.credentialRequired";
    case Kind::invalidInput: return "SourceConnectionStore.ConnectionError.invalidInput";
    case Kind::registry: return "SourceConnectionStore.ConnectionError.registry";
    case Kind::nameRequired: return "SourceConnectionStore.ConnectionError.nameRequired";
    case Kind::invalidName: return "SourceConnectionStore.ConnectionError.invalidName";
    case Kind::duplicateAddress: return "SourceConnectionStore.ConnectionError.duplicateAddress";
    }
    return "SourceConnectionStore.ConnectionError";
}

// The functions keep a reference to the store, so it must outlive the returned object. They go
// through the static methods below, so keyring errors arrive already translated.
SourceCredentialAccess SourceCredentialAccess::of(CredentialStore& store)
{
    return {
        [&store](const QString& endpoint) { return SourceConnectionStore::credential(store, endpoint); },
        [&store](const SourceConnectionConfiguration& configuration) {
            SourceConnectionStore::persistCredential(store, configuration);
        },
        [&store](const QString& endpoint) { SourceConnectionStore::deleteCredential(store, endpoint); },
    };
}

// The writer is held by reference and must outlive the returned function. A failed write is not
// translated here: its CredentialStoreError travels in the future until storeAfterToken turns it
// into a store error.
SourceConnectionStore::CredentialWrite SourceConnectionStore::writingBehind(CredentialWriter& writer)
{
    return [&writer](const SourceConnectionConfiguration& configuration) {
        return writer.write(credentialService(), endpoint(configuration), configuration.token());
    };
}

// Tokens are filed under this service name and the endpoint, so changing either text would leave
// the tokens already stored out of reach.
QString SourceConnectionStore::credentialService()
{
    return QString::fromLatin1(PreferencesStore::standardSuite) + QStringLiteral(".user-imported-source-service");
}

// This text is both the entry's endpoint and the token's key. It has to equal what
// canonicalEndpoint yields, or the next registry() call refuses the list that was just written.
QString SourceConnectionStore::endpoint(const SourceConnectionConfiguration& configuration)
{
    return configuration.baseURL().toString(QUrl::FullyEncoded);
}

QByteArray SourceConnectionStore::encode(const SourceConnectionRegistry& registry)
{
    Json entries = Json::array();
    for (const auto& entry : registry.entries) {
        JsonObjectWriter writer({});
        writer.set("id", entry.id).set("endpoint", entry.endpoint).setOptional("name", entry.name);
        entries.push_back(writer.take());
    }
    Json root = Json::object();
    root["entries"] = std::move(entries);
    // Without an active connection the key is left out altogether.
    if (registry.activeID) {
        root["activeID"] = registry.activeID->toStdString();
    }
    return serializeJson(root);
}

// Returns the checked list, or an empty one when nothing is stored. A single endpoint under the
// legacy key is turned into a list once, so this read can also write to the preferences and can
// fail when they refuse.
SourceConnectionRegistry SourceConnectionStore::registry(PreferencesStore& defaults)
{
    const QString key = QString::fromLatin1(registryKey);
    const QString legacyKey = QString::fromLatin1(legacyEndpointKey);
    if (const auto stored = defaults.object(key)) {
        // toByteArray() would convert other types, such as a string, without complaint, so the
        // type is checked first.
        if (stored->typeId() != QMetaType::QByteArray) {
            fail(Kind::registry);
        }
        Registry registry;
        try {
            registry = decodeRegistry(stored->toByteArray());
        } catch (const SourceConnectionStoreError&) {
            throw;
        } catch (const std::exception& error) {
            qCWarning(lcAppSources) << "the stored connection list does not decode:" << error.what();
            fail(Kind::registry);
        }
        checkIntegrity(registry);
        // A legacy key can remain when a migration stopped between storing the list and removing
        // the key. It is dropped only once the new list has passed its checks.
        if (defaults.object(legacyKey)) {
            defaults.remove(legacyKey);
        }
        return registry;
    }

    const auto legacy = defaults.string(legacyKey);
    if (!legacy) {
        return {};
    }
    // The old value is not normalised: a text that canonicalising would alter is refused just like
    // one that is no address.
    if (canonicalEndpoint(*legacy) != *legacy) {
        fail(Kind::registry);
    }
    Registry migrated;
    migrated.entries.push_back({newConnectionID(), *legacy, std::nullopt});
    migrated.activeID = migrated.entries.front().id;
    // The list is stored before the legacy key goes. A refused write throws here, and the old
    // endpoint is still there for the next read.
    store(defaults, encode(migrated));
    defaults.remove(legacyKey);
    return migrated;
}

// Not a coroutine itself: the check and the start of the token write happen during the call, and
// an invalid list throws straight to the caller rather than through the task. The preferences must
// outlive the returned task.
QCoro::Task<void> SourceConnectionStore::save(const SourceConnectionConfiguration& configuration,
                                              PreferencesStore& defaults, const CredentialWrite& writeCredential)
{
    // An invalid stored list stops the import before its token is written.
    SourceConnectionStore::registry(defaults);
    return storeAfterToken(writeCredential(configuration), configuration, &defaults);
}

QCoro::Task<void> SourceConnectionStore::save(
    const SourceConnectionConfiguration& configuration, PreferencesStore& defaults,
    const std::function<void(const SourceConnectionConfiguration&)>& writeCredential)
{
    // Capturing the callback by reference is enough because the other overload calls it before
    // returning. A thrown error is packed into the future, so it takes the same path through
    // storeAfterToken as a failed asynchronous write.
    return save(configuration, defaults, CredentialWrite([&writeCredential](const SourceConnectionConfiguration& written) {
        try {
            writeCredential(written);
        } catch (...) {
            return QtFuture::makeExceptionalFuture(std::current_exception());
        }
        return QtFuture::makeReadyFuture();
    }));
}

// The list is read again once the token is stored, so that what changed it
// meanwhile is kept.
QCoro::Task<void> SourceConnectionStore::storeAfterToken(QFuture<void> tokenWrite,
                                                         SourceConnectionConfiguration configuration,
                                                         PreferencesStore* defaults)
{
    // The configuration is a by-value parameter, kept in the coroutine's frame, because the
    // caller's object may be gone when the token write ends. If that write fails, the list is left
    // as it was.
    try {
        co_await tokenWrite;
    } catch (const CredentialStoreError& error) {
        failCredential(error);
    }
    Registry registry = SourceConnectionStore::registry(*defaults);
    const QString endpointText = endpoint(configuration);
    const auto existing = std::find_if(registry.entries.begin(), registry.entries.end(),
                                       [&](const Registry::Entry& entry) { return entry.endpoint == endpointText; });
    QString id;
    // Importing a known endpoint again keeps its entry, with id and name; an unknown one is
    // appended without a name. Either way it becomes the active connection.
    if (existing != registry.entries.end()) {
        id = existing->id;
    } else {
        id = newConnectionID();
        registry.entries.push_back({id, endpointText, std::nullopt});
    }
    registry.activeID = id;
    QVariantMap values;
    values.insert(QString::fromLatin1(registryKey), encode(registry));
    co_await awaitStored(defaults->commitValues(values));
}

namespace {

// An endpoint's token as it is before a change, so that a failed step can put
// it back: the token, none, or unknown when its item cannot be read.
struct TokenBefore {
    // Known with no token means there was none, so restoring deletes; not known means restoring
    // leaves the item alone. The default value is the first of these.
    bool known = true;
    std::optional<QString> token;
};

// A token that cannot be read (a secret that is not text, a damaged item)
// is unknown, and the change goes on to replace or delete it. A locked
// keyring stops the change before anything is written: only the user can
// open it.
TokenBefore tokenBeforeChange(const QString& endpoint, const SourceCredentialAccess& credentials)
{
    try {
        return {true, credentials.read(endpoint)};
    } catch (const SourceConnectionStoreError& error) {
        if (error.kind() == Kind::authorizationRequired) {
            throw;
        }
        qCWarning(lcAppSources) << "a token that cannot be read is replaced without being kept:" << error.what();
        return {false, std::nullopt};
    }
}

// Puts an endpoint's token back as it was before a failed change: the saved
// token written again, or none when there was none. An unknown token cannot
// be put back: what the change left there stays, since the token the user
// has just given is the best one there is.
void restoreCredential(const QString& endpoint, const TokenBefore& before, const SourceCredentialAccess& credentials)
{
    if (!before.known) {
        qCWarning(lcAppSources) << "a token that could not be read is not put back after a failed change";
        return;
    }
    try {
        if (!before.token) {
            credentials.remove(endpoint);
            return;
        }
        // Builds the configuration from the remembered token: the reader passed in ignores its
        // argument, so the credential store is not read again. The empty id is never stored.
        const auto saved = SourceConnectionStore::configuration(
            {QString(), endpoint, std::nullopt}, [&before](const QString&) { return before.token; });
        if (saved) {
            credentials.write(*saved);
        }
    } catch (const std::exception& error) {
        // The error is logged and not passed on, so that the caller's rethrow reports the failure
        // that started the restoring.
        qCWarning(lcAppSources) << "could not restore a token after a failed change:" << error.what();
    }
}

} // namespace

// Adds a connection when no id is given, otherwise edits that entry. All checks come before the
// first write; then the new token is written, the token at an abandoned address is removed, and
// the list is stored last.
void SourceConnectionStore::saveManaged(const SourceConnectionConfiguration& configuration,
                                        const std::optional<QString>& id, const QString& name,
                                        PreferencesStore& defaults, const SourceCredentialAccess& credentials)
{
    Registry registry = SourceConnectionStore::registry(defaults);
    const QString validName = validatedName(name);
    const QString endpointText = endpoint(configuration);
    for (const auto& entry : registry.entries) {
        // An edit may keep its own address, but an address held by another entry is refused. For a
        // new connection any match is a duplicate.
        if (entry.endpoint == endpointText && (!id || entry.id != *id)) {
            fail(Kind::duplicateAddress);
        }
    }
    std::optional<Registry::Entry> previous;
    const QString entryID = id ? *id : newConnectionID();
    if (id) {
        const Registry::Entry* found = registry.entry(*id);
        if (!found) {
            fail(Kind::registry);
        }
        // A copy, because the entry itself is overwritten below while its old endpoint is still
        // needed.
        previous = *found;
    }
    const Registry::Entry updated{entryID, endpointText, validName};
    // Only an added connection becomes active; editing one leaves the active id as it was.
    if (Registry::Entry* slot = findEntry(registry, entryID)) {
        *slot = updated;
    } else {
        registry.entries.push_back(updated);
        registry.activeID = entryID;
    }
    // Encoded before any token is touched, so an exception from encoding changes nothing.
    const QByteArray encoded = encode(registry);
    const bool moves = previous && previous->endpoint != endpointText;
    // The tokens as they are now, so that a failed step can put them back.
    const TokenBefore replacedToken = tokenBeforeChange(endpointText, credentials);
    // When an edit moves from address A to B, replacedToken is what B held before and movedToken
    // is what A held. Without a move the second is never used.
    const TokenBefore movedToken = moves ? tokenBeforeChange(previous->endpoint, credentials) : TokenBefore{};
    credentials.write(configuration);
    if (moves) {
        try {
            credentials.remove(previous->endpoint);
        } catch (...) {
            // The new token must not outlive the failed edit, unless the
            // token it replaced cannot be put back.
            restoreCredential(endpointText, replacedToken, credentials);
            throw;
        }
    }
    try {
        // This waits for the result, so a refusal is known while the remembered tokens are still
        // at hand.
        store(defaults, encoded);
    } catch (...) {
        // The registry still names the old endpoint: it keeps its token. A
        // token that could not be read stays as the change left it: a new
        // token in its place, or none at an address the edit left.
        if (moves) {
            restoreCredential(previous->endpoint, movedToken, credentials);
        }
        restoreCredential(endpointText, replacedToken, credentials);
        throw;
    }
}

// Touches neither tokens nor the active id. The name is validated before the entry is assigned,
// and an unknown id fails as a registry error.
void SourceConnectionStore::rename(const QString& id, const QString& name, PreferencesStore& defaults)
{
    Registry registry = SourceConnectionStore::registry(defaults);
    Registry::Entry* entry = findEntry(registry, id);
    if (!entry) {
        fail(Kind::registry);
    }
    entry->name = validatedName(name);
    store(defaults, encode(registry));
}

void SourceConnectionStore::activate(const QString& id, PreferencesStore& defaults)
{
    Registry registry = SourceConnectionStore::registry(defaults);
    // Keeps the rule that the active id names a listed entry; otherwise the stored list would be
    // refused at the next read.
    if (!registry.entry(id)) {
        fail(Kind::registry);
    }
    registry.activeID = id;
    store(defaults, encode(registry));
}

// Deletes the token first and the entry after it, and returns whether the active connection was
// the one removed. No other connection is made active in its place.
bool SourceConnectionStore::remove(const QString& id, PreferencesStore& defaults,
                                   const SourceCredentialAccess& credentials)
{
    Registry registry = SourceConnectionStore::registry(defaults);
    const Registry::Entry* entry = registry.entry(id);
    if (!entry) {
        fail(Kind::registry);
    }
    // Copied before the erase, which invalidates the entry pointer.
    const QString endpointText = entry->endpoint;
    const bool wasActive = registry.activeID == id;
    std::erase_if(registry.entries, [&](const Registry::Entry& e) { return e.id == id; });
    if (wasActive) {
        // An active id naming no entry would fail checkIntegrity on the next read.
        registry.activeID.reset();
    }
    const QByteArray encoded = encode(registry);
    // The token as it is now, so that a failed registry write can put it back.
    const TokenBefore token = tokenBeforeChange(endpointText, credentials);
    // If this throws, the stored list has not been changed and still names the connection.
    credentials.remove(endpointText);
    try {
        store(defaults, encoded);
    } catch (...) {
        // The entry stays listed: it keeps its token.
        restoreCredential(endpointText, token, credentials);
        throw;
    }
    return wasActive;
}

std::optional<QString> SourceConnectionStore::credential(CredentialStore& store, const QString& endpoint)
{
    try {
        return store.read(credentialService(), endpoint);
    } catch (const CredentialStoreError& error) {
        // failCredential never returns, so this path needs no return value.
        failCredential(error);
    }
}

void SourceConnectionStore::persistCredential(CredentialStore& store,
                                              const SourceConnectionConfiguration& configuration)
{
    try {
        store.write(credentialService(), endpoint(configuration), configuration.token());
    } catch (const CredentialStoreError& error) {
        failCredential(error);
    }
}

void SourceConnectionStore::deleteCredential(CredentialStore& store, const QString& endpoint)
{
    try {
        store.remove(credentialService(), endpoint);
    } catch (const CredentialStoreError& error) {
        failCredential(error);
    }
}

// Absent when the endpoint is not a strict URL, in which case the token is not even asked for, or
// when there is no token. Errors from the reader pass through.
std::optional<SourceConnectionConfiguration> SourceConnectionStore::configuration(
    const SourceConnectionRegistry::Entry& entry,
    const std::function<std::optional<QString>(const QString&)>& readCredential)
{
    if (!QUrl(entry.endpoint, QUrl::StrictMode).isValid()) {
        return std::nullopt;
    }
    const auto token = readCredential(entry.endpoint);
    if (!token) {
        return std::nullopt;
    }
    return SourceConnectionConfiguration(entry.endpoint, *token);
}

// Returns the trimmed name or throws. Its result passes unchanged when validated again, which
// isValidName depends on for stored names.
QString SourceConnectionStore::validatedName(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        fail(Kind::nameRequired);
    }
    int characters = 0;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
    // Counts characters as the user sees them: an "e" followed by a combining accent is one, not
    // two. Sixty are accepted, sixty-one refused.
    while (graphemes.toNextBoundary() != -1) {
        ++characters;
    }
    if (characters > 60) {
        fail(Kind::invalidName);
    }
    // Going through UCS-4 checks a character beyond 16 bits as a whole instead of as two
    // surrogates. Line breaks and tabs inside the name are refused, as are invisible format
    // characters such as the zero-width joiner.
    for (const char32_t scalar : trimmed.toUcs4()) {
        const auto category = QChar::category(scalar);
        if (category == QChar::Other_Control || category == QChar::Other_Format) {
            fail(Kind::invalidName);
        }
    }
    return trimmed;
}

// The order of the checks decides which error the user sees: with both fields empty it is the
// missing address. Only the address is trimmed; the token is used exactly as given.
SourceConnectionConfiguration SourceImportInput::configuration(const QString& endpoint, const QString& token)
{
    const QString address = endpoint.trimmed();
    if (address.isEmpty()) {
        fail(Kind::addressRequired);
    }
    if (token.isEmpty()) {
        fail(Kind::credentialRequired);
    }
    if (!QUrl(address, QUrl::StrictMode).isValid()) {
        fail(Kind::invalidInput);
    }
    try {
        // The constructor may refuse more than the strict URL check does; whatever standard
        // exception it throws becomes the same input error.
        return SourceConnectionConfiguration(address, token);
    } catch (const std::exception&) {
        fail(Kind::invalidInput);
    }
}

} // namespace ferrotune
