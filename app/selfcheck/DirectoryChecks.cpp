/*
 * Runs two checks of the catalog directory inside a live application. Both take a snapshot of the
 * directory and use Partition to test that the group other holds just the collections that no
 * named group has. The first goes on to browse that group, draws random selections locked to it,
 * and then plays one drawn without a lock; the second refreshes the catalog before it takes its
 * snapshot. The steps are coroutines, so the application is looked up again through
 * liveApplication() after a wait rather than kept by reference.
 */
#include <app/selfcheck/DirectoryChecks.h>

#include <app/engine/Playback.h>
#include <app/listening/ListeningRules.h>
#include <app/listening/ListeningSession.h>
#include <app/listening/NavigationApplier.h>
#include <app/selfcheck/SmokeLog.h>
#include <app/selfcheck/SuiteSupport.h>
#include <app/shell/AppDelegate.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/catalog/CatalogDirectory.h>
#include <core/catalog/LibraryError.h>
#include <core/playback/PlaybackRequestCoordinator.h>
#include <core/service/LibraryService.h>
#include <runtime/async/Cancellation.h>
#include <runtime/support/Clock.h>

#include <QSet>

#include <algorithm>
#include <array>
#include <charconv>

namespace ferrotune {
namespace {

const QString otherID = QStringLiteral("other");

// Splits the directory's collections into those of other and those of the named groups. Being
// sets, they hold a collection once even when several named groups list it.
struct Partition {
    QSet<QString> complement;
    QSet<QString> named;

