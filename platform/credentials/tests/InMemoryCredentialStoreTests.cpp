/*
 * Exercises the in-memory credential store through its public calls, with no keyring needed. Items
 * are kept by service and account together, and a failure set on the store makes reads, writes and
 * removes throw until it is cleared.
 */
#include <platform/credentials/CredentialStore.h>

#include <gtest/gtest.h>

namespace ferrotune {
namespace {

TEST(InMemoryCredentialStore, KeepsOneSecretPerServiceAndAccount)
{
    InMemoryCredentialStore store;
    store.write("service", "https://a.example", "one");
    store.write("other", "https://a.example", "two");
    store.write("service", "https://a.example", "three");
    EXPECT_EQ(store.read("service", "https://a.example"), QStringLiteral("three"));
    EXPECT_EQ(store.read("other", "https://a.example"), QStringLiteral("two"));
    EXPECT_EQ(store.read("service", "https://b.example"), std::nullopt);
    store.remove("service", "https://a.example");
    // The item is already gone here: removing a missing one must pass without throwing.
    store.remove("service", "https://a.example");
    EXPECT_EQ(store.read("service", "https://a.example"), std::nullopt);
    // Three writes made two items, since "three" replaced "one"; the remove leaves the one of
    // "other".
    EXPECT_EQ(store.itemCount(), 1);
}

TEST(InMemoryCredentialStore, AnArmedFailureRefusesEveryOperationAndChangesNothing)
{
    InMemoryCredentialStore store;
    store.write("service", "account", "kept");
    store.setFailure(CredentialStoreError::Kind::locked);
    EXPECT_THROW(store.read("service", "account"), CredentialStoreError);
    EXPECT_THROW(store.write("service", "account", "new"), CredentialStoreError);
    EXPECT_THROW(store.remove("service", "account"), CredentialStoreError);
    store.setFailure(std::nullopt);
    EXPECT_EQ(store.read("service", "account"), QStringLiteral("kept"));
}

} // namespace
} // namespace ferrotune
