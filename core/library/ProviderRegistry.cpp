/*
 * Holds the registered providers and answers lookups by id. The constructor checks the list once,
 * and since no method changes it afterwards, the lookups can rely on unique ids. Both public
 * lookups go through find and turn its null result into an empty answer.
 */
#include <core/library/ProviderRegistry.h>

#include <runtime/support/Precondition.h>

#include <QSet>

#include <algorithm>
#include <string>

namespace ferrotune {

ProviderRegistry::ProviderRegistry(std::vector<ProviderRegistration> registrations, std::optional<QString> defaultID)
    : registrations_(std::move(registrations)), defaultID_(std::move(defaultID))
{
    // The arguments have already been moved into the members, so the checks must read the members.
    // With an empty list, a default id always fails.
    QSet<QString> ids;
    for (const ProviderRegistration& registration : registrations_) {
        if (ids.contains(registration.descriptor.id)) {
            preconditionFailure("the provider registry lists the provider id \"" +
                                registration.descriptor.id.toStdString() + "\" more than once");
        }
        ids.insert(registration.descriptor.id);
    }
    if (defaultID_ && !ids.contains(*defaultID_)) {
        preconditionFailure("the provider registry's default id \"" + defaultID_->toStdString() +
                            "\" names no registered provider");
    }
}

// A linear search; the pointer refers into registrations_ and must not outlive the registry or its
// replacement.
const ProviderRegistration* ProviderRegistry::find(const QString& id) const
{
    const auto found =
        std::find_if(registrations_.begin(), registrations_.end(),
                     [&](const ProviderRegistration& registration) { return registration.descriptor.id == id; });
    return found == registrations_.end() ? nullptr : &*found;
}

std::shared_ptr<CatalogProvider> ProviderRegistry::makeProvider(const QString& id) const
{
    const ProviderRegistration* found = find(id);
    return found ? found->makeProvider() : nullptr;
}

std::optional<ProviderDescriptor> ProviderRegistry::descriptor(const QString& id) const
{
    // The descriptor is returned as a copy, so it stays usable after the registry is gone.
    const ProviderRegistration* found = find(id);
    return found ? std::optional<ProviderDescriptor>(found->descriptor) : std::nullopt;
}

} // namespace ferrotune
