#pragma once

// Stores secrets on a worker of the program's pool, one at a time in the
// order asked. A keyring write is a round trip to the keyring daemon over
// D-Bus, with a transfer session to open and, when the collection is locked,
// a prompt that waits for the user: the thread that asks (the main thread)
// must not wait for it. Each queued write shares the store, so a write asked
// for before the writer's owner goes still runs against a live store; the
// program's pool is waited for when the application object goes.

#include <platform/credentials/CredentialStore.h>
#include <runtime/async/SerialExecutor.h>

#include <QFuture>
#include <QString>

#include <memory>

namespace ferrotune {

class CredentialWriter {
public:
    explicit CredentialWriter(std::shared_ptr<CredentialStore> store);

    // Finishes once the item is written; carries the CredentialStoreError
    // of a write that failed.
    QFuture<void> write(const QString& service, const QString& account, const QString& secret);

private:
    std::shared_ptr<CredentialStore> store_;
    SerialExecutor executor_;
};

} // namespace ferrotune
