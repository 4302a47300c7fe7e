#pragma once

// The scripted smoke run: what its stages share and the chain that runs them
// one after another on the main thread.
//
// A SmokeRun is made when the run starts and lives as long as the chain's
// coroutine: it holds the application weakly (every stage reaches it again
// through liveApplication after each wait or sleep), the run's stop token,
// the values one stage notes for a later one, the detached wheel the
// virtual-wheel stage makes for the scroll stage, and the frame recorder's
// counters. Stages are free functions over a shared_ptr to it; a failure is
// thrown (SmokeFailure) and ends the chain through the harness.

#include <core/catalog/CatalogValues.h>

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace ferrotune {

class AppDelegate;
struct BrowsingState;
class ListeningSession;
class Playback;
class PlayerWindowView;
class WheelPicker;

// Frames of the three live wheels since the recorder was installed, and how
// many of them showed an incoherent picture.
struct WheelFrameCounts {
    std::int64_t observed = 0;
    std::int64_t mixed = 0;
};

struct SmokeRun {
    QPointer<AppDelegate> application;
    std::stop_token stop;
    // "--directory-refresh-test" was given.
    bool directoryRefresh = false;

    // Noted by one stage for a later one.
    std::optional<Song> firstFavorite;
    std::optional<Song> secondSong;
    std::optional<Song> thirdSong;
    QStringList collectionLabelsAtFavorite;
    QString pagedCollectionID;
    // The selected collection while a collection load was pending.
    QString pendingCollectionID;

    // The detached wheel of the virtual-wheel stage, reused by the scroll stage.
    std::unique_ptr<WheelPicker> detachedWheel;
    std::shared_ptr<WheelFrameCounts> frames = std::make_shared<WheelFrameCounts>();

    SmokeRun();
    ~SmokeRun();
};

using SmokeRunPtr = std::shared_ptr<SmokeRun>;

// The live application. Throws CancellationError when the run was stopped or
// the application is gone.
AppDelegate& liveApplication(const SmokeRun& run);
// The live player, engine and listening session; a run that finds one of
// them not built fails.
ListeningSession& liveListening(const SmokeRun& run);
PlayerWindowView& liveView(const SmokeRun& run);
Playback& livePlayback(const SmokeRun& run);

// The id of the song the engine holds, and of the song selected on the
// reels; none without one.
std::optional<QString> currentSongID(const SmokeRun& run);
std::optional<QString> selectedSongID(const BrowsingState& state);

// One wait of the run (the harness's smokeWait); timeout in seconds.
QCoro::Task<void> smokeWaitFor(SmokeRunPtr run, QString label, double timeout, std::function<bool()> condition);
// A pause of the chain while the application runs.
QCoro::Task<void> smokeSleep(SmokeRunPtr run, double seconds);
// A pause of the chain until the system uptime reaches the moment, counted
// from the event a check is about rather than from the poll that saw it.
QCoro::Task<void> smokeSleepUntil(SmokeRunPtr run, double uptime);
// When the program performed its last selection of the song, in system
// uptime as stamped while it did so, if that was at or after since.
std::optional<double> selectedSince(const SmokeRun& run, const QString& songID, double since);
// The deadline of the armed grace (system uptime); a run without one fails.
double armedGraceDeadline(const SmokeRun& run);
// The grace with this deadline has not played its song early: the song was
// not selected since the grace was armed, or only at or after the deadline.
// Judged by the selection's own time, so a check that a stalled main thread
// reaches late still sees what happened when.
bool graceHeldUntilDeadline(const SmokeRun& run, const QString& songID, double deadline);

// The whole chain, from the first stage to the last; throws on the first
// failure.
QCoro::Task<void> runSmokeChain(SmokeRunPtr run);

// The message of the closing "PASS" line.
QString smokePassMessage();

} // namespace ferrotune