    explicit Partition(const CatalogDirectory& directory)
    {
        for (const QString& id : directory.collectionIDs(otherID)) {
            complement.insert(id);
        }
        for (const CatalogDirectory::Section& section : directory.sections()) {
            // The section of other is left out, or its collections would land in both sets and
            // holds() would fail whenever that group has any.
            if (section.group.id != otherID) {
                for (const QString& id : section.collectionIDs) {
                    named.insert(id);
                }
            }
        }
    }
    bool holds(const CatalogDirectory& directory) const
    {
        // No collection may be in both sets, and together they must be as many as the directory
        // lists. With 3 collections, one in other and two named, the union is 3 and it holds; with
        // one in other, one named and one in no section, the union is 2 and it fails.
        return !complement.intersects(named) &&
               (complement + named).size() == static_cast<qsizetype>(directory.collections().size());
    }
};

BrowsingState& browsing(const QPointer<AppDelegate>& application, const std::stop_token& stop)
{
    // The state belongs to the application, so the reference must not be kept across a co_await.
    return liveApplication(application, stop).listening()->state();
}

QCoro::Task<CatalogDirectory> snapshot(QPointer<AppDelegate> application, std::stop_token stop)
{
    QCoro::Task<CatalogDirectory> reading = liveApplication(application, stop).catalog().directorySnapshot(stop);
    CatalogDirectory directory = co_await std::move(reading);
    throwIfCancelled(stop);
    co_return CatalogDirectory(directory);
}

QCoro::Task<LibrarySelection> draw(QPointer<AppDelegate> application, PlaybackLock within,
                                   std::optional<QString> excluding, std::stop_token stop)
{
    AppDelegate& app = liveApplication(application, stop);
    QCoro::Task<LibrarySelection> drawing =
        app.catalog().randomSelection(app.listening()->state().groups, std::move(excluding), std::move(within),
                                      PlaybackExclusions{}, RandomStrategy::classic, RandomFreshness{}, std::nullopt,
                                      stop);
    LibrarySelection selection = co_await std::move(drawing);
    throwIfCancelled(stop);
    co_return LibrarySelection(selection);
}

// The collection a selection chose; the check fails for an index outside its page.
QString chosenCollection(const LibrarySelection& selection, const QString& failure)
{
    // Checked before the index is cast to unsigned, where -1 would become a huge number. The
    // caller passes its own failure text, so a bad index is reported under that caller's check.
    require(selection.collectionIndex >= 0 && selection.collectionIndex < std::ssize(selection.page.items), failure);
    return selection.page.items[static_cast<std::size_t>(selection.collectionIndex)].id;
}

// Expects other to be the selected group: clicking its row sets the lock, and clicking it again
// takes it off.
QCoro::Task<void> lockedRandomStaysInOther(QPointer<AppDelegate> application, QSet<QString> complement,
                                           std::stop_token stop)
{
    clickSelectedRow(liveApplication(application, stop), CatalogColumn::group);
    const PlaybackLock lock = browsing(application, stop).playbackLock;
    // One draw could land in the group by chance; each of the four must.
    for (int drawn = 0; drawn < 4; ++drawn) {
        QCoro::Task<LibrarySelection> drawing = draw(application, lock, std::nullopt, stop);
        const LibrarySelection selection = co_await std::move(drawing);
        const QString failure = QStringLiteral("other random stays in the complement");
        require(selection.group.id == otherID && complement.contains(chosenCollection(selection, failure)), failure);
    }
    clickSelectedRow(liveApplication(application, stop), CatalogColumn::group);
    require(browsing(application, stop).playbackLock.isEmpty(), QStringLiteral("other is an ordinary unlockable category"));
}

QCoro::Task<void> globalRandomPlays(QPointer<AppDelegate> application, CatalogDirectory directory,
                                    std::stop_token stop)
{
    const BrowsingState& state = browsing(application, stop);
    std::optional<QString> excluding;
    if (state.hasSong()) {
        excluding = state.songs[static_cast<std::size_t>(state.songIndex)].id();
    }
    QCoro::Task<LibrarySelection> drawing = draw(application, PlaybackLock{}, excluding, stop);
    const LibrarySelection selection = co_await std::move(drawing);
    const QString failure = QStringLiteral("global random maps to a valid visible category");
    require(directory.contains(chosenCollection(selection, failure), selection.group.id), failure);

    PlaybackTransitionTiming timing(0);
    timing.group = 0.15;
    timing.collection = 0.18;
    timing.track = 0.27;
    timing.overlapColumns = false;
    liveApplication(application, stop).listening()->applier().applySelection(selection, false, std::nullopt,
                                                                             std::nullopt, timing);
    const SmokeWaiter wait = harnessWaiter(application);
    QCoro::Task<void> playing = wait(QStringLiteral("normalized random actual playback"), 20,
                                     [application] {
                                         // False keeps the wait going, so an application that has
                                         // gone does not count as a pass.
                                         if (!application || !application->listening()) {
                                             return false;
                                         }
                                         const Playback& playback = *application->playback();
                                         const BrowsingState& now = application->listening()->state();
                                         const Song* track = playback.track();
                                         const Song* shown = now.hasSong()
                                                                 ? &now.songs[static_cast<std::size_t>(now.songIndex)]
                                                                 : nullptr;
                                         // Either neither side has a song or both have one with
                                         // the same id; one without the other is a mismatch.
                                         const bool same = (!track && !shown) ||
                                                           (track && shown && track->id() == shown->id());
                                         // A match counts only with no request pending, as a
                                         // pending one could still change the track.
                                         return playback.wantsPlayback() && !playback.failure() && same &&
                                                !application->listening()->requests().isPending();
                                     },
                                     stop);
    co_await std::move(playing);
    throwIfCancelled(stop);
}

// The shortest decimal text that reads back as the same number.
QString shortestDecimal(double value)
{
    // 64 characters are more than the shortest form of any double needs, so the conversion cannot
    // run out of room.
    std::array<char, 64> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
    return QString::fromLatin1(text.data(), written.ptr - text.data());
}

} // namespace

QCoro::Task<void> runNormalizedDirectoryChecks(QPointer<AppDelegate> application, std::stop_token stop)
{
    AppDelegate& app = liveApplication(application, stop);
    // Paused first, because the browsing check below demands that playback is not wanted.
    app.sendPlaybackCommand(PlaybackCommand::pause());
    // The lock is cleared because the first click in lockedRandomStaysInOther() must set one, not
    // take one off.
    app.listening()->state().playbackLock = PlaybackLock{};
    app.listening()->rules().markRangeLock();

    const std::vector<CatalogGroup>& groups = app.listening()->state().groups;
    const auto other = std::find_if(groups.begin(), groups.end(), [](const CatalogGroup& group) {
        return group.id == otherID;
    });
    // Checked before the index is taken; the end of the list would give an index one past the last
    // group.
    if (other == groups.end()) {
        throw LibraryError::invalidData(QStringLiteral("other missing"));
    }
    const auto otherIndex = static_cast<std::int64_t>(other - groups.begin());

    QCoro::Task<CatalogDirectory> reading = snapshot(application, stop);
    const CatalogDirectory directory = co_await std::move(reading);
    const Partition partition(directory);
    // The count must be exactly 94, so another number of collections in other fails even when the
    // partition holds.
    require(partition.complement.size() == 94 && partition.holds(directory),
            QStringLiteral("other is a disjoint complement, not an aggregate alias"));

    BrowsingState& state = browsing(application, stop);
    state.userSelectionRequested = false;
    state.previewing = false;
    liveApplication(application, stop).listening()->chooseGroup(otherIndex);
    const SmokeWaiter wait = harnessWaiter(application);
    QCoro::Task<void> loaded = wait(QStringLiteral("other metadata"), 20,
                                    [application, otherIndex] {
                                        if (!application || !application->listening()) {
                                            return false;
                                        }
                                        const BrowsingState& now = application->listening()->state();
                                        // The songs of the group shown before do not end the wait:
                                        // the index must be that of other and the loading must be
                                        // over.
                                        return !now.isLoading && !now.songs.empty() && now.groupIndex == otherIndex;
                                    },
                                    stop);
    co_await std::move(loaded);
    throwIfCancelled(stop);

    const Playback& playback = *liveApplication(application, stop).playback();
    const BrowsingState& browsed = browsing(application, stop);
    bool onlyComplement = true;
    for (const CatalogCollection& collection : browsed.collections) {
        onlyComplement = onlyComplement && partition.complement.contains(collection.id);
    }
    // Browsing must not start the player. Playback that is still wanted but has failed is let
    // through.
    require((!playback.wantsPlayback() || playback.failure()) && onlyComplement,
            QStringLiteral("other browsing is metadata-only and excludes named issues"));

    // Goes before the global draw, which applies its selection and may leave another group
    // selected, while this step clicks the selected row.
    QCoro::Task<void> locked = lockedRandomStaysInOther(application, partition.complement, stop);
    co_await std::move(locked);
    QCoro::Task<void> global = globalRandomPlays(application, directory, stop);
    co_await std::move(global);

    // globalRandomPlays() ends with playback wanted, so the player is paused again.
    liveApplication(application, stop).sendPlaybackCommand(PlaybackCommand::pause());
    smokeLog(QStringLiteral("DIRECTORY other complement; no aggregate alias; other lock/random; global random mapped "
                            "to visible group PASS"));
}

QCoro::Task<void> runLiveDirectoryRefreshCheck(QPointer<AppDelegate> application, std::stop_token stop)
{
    const double start = Clock::system().uptime();
    liveApplication(application, stop).listening()->refreshCatalog();
    const SmokeWaiter wait = harnessWaiter(application);
    QCoro::Task<void> task = wait(QStringLiteral("service directory refresh"), 90,
                                  [application] {
                                      // An application that has gone ends this wait, the other way
                                      // round from the next one, which cannot succeed without it.
                                      return !application || !application->listening() ||
                                             !application->listening()->isRefreshingCatalog();
                                  },
                                  stop);
    co_await std::move(task);
    throwIfCancelled(stop);
    // The time-out of the reload counts from the refresh's end.
    QCoro::Task<void> refreshed = wait(QStringLiteral("service directory refresh"), 90,
                                       [application] {
                                           if (!application || !application->listening()) {
                                               return false;
                                           }
                                           const BrowsingState& now = application->listening()->state();
                                           return !now.isLoading && !now.groups.empty() && !now.songs.empty();
                                       },
                                       stop);
    co_await std::move(refreshed);
    throwIfCancelled(stop);

    QCoro::Task<CatalogDirectory> reading = snapshot(application, stop);
    const CatalogDirectory directory = co_await std::move(reading);
    // No fixed count here, unlike the first check: the refreshed directory may have any size as
    // long as the partition holds.
    require(Partition(directory).holds(directory),
            QStringLiteral("refreshed service directory retains normalized complement"));
    // Covers the refresh, the reload and the reading of the snapshot.
    const double elapsed = Clock::system().uptime() - start;
    smokeLog(QStringLiteral("DIRECTORY-REFRESH service snapshot collections=%1 elapsed=%2s PASS; upstream maintenance "
                            "belongs to server")
                 .arg(directory.collections().size())
                 .arg(shortestDecimal(elapsed)));
}

} // namespace ferrotune
