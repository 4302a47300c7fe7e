#pragma once

// The catalogue providers the user can choose from, each with a factory that
// makes a working provider, and the provider to use when none is chosen.

#include <core/catalog/CatalogProvider.h>
#include <core/catalog/CatalogValues.h>

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ferrotune {

// One provider on offer: what it announces and how to make it.
struct ProviderRegistration {
    using Factory = std::function<std::shared_ptr<CatalogProvider>()>;

    ProviderDescriptor descriptor;
    Factory factory;

    ProviderRegistration(ProviderDescriptor descriptor, Factory make)
        : descriptor(std::move(descriptor)), factory(std::move(make))
    {
    }

    // A new provider on each call.
    std::shared_ptr<CatalogProvider> makeProvider() const { return factory(); }
};

// A fixed list of registrations; the application replaces the whole registry
// when its providers change.
class ProviderRegistry {
public:
    // Stops the program when two registrations share an id or when the
    // default id names no registration: both are programming errors.
    explicit ProviderRegistry(std::vector<ProviderRegistration> registrations = {},
                              std::optional<QString> defaultID = std::nullopt);

    // In the order given, which is the order offered to the user.
    const std::vector<ProviderRegistration>& registrations() const noexcept { return registrations_; }
    const std::optional<QString>& defaultID() const noexcept { return defaultID_; }

    // A new provider made by the first registration whose id equals the
    // argument exactly (case-sensitive), or nullptr when there is none.
    std::shared_ptr<CatalogProvider> makeProvider(const QString& id) const;
    // What the registration of that id announces; none when there is none.
    std::optional<ProviderDescriptor> descriptor(const QString& id) const;

private:
    const ProviderRegistration* find(const QString& id) const;

    std::vector<ProviderRegistration> registrations_;
    std::optional<QString> defaultID_;
};

} // namespace ferrotune
