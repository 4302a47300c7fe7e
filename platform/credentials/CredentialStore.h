#pragma once

// Secrets of the program (the bearer tokens of source connections), kept apart
// from the preferences. An item is named by a service text and an account
// text; its secret is UTF-8 text. Reads never ask the user anything: a secret
// that is there but locked is reported as locked, never as missing.

#include <QHash>
#include <QPair>
#include <QString>

#include <exception>
#include <mutex>
#include <optional>

namespace ferrotune {

// Why the credential store could not answer. The text is for the log and
// never holds a secret.
class CredentialStoreError final : public std::exception {
public:
    enum class Kind {
        // The item or its collection is locked: only the user can open it.
        locked,
        // Anything else: no store running, refused, damaged item.
        failed,
    };

    CredentialStoreError(Kind kind, QString detail);

    Kind kind() const noexcept { return kind_; }
    const QString& detail() const noexcept { return detail_; }
    const char* what() const noexcept override { return what_.constData(); }

private:
    Kind kind_;
    QString detail_;
    QByteArray what_;
};

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The stored secret, or absent when no item exists. Throws
    // CredentialStoreError (locked when the item exists but is locked).
    virtual std::optional<QString> read(const QString& service, const QString& account) = 0;
    // Creates the item or replaces its secret. Throws CredentialStoreError.
    virtual void write(const QString& service, const QString& account, const QString& secret) = 0;
    // Deletes the item; a missing item is no error. A locked item is not
    // deleted and fails with locked. Throws CredentialStoreError.
    virtual void remove(const QString& service, const QString& account) = 0;
};

// Secrets held in memory only: the tests and the self-check modes, which must
// never touch the user's keyring. A failure can be armed for every operation.
// Any thread may call it.
class InMemoryCredentialStore final : public CredentialStore {
public:
    InMemoryCredentialStore() = default;
    // Takes the other's items and failures, leaving it empty.
    InMemoryCredentialStore& operator=(InMemoryCredentialStore&& other) noexcept;

    std::optional<QString> read(const QString& service, const QString& account) override;
    void write(const QString& service, const QString& account, const QString& secret) override;
    void remove(const QString& service, const QString& account) override;

    // While set, every operation fails with this kind and changes nothing.
    void setFailure(std::optional<CredentialStoreError::Kind> failure);
    // Makes one item (created when missing) fail on its own while the others
    // answer. failed: a damaged item, whose reads fail; a write replaces it
    // and a remove deletes it. locked: an item only the user could open;
    // every operation on it fails and changes nothing.
    void setItemFailure(const QString& service, const QString& account, CredentialStoreError::Kind failure);
    int itemCount() const;

private:
    using Key = QPair<QString, QString>;

    void throwIfFailing() const;
    // Throws when the item fails on its own: for every failure, or only for a
    // locked item.
    void throwIfItemFails(const Key& key, bool onlyWhenLocked) const;

    mutable std::mutex mutex_;
    QHash<Key, QString> items_;
    QHash<Key, CredentialStoreError::Kind> itemFailures_;
    std::optional<CredentialStoreError::Kind> failure_;
};

} // namespace ferrotune
