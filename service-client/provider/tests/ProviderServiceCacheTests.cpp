// The manifest's road through the connection's cache: its lookup and its
// store run on the cache's executor while the main thread goes on.

#include <runtime/support/Clock.h>
#include <service-client/provider/ProviderService.h>
#include <testsupport/SourceTestService.h>
#include <testsupport/TestSupport.h>

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

using namespace ferrotune;
using namespace ferrotune::testing;

namespace {

using FileWork = ClientMetadataCache::FileWork;

// The cache's work as it begins, and the thread it runs on. Work off the main
// thread waits until the test lets it go; if the main thread does not get
// there (it waits for the work itself), the work gives up waiting after a
// while and says so.
struct Observed {
    void begin(FileWork work)
    {
        {
            const std::lock_guard guard(lock);
            seen.push_back({work, QThread::currentThread()});
        }
        if (QThread::currentThread() == main) {
            return;
        }
        QElapsedTimer waited;
        waited.start();
        while (!open.load()) {
            if (waited.elapsed() > 10000) {
                mainThreadWaited = true;
                return;
            }
            QThread::yieldCurrentThread();
        }
    }
    std::size_t count()
    {
        const std::lock_guard guard(lock);
        return seen.size();
    }
    std::vector<std::pair<FileWork, QThread*>> works()
    {
        const std::lock_guard guard(lock);
        return seen;
    }

    QThread* const main = QThread::currentThread();
    std::atomic<bool> open{false};
    std::atomic<bool> mainThreadWaited{false};
    std::mutex lock;
    std::vector<std::pair<FileWork, QThread*>> seen;
};

TEST(ProviderServiceCacheTest, TheManifestIsStoredAndLookedUpOffTheMainThreadWhichGoesOnMeanwhile)
{
    IsolatedHome home;
    ManualClock clock;
    SourceTestService service;
    ProviderService::Options options;
    options.clock = &clock;
    auto makeService = [&](const std::shared_ptr<Observed>& observed) {
        auto provider = ProviderService::create(service.configuration(), home.path() + QStringLiteral("/caches"),
                                                options);
        provider->cache().setFileWorkObserver([observed](FileWork work) { observed->begin(work); });
        return provider;
    };

    // A fetch stores what it fetched; the answer waits for the store.
    const auto storing = std::make_shared<Observed>();
    auto first = makeService(storing);
    StartedTask<SourceManifest> fetching(first->manifest(true, {}));
    ASSERT_TRUE(waitUntil([&] { return storing->count() == 1; }));
    EXPECT_FALSE(fetching.isDone());
    storing->open = true;
    ASSERT_TRUE(fetching.wait());
    ASSERT_FALSE(fetching.error());
    EXPECT_EQ(fetching.value().defaultID, QStringLiteral("alpha"));

    // A new service of the connection finds it in the file, without the
    // network, and the main thread runs meanwhile.
    const auto reading = std::make_shared<Observed>();
    auto second = makeService(reading);
    StartedTask<SourceManifest> lookingUp(second->manifest(false, {}));
    EXPECT_FALSE(lookingUp.isDone()) << "answered on the spot: the file was read on the main thread";
    ASSERT_TRUE(waitUntil([&] { return reading->count() == 1; }));
    EXPECT_FALSE(lookingUp.isDone());
    reading->open = true;
    ASSERT_TRUE(lookingUp.wait());
    ASSERT_FALSE(lookingUp.error());
    EXPECT_EQ(lookingUp.value().defaultID, QStringLiteral("alpha"));
    EXPECT_EQ(second->requestAttempts(), 0u);
    EXPECT_EQ(second->cache().diskHits(), 1);

    for (const auto& observed : {storing, reading}) {
        EXPECT_FALSE(observed->mainThreadWaited) << "the main thread waited for the cache's work";
    }
    const auto stored = storing->works();
    const auto looked = reading->works();
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_EQ(looked.size(), 1u);
    EXPECT_EQ(stored[0].first, FileWork::store);
    EXPECT_EQ(looked[0].first, FileWork::lookup);
    EXPECT_NE(stored[0].second, QThread::currentThread());
    EXPECT_NE(looked[0].second, QThread::currentThread());
}

} // namespace
