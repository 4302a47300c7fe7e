/*
 * Checks that calling the listed public functions from a foreign thread ends the process with a
 * message naming the class, and that the same classes still answer on the test's own thread. A
 * table pairs each call with the class name expected in the message, and a loop runs every row as
 * its own death test. The rows share one set of objects by reference. A new public entry point is
 * covered only once it has a row here.
 */
#include <core/catalog/LibraryError.h>
#include <core/playback/PlaybackCommandController.h>
#include <core/playback/PlaybackNavigator.h>
#include <core/playback/PlaybackRequestCoordinator.h>
#include <core/service/LibraryService.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace ferrotune;

namespace {

// Waits for the thread to finish: destroying a joinable std::thread ends the program by itself,
// which would look like a death that the call did not cause.
void callOffThread(const std::function<void()>& call) { std::thread(call).join(); }

} // namespace

// The classes of the main thread take no locks; a call from another thread
// is caught at the entry point instead of racing.
TEST(MainThreadDeathTest, PublicEntryPointsRefuseOtherThreads)
{
    // In this style the child process runs the test again from its start up to the death
    // statement, instead of merely forking, which suits a statement that starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LibraryService library;
    PlaybackNavigator navigator(library);
    // No request is made in this test, so the throwing resolver never runs.
    PlaybackRequestCoordinator coordinator(
        [](Song, std::stop_token) -> QCoro::Task<ResolvedMedia> { throw LibraryError::noProvider(); });
    PlaybackCommandController controller(
        library, [] { return PlaybackCommandState{}; },
        [](const PlaybackCommand&) { return PlaybackCommandResult::accepted(); });

    struct Case {
        std::string owner;
        std::function<void()> call;
    };
    // Empty or default arguments are enough, since each call is expected to die at the thread
    // check before using them.
    const std::vector<Case> cases = {
        {"LibraryService", [&] { library.descriptor(); }},
        {"LibraryService", [&] { library.isConfigured(); }},
        {"LibraryService", [&] { library.generation(); }},
        {"LibraryService", [&] { library.currentDirectory(); }},
        {"LibraryService", [&] { library.activate(nullptr); }},
        {"LibraryService", [&] { (void)library.directorySnapshot(std::stop_token{}); }},
        {"LibraryService", [&] { (void)library.groups(std::stop_token{}); }},
        {"LibraryService", [&] { (void)library.collectionPage(CatalogGroup{}, 1, std::stop_token{}); }},
        {"LibraryService", [&] { (void)library.songs(CatalogCollection{}, std::stop_token{}); }},
        {"LibraryService", [&] { (void)library.selection(CatalogGroup{}, std::nullopt, std::stop_token{}); }},
        {"LibraryService", [&] { (void)library.resolveMedia(Song{}, std::stop_token{}); }},
        {"LibraryService", [&] { (void)library.clearCache(std::stop_token{}); }},
        {"LibraryService", [&] { (void)library.metadataStatistics(); }},
        {"LibraryService",
         [&] {
             (void)library.randomSelection({}, std::nullopt, PlaybackLock{}, PlaybackExclusions{}, RandomStrategy{},
                                           RandomFreshness{}, std::nullopt, std::stop_token{});
         }},
        {"LibraryService", [&] { (void)library.locate(SongBookmark{}, std::stop_token{}); }},
        {"LibraryService",
         [&] { (void)library.eligibleBookmarks({}, PlaybackLock{}, PlaybackExclusions{}, std::stop_token{}); }},
        {"LibraryService", [&] { library.eligibleBookmarksIfCached({}, PlaybackLock{}, PlaybackExclusions{}); }},
        {"LibraryService", [&] { (void)library.resolveExclusions(PlaybackExclusions{}, std::stop_token{}); }},
        {"LibraryService", [&] { library.resolvedExclusions(PlaybackExclusions{}); }},
        {"LibraryService", [&] { library.favoritePredicate(FavoriteSnapshot{}); }},
        {"LibraryService", [&] { library.isFavorite(SongBookmark{}, FavoriteSnapshot{}); }},
        {"LibraryService",
         [&] { library.hasFavoriteCandidatesIfCached(FavoriteSnapshot{}, PlaybackLock{}, PlaybackExclusions{}); }},
        {"PlaybackNavigator", [&] { navigator.history(); }},
        {"PlaybackNavigator", [&] { navigator.reset(); }},
        {"PlaybackNavigator",
         [&] { (void)navigator.plan(PlaybackNavigation::previous(), {}, std::nullopt, std::stop_token{}); }},
        {"PlaybackRequestCoordinator", [&] { coordinator.isPending(); }},
        {"PlaybackRequestCoordinator", [&] { coordinator.cancel(); }},
        {"PlaybackRequestCoordinator", [&] { coordinator.setOnChange({}); }},
        {"PlaybackCommandController", [&] { controller.availability(); }},
        {"PlaybackCommandController", [&] { controller.send(PlaybackCommand::next()); }},
    };
    for (const Case& entry : cases) {
        // The pattern holds the owner's name, so a navigator call that got past its own check and
        // died in the library's would still fail its row.
        EXPECT_DEATH(callOffThread(entry.call), "precondition failed: " + entry.owner + " used off its own thread");
    }

    // On their own thread the same calls pass the check.
    EXPECT_EQ(library.generation(), 0u);
    // The rows ran in child processes, so the cancel() and setOnChange() calls above left this
    // coordinator untouched.
    EXPECT_FALSE(coordinator.isPending());
    EXPECT_TRUE(navigator.history().entries().empty());
    // The handler passed in accepts whatever it gets, so this refusal comes from the controller,
    // which is given a default PlaybackCommandState.
    EXPECT_FALSE(controller.send(PlaybackCommand::next()).isAccepted());
}
