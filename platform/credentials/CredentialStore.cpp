#include <platform/credentials/CredentialStore.h>

namespace ferrotune {

CredentialStoreError::CredentialStoreError(Kind kind, QString detail)
    : kind_(kind), detail_(std::move(detail)), what_(detail_.toUtf8())
{
}

void InMemoryCredentialStore::throwIfFailing() const
{
    if (failure_) {
        throw CredentialStoreError(*failure_, QStringLiteral("the in-memory store is set to fail"));
    }
}

std::optional<QString> InMemoryCredentialStore::read(const QString& service, const QString& account)
{
    throwIfFailing();
    const auto found = items_.constFind({service, account});
    if (found == items_.cend()) {
        return std::nullopt;
    }
    return *found;
}

void InMemoryCredentialStore::write(const QString& service, const QString& account, const QString& secret)
{
    throwIfFailing();
    items_.insert({service, account}, secret);
}

void InMemoryCredentialStore::remove(const QString& service, const QString& account)
{
    throwIfFailing();
    items_.remove({service, account});
}

} // namespace ferrotune
