#pragma once

// What the tests of the source connection store share: two tokens, the
// registry's preferences key, a configuration maker, the kind of failure an
// operation raised, and a fixture over in-memory preferences and keyring.

#include <app/sources/SourceConnectionStore.h>
#include <platform/credentials/CredentialStore.h>
#include <platform/preferences/PreferencesStore.h>

#include <gtest/gtest.h>

#include <optional>

namespace ferrotune::sourcestoretest {

using Kind = SourceConnectionStoreError::Kind;
using Entry = SourceConnectionRegistry::Entry;

inline const QString tokenA = QStringLiteral("token-a-0123456789abcdefghijklmnopqrstu");
inline const QString tokenB = QStringLiteral("token-b-0123456789abcdefghijklmnopqrstu");
inline const QString registryKey = QString::fromLatin1(SourceConnectionStore::registryKey);

inline SourceConnectionConfiguration config(const QString& endpoint, const QString& token = tokenA)
{
    return SourceConnectionConfiguration(endpoint, token);
}

template <typename F> std::optional<Kind> failureOf(F&& operation)
{
    try {
        operation();
    } catch (const SourceConnectionStoreError& error) {
        return error.kind();
    }
    return std::nullopt;
}

class SourceConnectionStoreTest : public ::testing::Test {
protected:
    void storeRegistry(const SourceConnectionRegistry& registry)
    {
        defaults.setData(registryKey, SourceConnectionStore::encode(registry));
    }
    std::optional<QByteArray> storedBytes() const { return defaults.data(registryKey); }

    InMemoryPreferencesStore defaults;
    InMemoryCredentialStore keyring;
    SourceCredentialAccess credentials = SourceCredentialAccess::of(keyring);
};

} // namespace ferrotune::sourcestoretest
