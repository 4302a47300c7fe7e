/*
 * Pins down how a ProviderRegistry is built, searched and refused. Registrations made by
 * registrationFor carry a descriptor and a factory that builds a StubProvider and can count its
 * runs through an int pointer, so the tests can tell reading a descriptor from making a provider.
 * Lookups go by exact id, and constructor arguments that break the registry's rules are expected
 * to end the process.
 */
#include <core/library/ProviderRegistry.h>

#include <gtest/gtest.h>

namespace ferrotune {
namespace {

// A provider that only knows its descriptor.
class StubProvider final : public CatalogProvider {
public:
    explicit StubProvider(ProviderDescriptor descriptor) : descriptor_(std::move(descriptor)) {}

    const ProviderDescriptor& descriptor() const override { return descriptor_; }
    QCoro::Task<CatalogDirectory> directory(std::stop_token) override
    {
        // The date is a constant, so the directory does not depend on the clock.
        co_return CatalogDirectory({CatalogCollection{QStringLiteral("c"), QStringLiteral("C"), {}}},
                                   {{CatalogGroup{QStringLiteral("g"), QStringLiteral("G")}, {QStringLiteral("c")}}}, 1,
                                   QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));
    }
    QCoro::Task<std::vector<Song>> songs(CatalogCollection, std::stop_token) override { co_return {}; }
    QCoro::Task<ResolvedMedia> resolve(Song, std::stop_token) override { co_return ResolvedMedia{}; }
    QCoro::Task<void> cancelPendingRequests() override { co_return; }
    QCoro::Task<void> clearCache(std::stop_token) override { co_return; }
    QCoro::Task<ProviderDiagnostics> diagnostics(std::stop_token) override { co_return ProviderDiagnostics{}; }

private:
    ProviderDescriptor descriptor_;
};

// Builds its result from the id alone, so two calls with the same id give equal descriptors; the
// descriptor lookup below is compared with a second call.
ProviderDescriptor descriptorFor(const QString& id)
{
    return ProviderDescriptor(id, QStringLiteral("Provider ") + id,
                              BrowseColumns{QStringLiteral("分组"), QStringLiteral("歌单"), QStringLiteral("歌曲")},
                              std::nullopt, std::nullopt, {}, {});
}

// The factory keeps made as a raw pointer, so the counter must outlive the registry that holds the
// registration. With null the runs go uncounted.
ProviderRegistration registrationFor(const QString& id, int* made = nullptr)
{
    return ProviderRegistration(descriptorFor(id), [id, made]() -> std::shared_ptr<CatalogProvider> {
        if (made) {
            ++*made;
        }
        return std::make_shared<StubProvider>(descriptorFor(id));
    });
}

TEST(ProviderRegistryTest, EmptyRegistryMakesNothing)
{
    const ProviderRegistry registry;
    EXPECT_TRUE(registry.registrations().empty());
    EXPECT_EQ(registry.defaultID(), std::nullopt);
    // An unknown id, the empty one included, gives a null provider rather than a failure.
    for (const char* id : {"", "site", "unconfigured"}) {
        EXPECT_EQ(registry.makeProvider(QString::fromLatin1(id)), nullptr) << id;
    }
}

TEST(ProviderRegistryTest, MakesAFreshProviderByExactId)
{
    int madeA = 0;
    int madeB = 0;
    // Beta goes in before alpha, so the order checks below would fail if the registry sorted by
    // id. The default is the second entry, so it cannot pass by being the first.
    const ProviderRegistry registry({registrationFor(QStringLiteral("beta"), &madeB),
                                     registrationFor(QStringLiteral("alpha"), &madeA)},
                                    QStringLiteral("alpha"));
    ASSERT_EQ(registry.registrations().size(), 2u);
    EXPECT_EQ(registry.registrations()[0].descriptor.id, QStringLiteral("beta"));
    EXPECT_EQ(registry.registrations()[1].descriptor.id, QStringLiteral("alpha"));
    EXPECT_EQ(registry.defaultID(), QStringLiteral("alpha"));

    const auto first = registry.makeProvider(QStringLiteral("alpha"));
    const auto second = registry.makeProvider(QStringLiteral("alpha"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Both pointers are still held here, so different addresses mean two separate objects and not
    // a reused one.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->descriptor().id, QStringLiteral("alpha"));
    EXPECT_EQ(madeA, 2);
    EXPECT_EQ(madeB, 0);

    // Case and a trailing space both count. A miss runs no factory, so madeA stays at 2.
    EXPECT_EQ(registry.makeProvider(QStringLiteral("Alpha")), nullptr);
    EXPECT_EQ(registry.makeProvider(QStringLiteral("alpha ")), nullptr);
    EXPECT_EQ(madeA, 2);

    EXPECT_EQ(registry.descriptor(QStringLiteral("beta")), descriptorFor(QStringLiteral("beta")));
    EXPECT_EQ(registry.descriptor(QStringLiteral("Alpha")), std::nullopt);
    EXPECT_EQ(madeA + madeB, 2) << "a descriptor is read without making a provider";

    // Going through the registration itself runs the same counted factory, which takes madeB from
    // 0 to 1.
    EXPECT_NE(registry.registrations()[0].makeProvider(), nullptr);
    EXPECT_EQ(madeB, 1);
}

TEST(ProviderRegistryDeathTest, BrokenContractsStopTheProgram)
{
    // This style runs the test binary again for each death statement instead of going on in a
    // plain fork, which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The two entries named a have b between them, so comparing neighbours would not find the
    // duplicate.
    EXPECT_DEATH(ProviderRegistry({registrationFor(QStringLiteral("a")), registrationFor(QStringLiteral("b")),
                                   registrationFor(QStringLiteral("a"))}),
                 "precondition failed: .*provider id \"a\" more than once");
    EXPECT_DEATH(ProviderRegistry({registrationFor(QStringLiteral("a"))}, QStringLiteral("A")),
                 "precondition failed: .*default id \"A\" names no registered provider");
    EXPECT_DEATH(ProviderRegistry({}, QStringLiteral("a")), "default id \"a\"");
    // Ids differing only in case are different providers.
    const ProviderRegistry registry({registrationFor(QStringLiteral("a")), registrationFor(QStringLiteral("A"))},
                                    QStringLiteral("A"));
    EXPECT_EQ(registry.makeProvider(QStringLiteral("A"))->descriptor().id, QStringLiteral("A"));
}

} // namespace
} // namespace ferrotune
