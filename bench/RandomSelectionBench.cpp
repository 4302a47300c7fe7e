// One random pick of the library service over a directory of 20,000
// collections in 40 groups, from a provider that answers at once: the cost of
// filtering, shuffling and ordering the candidates, one song-list check and
// the song choice.

#include <core/service/LibraryService.h>
#include <testsupport/CatalogFixtures.h>
#include <testsupport/FakeCatalogProvider.h>

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

using namespace ferrotune;
using ferrotune::testing::FakeCatalogProvider;

namespace {

// Spread over the groups by remainder, this gives each group 500 collections (20,000 / 40).
constexpr int collectionCount = 20000;
constexpr int groupCount = 40;
// The provider, its songs, the exclusions and the playing song all use this one ID, so that the
// identities built in the benchmark refer to the provider's own songs.
const QString providerID = QStringLiteral("site");

std::vector<CatalogGroup> allGroups()
{
    std::vector<CatalogGroup> groups;
    for (int g = 0; g < groupCount; ++g) {
        groups.push_back(testing::makeGroup(QStringLiteral("group-%1").arg(g)));
    }
    return groups;
}

std::shared_ptr<FakeCatalogProvider> makeProvider()
{
    std::vector<testing::SectionLayout> sections;
    for (const CatalogGroup& group : allGroups()) {
        // Sections are added in group order, so the index of a section is the number in its
        // group's name; the loop below relies on that.
        sections.push_back({group.id, {}});
    }
    for (int n = 0; n < collectionCount; ++n) {
        // Collections are dealt out in turn: vol-0 goes to group-0, vol-41 to group-1 (41 % 40),
        // so neighbouring numbers lie in different groups.
        sections[std::size_t(n % groupCount)].second.push_back(QStringLiteral("vol-%1").arg(n));
    }
    auto provider = std::make_shared<FakeCatalogProvider>(FakeCatalogProvider::descriptorFor(providerID));
    provider->setDirectory(testing::makeDirectory(sections, 50));
    provider->setDefaultSongs(testing::makeSongs(providerID, QStringLiteral("song-"), 12));
    return provider;
}

// Awaits the task and leaves either its value or its exception in the caller's variables. Both are
// held by reference, so they must outlive the coroutine; finish() keeps them until one is set.
QCoro::Task<void> capture(QCoro::Task<LibrarySelection> task, std::optional<LibrarySelection>& selection,
                          std::exception_ptr& error)
{
    try {
        selection = co_await std::move(task);
    } catch (...) {
        error = std::current_exception();
    }
}

// The provider answers at once, so the pick ends without the event loop;
// the loop runs only should it not.
LibrarySelection finish(QCoro::Task<LibrarySelection> task)
{
    std::optional<LibrarySelection> selection;
    std::exception_ptr error;
    auto driver = capture(std::move(task), selection, error);
    while (!selection && !error) {
        QCoreApplication::processEvents();
    }
    // An exception from the pick is thrown again here, in the benchmark's own call, instead of
    // staying in a task that nobody awaits.
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*selection);
}

void BM_RandomSelection(benchmark::State& state)
{
    const bool lessRepetition = state.range(0) != 0;
    const auto provider = makeProvider();
    // The fixed seed gives each run of the benchmark the same random sequence, which keeps runs
    // comparable.
    SeededRandomSource random(5);
    LibraryService service(provider, Clock::system(), random);
    const std::vector<CatalogGroup> groups = allGroups();

    // With argument 0 both stay as constructed, empty of the entries below, and the strategy is
    // classic.
    PlaybackExclusions exclusions;
    RandomFreshness freshness;
    if (lessRepetition) {
        // A realistic session: two groups and a few collections and songs
        // excluded, twenty recent plays.
        exclusions.providerID = providerID;
        exclusions.groupIDs = {QStringLiteral("group-3"), QStringLiteral("group-17")};
        // The strides 97 and 131 scatter the entries over the groups. Two of the 20 excluded
        // collections, vol-97 and vol-1843, lie in group-17 and group-3 (97 % 40 = 17, 1843 % 40 =
        // 3), so groups and collections together rule out 1,000 + 18. Only vol-0 is both excluded
        // and recent.
        for (int n = 0; n < 20; ++n) {
            exclusions.collectionIDs.insert(QStringLiteral("vol-%1").arg(n * 97));
            freshness.collections.insert(QStringLiteral("vol-%1").arg(n * 131), n + 1);
        }
        for (int n = 3; n <= 5; ++n) {
            exclusions.identities.insert(MediaIdentity(providerID, QStringLiteral("song-%1").arg(n)));
        }
        freshness.tracks.insert(MediaIdentity(providerID, QStringLiteral("song-2")), 20);
    }
    const RandomStrategy strategy = lessRepetition ? RandomStrategy::lessRepetition : RandomStrategy::classic;
    const std::optional<QString> playing = MediaIdentity(providerID, QStringLiteral("song-1")).key();

    for (auto _ : state) {
        // The exclusions and freshness are not updated with the result, so every iteration picks
        // from the same state.
        const LibrarySelection selection = finish(service.randomSelection(
            groups, playing, PlaybackLock{}, exclusions, strategy, freshness, std::nullopt, std::stop_token{}));
        benchmark::DoNotOptimize(selection.songIndex);
    }
    // The provider is made anew for each run of this function and its set-up asks for no songs
    // through the service, so the count belongs to these picks; above 1, some picks needed more
    // than one song list.
    state.counters["songRequestsPerPick"] =
        double(provider->calls(FakeCatalogProvider::Operation::songs)) / double(state.iterations());
}
BENCHMARK(BM_RandomSelection)->Arg(0)->Arg(1)->ArgNames({"lessRepetition"})->Unit(benchmark::kMillisecond);

} // namespace
