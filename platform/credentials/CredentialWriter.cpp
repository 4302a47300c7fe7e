/*
 * Queues credential writes on an executor and gives the caller a future for each.
 */
#include <platform/credentials/CredentialWriter.h>

namespace ferrotune {

CredentialWriter::CredentialWriter(std::shared_ptr<CredentialStore> store)
    : store_(std::move(store)), executor_(QStringLiteral("credential writes"))
{
}

QFuture<void> CredentialWriter::write(const QString& service, const QString& account, const QString& secret)
{
    // The lambda copies the texts and shares ownership of the store, so neither depends on the
    // caller or this writer staying alive.
    return executor_.run([store = store_, service, account, secret] { store->write(service, account, secret); });
}

} // namespace ferrotune
