/*
 * Checks what CatalogProvider builds on top of directory(): groups() and collections() take their
 * answers from the directory a provider returns, pass its errors on and respect a stop request.
 * FixedProvider supplies either one directory or one error and counts how often it was asked.
 * runTask drives each task to its result, so an exception from the coroutine reaches the test
 * directly.
 */
#include <runtime/async/Cancellation.h>
#include <core/catalog/CatalogProvider.h>
#include <core/catalog/LibraryError.h>
#include <testsupport/TestSupport.h>

#include <core/catalog/tests/CatalogTestText.h>

#include <gtest/gtest.h>

#include <memory>

using namespace ferrotune;

namespace {

using ferrotune::testing::q;

// Answers a fixed directory, or fails with a fixed error.
class FixedProvider final : public CatalogProvider {
public:
    // Passing no directory makes directory() fail.
    explicit FixedProvider(std::optional<CatalogDirectory> catalogue) : catalogue_(std::move(catalogue)) {}

    const ProviderDescriptor& descriptor() const override { return ProviderDescriptor::unconfigured(); }

    QCoro::Task<CatalogDirectory> directory(std::stop_token) override
    {
        // Counted before the check below, so a failing call counts as well.
        ++directoryCalls;
        if (!catalogue_) {
            // This is inside a coroutine, so the exception is held by the task and surfaces when
            // the result is awaited.
            throw LibraryError::invalidData(q("目录坏了"));
        }
        // A copy: QCoro moves from an lvalue given to co_return.
        co_return CatalogDirectory(*catalogue_);
    }
    QCoro::Task<std::vector<Song>> songs(CatalogCollection, std::stop_token) override { co_return {}; }
    QCoro::Task<ResolvedMedia> resolve(Song, std::stop_token) override
    {
        throw LibraryError::unsupportedMedia();
        // Never reached, but a co_return makes this function a coroutine. Without it the exception
        // would leave the call itself and not come through the task.
        co_return ResolvedMedia{};
    }
    QCoro::Task<void> cancelPendingRequests() override { co_return; }
    QCoro::Task<void> clearCache(std::stop_token) override { co_return; }
    QCoro::Task<ProviderDiagnostics> diagnostics(std::stop_token) override { co_return ProviderDiagnostics{}; }

    int directoryCalls = 0;

private:
    std::optional<CatalogDirectory> catalogue_;
};

CatalogDirectory sample()
{
    std::vector<CatalogCollection> collections;
    std::vector<QString> ids;
    for (int n = 1; n <= 5; ++n) {
        collections.push_back(CatalogCollection{QStringLiteral("c%1").arg(n), QStringLiteral("C%1").arg(n), {}});
        ids.push_back(collections.back().id);
    }
    // Group b comes first and lists only c5, while a lists c1 to c4. At three to a page, a has the
    // pages c1 c2 c3 and c4. The groups are not in alphabetical order, so sorting them would be
    // noticed.
    return CatalogDirectory(
        collections,
        {{CatalogGroup{q("b"), q("B")}, {ids[4]}}, {CatalogGroup{q("a"), q("A")}, {ids[0], ids[1], ids[2], ids[3]}}}, 3,
        QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));
}

// Only a LibraryError becomes text; a CancellationError would pass through. The kind is not
// checked.
QString providerFailureOf(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (const LibraryError& error) {
        return error.description();
    }
    return q("<no error>");
}

} // namespace

TEST(CatalogProvider, GroupsAndPagesComeFromTheDirectory)
{
    auto provider = std::make_shared<FixedProvider>(sample());
    const auto groups = ferrotune::testing::runTask(provider->groups({}));
    EXPECT_EQ(groups, (std::vector<CatalogGroup>{{q("b"), q("B")}, {q("a"), q("A")}}));

    const CatalogPage page = ferrotune::testing::runTask(provider->collections(CatalogGroup{q("a"), q("A")}, 2, {}));
    // Stops the test on a wrong size, since the next line reads items[0].
    ASSERT_EQ(page.items.size(), 1u);
    EXPECT_EQ(page.items[0].id, q("c4"));
    EXPECT_EQ(page.number, 2);
    EXPECT_EQ(page.pageCount, 2);
    // One call for groups and one for the page: the directory is asked for each time and not
    // remembered between calls.
    EXPECT_EQ(provider->directoryCalls, 2);
}

TEST(CatalogProvider, DirectoryAndPageErrorsPassUnchanged)
{
    auto provider = std::make_shared<FixedProvider>(sample());
    // Group a has two pages, so page 3 is just past the end.
    EXPECT_EQ(providerFailureOf([&] {
                  ferrotune::testing::runTask(provider->collections(CatalogGroup{q("a"), q("A")}, 3, {}));
              }),
              q("目录页码无效"));
    EXPECT_EQ(providerFailureOf([&] {
                  ferrotune::testing::runTask(provider->collections(CatalogGroup{q("x"), q("X")}, 1, {}));
              }),
              q("没有找到分类"));

    // The provider's own error must arrive with its text unchanged through both calls.
    auto broken = std::make_shared<FixedProvider>(std::nullopt);
    EXPECT_EQ(providerFailureOf([&] { ferrotune::testing::runTask(broken->groups({})); }), q("目录坏了"));
    EXPECT_EQ(providerFailureOf([&] {
                  ferrotune::testing::runTask(broken->collections(CatalogGroup{q("a"), q("A")}, 1, {}));
              }),
              q("目录坏了"));
}

TEST(CatalogProvider, AStoppedCallerGetsCancellationInsteadOfAnAnswer)
{
    auto provider = std::make_shared<FixedProvider>(sample());
    // The stop is requested before either call. FixedProvider ignores its token and would answer
    // normally, so the CancellationError has to come from groups() and collections() themselves.
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW(ferrotune::testing::runTask(provider->groups(source.get_token())), CancellationError);
    EXPECT_THROW(
        ferrotune::testing::runTask(provider->collections(CatalogGroup{q("a"), q("A")}, 1, source.get_token())),
        CancellationError);
}
