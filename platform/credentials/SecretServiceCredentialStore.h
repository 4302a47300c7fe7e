#pragma once

// The credential store of the desktop: the Secret Service (gnome-keyring,
// KWallet) over libsecret. Items are generic passwords of the schema
// "app.ferrotune.player.Credential" with the attributes "service" and
// "account", stored in the default collection (or one named at creation).
//
// Reading and deleting never unlock anything: a locked item fails with
// CredentialStoreError::locked, so a locked keyring is never mistaken for a
// missing token or for a successful delete. Without a session bus or a
// Secret Service every call fails (kind failed).
//
// The calls are synchronous D-Bus round trips, from any thread; the
// program makes its token writes on a worker (CredentialWriter).

#include <platform/credentials/CredentialStore.h>

namespace ferrotune {

class SecretServiceCredentialStore final : public CredentialStore {
public:
    // Writes into the collection with the given D-Bus object path, or into
    // the default collection when none is given. Reads and deletes find an
    // item in any collection.
    explicit SecretServiceCredentialStore(QString collectionPath = {}) : collectionPath_(std::move(collectionPath)) {}

    // Connects to the Secret Service and opens the transfer session that
    // every store of the process shares, and starts the GLib thread that
    // starts the workers libsecret's calls hand work to. Meant for a worker
    // while the program starts: otherwise the first call on the main thread
    // does all of it there, starting GLib's threads, which can wait for
    // another thread's library load. A failure is only logged: the first
    // real call reports it.
    static void connectAhead();

    std::optional<QString> read(const QString& service, const QString& account) override;
    void write(const QString& service, const QString& account, const QString& secret) override;
    void remove(const QString& service, const QString& account) override;

private:
    QString collectionPath_;
};

} // namespace ferrotune
