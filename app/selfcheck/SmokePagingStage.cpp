/*
 * Pages through one catalogue group, then chooses a collection on its reel and follows the grace
 * up to the automatic play; a closing stage reports the totals. The paging check fills the
 * collection list from which the grace check picks, and leaves the selected id on the run, where
 * the closing stage prints it, so the stages have to run in that order. Waits poll the live state,
 * and what must survive a suspension is held as an id or a copy rather than an index or a
 * reference.
 */
#include <app/selfcheck/SmokeStages.h>

#include <app/selfcheck/SmokeFailure.h>
#include <app/selfcheck/SmokeLog.h>
#include <app/selfcheck/SuiteSupport.h>
#include <app/browsing/CatalogLoader.h>
#include <app/engine/Playback.h>
#include <app/listening/ListeningSession.h>
#include <app/listening/PlaybackCommandHandler.h>
#include <app/listening/SongPreview.h>
#include <app/shell/AppDelegate.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/playback/PlaybackCommandController.h>

#include <algorithm>

namespace ferrotune {
namespace {

// The group the run pages through, and the catch-all group the directory
// ends with.
const QString pagedGroupID = QStringLiteral("Folk");
const QString otherGroupID = QStringLiteral("other");
// Looked for only to show that it is absent from the directory.
const QString allGroupID = QStringLiteral("all");

// The directory is normalised: no "all" group, "other" last.
std::int64_t checkDirectory(const SmokeRun& run)
{
    const std::vector<CatalogGroup>& groups = liveListening(run).state().groups;
    const auto paged = std::find_if(groups.begin(), groups.end(),
                                    [](const CatalogGroup& group) { return group.id == pagedGroupID; });
    if (paged == groups.end()) {
        throw SmokeFailure::failed(QStringLiteral("paged category missing"));
    }
    const bool hasAll = std::any_of(groups.begin(), groups.end(),
                                    [](const CatalogGroup& group) { return group.id == allGroupID; });
    // groups.back() is valid here, since the search above has found a group and the list is not
    // empty.
    require(groups.back().id == otherGroupID && !hasAll, QStringLiteral("normalized provider directory"));
    // The distance from the start is the index that chooseGroup() takes.
    return paged - groups.begin();
}

// The collection of the song the engine holds (installed, else asked for).
std::optional<QString> transportCollectionID(const Playback& playback)
{
    if (playback.installedContext()) {
        return playback.installedContext()->collection.id;
    }
    if (playback.context()) {
        return playback.context()->collection.id;
    }
    return std::nullopt;
}

// The first collection other than the one of the engine's song.
std::int64_t otherCollectionIndex(const SmokeRun& run)
{
    const std::vector<CatalogCollection>& collections = liveListening(run).state().collections;
    const std::optional<QString> playing = transportCollectionID(livePlayback(run));
    if (!playing) {
        // With no song held, the first collection is as different as any other.
        return 0;
    }
    const auto other = std::find_if(collections.begin(), collections.end(),
                                    [&playing](const CatalogCollection& item) { return item.id != *playing; });
    // If the whole list belongs to the engine's collection, this falls back to index 0 instead of
    // the past-the-end position.
    return other == collections.end() ? 0 : other - collections.begin();
}

// Choosing the collection before last of the first page loads the next page
// and keeps that collection selected by its id.
QCoro::Task<void> checkPaging(SmokeRunPtr run)
{
    {
        ListeningSession& listening = liveListening(*run);
        listening.state().scope = ListeningScope::all;
        listening.updateControls();
        const std::int64_t group = checkDirectory(*run);
        listening.state().userSelectionRequested = false;
        listening.state().previewing = false;
        listening.chooseGroup(group);
    }
    std::function<bool()> firstPage = [run] {
        const BrowsingState& state = liveListening(*run).state();
        // Waits for a first page of ten or more; the check after paging expects 20 in all.
        return !state.isLoading && state.collections.size() >= 10;
    };
    QCoro::Task<void> category = smokeWaitFor(run, QStringLiteral("paged category"), 20, firstPage);
    co_await std::move(category);

    {
        ListeningSession& listening = liveListening(*run);
        // std::ssize() is signed, so a short list would give a negative index and not a huge one.
        // With ten collections this chooses index 8, near enough to the end to call for the next
        // page.
        listening.chooseCollection(std::ssize(listening.state().collections) - 2);
        const std::vector<CatalogCollection>& collections = listening.state().collections;
        require(collections.size() >= 2, QStringLiteral("paging needs two collections"));
        // The id is kept, not the index, because the selection has to be recognised after the list
        // has changed.
        run->pagedCollectionID = collections[collections.size() - 2].id;
    }
    std::function<bool()> nextPage = [run] {
        const BrowsingState& state = liveListening(*run).state();
        // Page 2 being stored is not enough: both kinds of loading must have ended, or the check
        // below could look at a list still in change.
        return !state.isLoading && !state.isPaging && state.pages.contains(2);
    };
    QCoro::Task<void> archive = smokeWaitFor(run, QStringLiteral("archive paging"), 20, nextPage);
    co_await std::move(archive);
    const BrowsingState& state = liveListening(*run).state();
    require(state.hasCollection() && state.collections[std::size_t(state.collectionIndex)].id == run->pagedCollectionID &&
                liveView(*run).collectionWheel()->values() == CatalogLoader::collectionLabels(state) &&
                state.collections.size() == 20,
            QStringLiteral("paging preserves named selection"));
    // Labels and index may be right while the reel still shows another row, so the painted centre
    // is checked as well.
    require(paintsRowAtCentre(*liveView(*run).collectionWheel(), state.collectionIndex),
            QStringLiteral("paging keeps the collection reel on the named selection"));
}

// A collection chosen on its own wheel arms the grace for its first song and
// plays it only after the full two seconds.
QCoro::Task<void> checkCollectionOnlyGrace(SmokeRunPtr run)
{
    // Silences an earlier song first; otherwise the checks for not playing would fail on it and
    // not on a grace cut short.
    liveApplication(*run).sendPlaybackCommand(PlaybackCommand::pause());
    std::function<bool()> cover = [run] { return liveView(*run).artworkLoaded(); };
    QCoro::Task<void> artwork = smokeWaitFor(run, QStringLiteral("cover ready"), 20, cover);
    co_await std::move(artwork);

    // Taken before the choice, as the song must still be this one at the 1.6 s look.
    const std::optional<QString> before = currentSongID(*run);
    // Goes through the reel's own commit, the path of a user's choice, and not straight to the
    // session.
    liveView(*run).collectionWheel()->commitSelection(otherCollectionIndex(*run), std::nullopt);
    std::function<bool()> armed = [run] {
        const BrowsingState& state = liveListening(*run).state();
        return !state.isLoading && state.grace.trackID.has_value();
    };
    QCoro::Task<void> arming = smokeWaitFor(run, QStringLiteral("issue selection grace"), 20, armed);
    co_await std::move(arming);

    const BrowsingState& state = liveListening(*run).state();
    require(state.hasSong(), QStringLiteral("the chosen collection has no selected song"));
    const QString songID = state.songs[std::size_t(state.songIndex)].id();
    // Copied now with the song id, so the later looks and the final judgement are measured against
    // the same selection, whatever the live state has become.
    const ArmedGrace grace = armedGrace(*run);
    // Judged by when the song was selected, so a machine's stall that brings
    // a look past the two seconds cannot fail it, and a grace too short fails
    // as such before any look is judged late.
    const std::optional<StallVerdict> armedLate =
        judgeGraceLook(*run, QStringLiteral("issue browsing must wait before starting audio"),
                       QStringLiteral("issue browsing must wait before starting audio (not playing)"),
                       QStringLiteral("the collection-only grace's first look"), grace);
    // A verdict here means that the look came too late to tell anything, so the live state is
    // judged only without one.
    require(armedLate.has_value() || !livePlayback(*run).isPlaying(),
            QStringLiteral("issue browsing must wait before starting audio"));
    // Counted from the start of the grace, not from now: time already spent waiting for it to arm
    // does not push the look towards the two seconds. At 1.6 s it leaves 0.4 s to spare.
    QCoro::Task<void> early = smokeSleepUntil(run, grace.started + 1.6);
    co_await std::move(early);
    const QString mustRespect = QStringLiteral("collection-only selection must respect 2s grace");
    // After a late first look, the second is not judged by the live state either; what is checked
    // then is that the recorded grace was not too short. Otherwise the second look gets its own
    // verdict on lateness.
    std::optional<StallVerdict> lateLook = armedLate;
    if (lateLook) {
        const QString tooEarly = graceShortfall(*run, grace);
        // The returned text serves twice: empty means that the grace was long enough, and
        // otherwise it ends the failure message.
        require(tooEarly.isEmpty(), mustRespect + tooEarly);
    } else {
        lateLook = judgeGraceLook(*run, mustRespect, mustRespect + QStringLiteral(" (the song unchanged, not playing)"),
                                  QStringLiteral("the collection-only grace's look at 1.6 s"), grace);
    }
    require(lateLook.has_value() || (currentSongID(*run) == before && !livePlayback(*run).isPlaying()), mustRespect);

    std::function<bool()> playing = [run, songID] {
        const Playback& playback = livePlayback(*run);
        // Asks whether the engine wants to play the chosen song without a failure, which does not
        // depend on sound having started.
        return currentSongID(*run) == songID && playback.wantsPlayback() && !playback.failure();
    };
    QCoro::Task<void> autoplay = smokeWaitFor(run, QStringLiteral("collection-only automatic play"), 20, playing);
    co_await std::move(autoplay);
    // Runs on both paths, so even a stalled run whose looks were skipped must show a full grace.
    // The time is judged from the recorded start, not from the moment the wait noticed the song.
    const QString shortfall = graceShortfall(*run, grace);
    require(selectedSince(*run, songID, grace.started) && shortfall.isEmpty(),
            QStringLiteral("collection-only autoplay too early") + shortfall);
}

// std::map iterates in ascending key order, so pages 1 and 2 print as "[1, 2]" whichever arrived
// first; no pages print as "[]".
QString pageList(const std::map<std::int64_t, CatalogPage>& pages)
{
    QStringList numbers;
    for (const auto& [number, page] : pages) {
        numbers.append(QString::number(number));
    }
    return QStringLiteral("[") + numbers.join(QStringLiteral(", ")) + QStringLiteral("]");
}

} // namespace

QCoro::Task<void> runPagingStage(SmokeRunPtr run)
{
    QCoro::Task<void> paging = checkPaging(run);
    co_await std::move(paging);
    QCoro::Task<void> collectionOnly = checkCollectionOnlyGrace(run);
    co_await std::move(collectionOnly);
}

// Needs the paging stage to have run, as it prints the collection id stored there.
void runClosingStage(const SmokeRun& run)
{
    liveApplication(run).sendPlaybackCommand(PlaybackCommand::pause());
    smokeLog(QStringLiteral("ISSUE-ONLY no song-wheel interaction; refreshed first track then >=2s automatic play"));
    const BrowsingState& state = liveListening(run).state();
    smokeLog(QStringLiteral("PAGING named issues=") + QString::number(state.collections.size()) +
             QStringLiteral(" pages=") + pageList(state.pages) + QStringLiteral(" selected=") + run.pagedCollectionID);

    const bool bound =
        liveListening(run).commands().controller().availability(PlaybackCommand::togglePlayPause()).isAccepted();
    require(bound, QStringLiteral("media commands bound"));
    // A copy, so the check and the log line below report the same numbers.
    const WheelFrameCounts frames = *run.frames;
    // The minimum gives the zero its meaning: with no frames observed, none could be mixed and the
    // check would pass on nothing.
    require(frames.observed >= 31 && frames.mixed == 0,
            QStringLiteral("real random/manual/source replacement frames have coherent center and neighbors"));
    smokeLog(QStringLiteral("WHEEL-REAL observed=") + QString::number(frames.observed) + QStringLiteral(" mixed=") +
             QString::number(frames.mixed) + QStringLiteral("; real catalogue/random/manual frames PASS"));
}

} // namespace ferrotune
