/*
 * Keeps secrets in a hash behind one mutex and can be told to fail, either as a whole or for
 * single items. The public operations hold the mutex from start to end; the two throwing helpers
 * take no lock and rely on their caller's. Reads, writes and removals check the store-wide failure
 * first, then the item's, and only then touch the data, so a call that throws there has changed
 * nothing.
 */
#include <platform/credentials/CredentialStore.h>

#include <utility>

namespace ferrotune {

// The UTF-8 bytes are kept as a member because what() returns a pointer into them. They are made
// from detail_, as the parameter has been moved from by then.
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

void InMemoryCredentialStore::throwIfItemFails(const Key& key, bool onlyWhenLocked) const
{
    const auto found = itemFailures_.constFind(key);
    // Writes and removals pass true, which lets them through to a damaged item; reads pass false
    // and fail on both kinds.
    if (found == itemFailures_.cend() || (onlyWhenLocked && *found != CredentialStoreError::Kind::locked)) {
        return;
    }
    throw CredentialStoreError(*found, *found == CredentialStoreError::Kind::locked
                                           ? QStringLiteral("the in-memory item is locked")
                                           : QStringLiteral("the in-memory item is damaged"));
}

InMemoryCredentialStore& InMemoryCredentialStore::operator=(InMemoryCredentialStore&& other) noexcept
{
    // Without this check, self-assignment would lock the same mutex twice.
    if (this != &other) {
        // Locks both without deadlock, even if two threads assign in opposite directions. The
        // mutexes themselves stay where they are.
        const std::scoped_lock lock(mutex_, other.mutex_);
        items_ = std::exchange(other.items_, {});
        itemFailures_ = std::exchange(other.itemFailures_, {});
        failure_ = std::exchange(other.failure_, std::nullopt);
    }
    return *this;
}

void InMemoryCredentialStore::setFailure(std::optional<CredentialStoreError::Kind> failure)
{
    const std::lock_guard lock(mutex_);
    failure_ = failure;
}

int InMemoryCredentialStore::itemCount() const
{
    const std::lock_guard lock(mutex_);
    return static_cast<int>(items_.size());
}

void InMemoryCredentialStore::setItemFailure(const QString& service, const QString& account,
                                             CredentialStoreError::Kind failure)
{
    const std::lock_guard lock(mutex_);
    const Key key{service, account};
    if (!items_.contains(key)) {
        // An empty secret stands in, so that the item exists and itemCount() includes it.
        items_.insert(key, QString());
    }
    itemFailures_.insert(key, failure);
}

std::optional<QString> InMemoryCredentialStore::read(const QString& service, const QString& account)
{
    const std::lock_guard lock(mutex_);
    throwIfFailing();
    throwIfItemFails({service, account}, false);
    const auto found = items_.constFind({service, account});
    if (found == items_.cend()) {
        return std::nullopt;
    }
    return *found;
}

void InMemoryCredentialStore::write(const QString& service, const QString& account, const QString& secret)
{
    const std::lock_guard lock(mutex_);
    throwIfFailing();
    throwIfItemFails({service, account}, true);
    // The new secret replaces the damaged one, so the item can be read again.
    itemFailures_.remove({service, account});
    items_.insert({service, account}, secret);
}

void InMemoryCredentialStore::remove(const QString& service, const QString& account)
{
    const std::lock_guard lock(mutex_);
    throwIfFailing();
    throwIfItemFails({service, account}, true);
    itemFailures_.remove({service, account});
    items_.remove({service, account});
}

} // namespace ferrotune
