#pragma once

// The only way the program reads and changes the stored source connections.
// The registry lives as JSON bytes under "sourceService.connections.v2" of the
// library's preferences; each connection's token lives in the credential
// store, keyed by the connection's endpoint. Every operation reads and checks
// the stored registry anew and writes it back whole; an invalid stored
// registry is never repaired or overwritten. Tokens go to the credential
// store first and the registry second, so a failed token step leaves the
// stored registry as it was; when the registry write then fails, the tokens
// are put back as they were, so a listed entry never loses its token. A
// token that cannot be read (a damaged item) cannot be put back: a change
// replaces or deletes it all the same, and a failed registry write leaves
// what the change wrote in its place (the new token, or none after a
// deletion or a change of address). A locked keyring stops a change before
// anything is written.
//
// The import writes the registry behind and awaits the write's answer; the
// management operations (not on the import's road) wait for it.
//
// Main thread only.

#include <app/sources/SourceConnectionRegistry.h>
#include <runtime/errors/ErrorDescription.h>
#include <service-client/connection/SourceConnectionConfiguration.h>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QFuture>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace ferrotune {

class CredentialStore;
class CredentialWriter;
class PreferencesStore;

// The user-facing failures of connection input, tokens and the registry.
class SourceConnectionStoreError final : public std::exception, public UserFacingError {
public:
    enum class Kind {
        credential,
        authorizationRequired,
        addressRequired,
        credentialRequired,
        invalidInput,
        registry,
        nameRequired,
        invalidName,
        duplicateAddress,
    };

    explicit SourceConnectionStoreError(Kind kind) noexcept : kind_(kind) {}

    Kind kind() const noexcept { return kind_; }
    QString description() const override;
    const char* what() const noexcept override;

    bool operator==(const SourceConnectionStoreError& other) const noexcept { return kind_ == other.kind_; }

private:
    Kind kind_;
};

// The token operations of a flow, replaceable so that a flow can keep the
// credential store out. Each throws SourceConnectionStoreError.
struct SourceCredentialAccess {
    std::function<std::optional<QString>(const QString& endpoint)> read;
    std::function<void(const SourceConnectionConfiguration&)> write;
    std::function<void(const QString& endpoint)> remove;

    // The three operations on a credential store (which must outlive them).
    static SourceCredentialAccess of(CredentialStore& store);
};

class SourceConnectionStore {
public:
    using ConnectionError = SourceConnectionStoreError;

    static constexpr const char* registryKey = "sourceService.connections.v2";
    static constexpr const char* legacyEndpointKey = "sourceService.userImportedEndpoint.v1";
    // The service of every token item; the account is the endpoint.
    static QString credentialService();

    // Reads and checks the stored registry; migrates the legacy single
    // endpoint once. Empty preferences give an empty registry and write
    // nothing. Throws registry for anything unreadable or invalid.
    static SourceConnectionRegistry registry(PreferencesStore& defaults);

    // How the import stores a token: a future that finishes once the token
    // is stored, or carries why not (a SourceConnectionStoreError, or the
    // CredentialStoreError of the keyring).
    using CredentialWrite = std::function<QFuture<void>(const SourceConnectionConfiguration&)>;
    // The token written on the credential writer's worker, so the main thread
    // never waits for the keyring (the writer must outlive the call; what it
    // queued runs anyway).
    static CredentialWrite writingBehind(CredentialWriter& writer);

    // The import path: adds the connection of the configuration, or reuses
    // the entry with its endpoint (keeping its id and name), makes it active,
    // writes the token and, once it is stored, the registry. The registry is
    // in memory as soon as the token is; the task ends when the registry's
    // write answers (registry when refused, the list then as it was), so the
    // main thread never waits for the keyring or the disk. An invalid stored
    // list throws from the call itself; a token that cannot be stored fails
    // the task (credential, or authorizationRequired when the keyring is
    // locked) and stores no list. The preferences must outlive the task.
    static QCoro::Task<void> save(const SourceConnectionConfiguration& configuration, PreferencesStore& defaults,
                                  const CredentialWrite& writeCredential);
    // save() with the token written at once on the calling thread.
    static QCoro::Task<void> save(const SourceConnectionConfiguration& configuration, PreferencesStore& defaults,
                                  const std::function<void(const SourceConnectionConfiguration&)>& writeCredential);

    // The management path: adds (id absent; the new entry becomes active) or
    // edits (id given; the active id stays) a named connection. A changed
    // endpoint deletes the previous endpoint's token; when that fails the new
    // token is deleted again and nothing is stored. When the registry write
    // fails, every token is put back as it was, so the stored entries keep
    // theirs.
    static void saveManaged(const SourceConnectionConfiguration& configuration, const std::optional<QString>& id,
                            const QString& name, PreferencesStore& defaults,
                            const SourceCredentialAccess& credentials);

    static void rename(const QString& id, const QString& name, PreferencesStore& defaults);
    static void activate(const QString& id, PreferencesStore& defaults);
    // Removes the connection and its token; no other becomes active. Returns
    // whether it was the active one. When the registry write fails, the token
    // is put back, so the entry still listed keeps it.
    static bool remove(const QString& id, PreferencesStore& defaults, const SourceCredentialAccess& credentials);

    // The token of an endpoint, absent when none is stored. Never asks the
    // user: a locked keyring fails with authorizationRequired.
    static std::optional<QString> credential(CredentialStore& store, const QString& endpoint);
    static void persistCredential(CredentialStore& store, const SourceConnectionConfiguration& configuration);
    // A missing token is no error; a locked or failing keyring is.
    static void deleteCredential(CredentialStore& store, const QString& endpoint);

    // The configuration of a stored entry from its endpoint and its token;
    // absent when the endpoint is no URL or no token is stored.
    static std::optional<SourceConnectionConfiguration> configuration(
        const SourceConnectionRegistry::Entry& entry,
        const std::function<std::optional<QString>(const QString&)>& readCredential);

    // The trimmed name: not empty, at most 60 characters, one line, no
    // control characters. Throws nameRequired or invalidName.
    static QString validatedName(const QString& name);

    // The stored form: {"entries":[{"id","endpoint","name"?}],"activeID"?}.
    static QByteArray encode(const SourceConnectionRegistry& registry);
    // The endpoint text of a configuration (its canonical base URL).
    static QString endpoint(const SourceConnectionConfiguration& configuration);

private:
    // The rest of save(), once the token's write has been asked for; the
    // preferences outlive the task, as save() asks of its caller.
    static QCoro::Task<void> storeAfterToken(QFuture<void> tokenWrite, SourceConnectionConfiguration configuration,
                                             PreferencesStore* defaults);
};

// What the user typed into the import form, as a configuration.
class SourceImportInput {
public:
    // Throws addressRequired (blank address), credentialRequired (empty
    // token; the token is taken as typed) or invalidInput.
    static SourceConnectionConfiguration configuration(const QString& endpoint, const QString& token);
};

} // namespace ferrotune
