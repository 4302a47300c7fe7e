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

#include <app/selfcheck/MainThreadWait.h>
#include <core/catalog/CatalogValues.h>

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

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

// The chain enters a stage: the main thread's holds so far are judged (a
// hold over its limit fails the run) and the stage is marked, so a later
// hold is named after it (SmokeHoldGuard). An exempt stage is synchronous by
// design; its share of a hold is not judged. Nothing outside a smoke run.
void enterSmokeStage(const QPointer<AppDelegate>& application, const std::stop_token& stop, const QString& name,
                     bool exempt = false);
void enterSmokeStage(const SmokeRun& run, const QString& name, bool exempt = false);
// Judges the main thread's holds that ended since the last look.
void checkSmokeHolds(const SmokeRun& run);

// One wait of the run (the harness's smokeWait); timeout in seconds.
QCoro::Task<void> smokeWaitFor(SmokeRunPtr run, QString label, double timeout, std::function<bool()> condition);
// A pause of the chain while the application runs.
QCoro::Task<void> smokeSleep(SmokeRunPtr run, double seconds);
// A pause of the chain until the system uptime reaches the moment, counted
// from the event a check is about rather than from the poll that saw it.
QCoro::Task<void> smokeSleepUntil(SmokeRunPtr run, double uptime);
// Every selection of the song the program performed at or after since, in
// system uptime as stamped while it did so, earliest first.
std::vector<double> selectionsSince(const SmokeRun& run, const QString& songID, double since);
// The program performed a selection of the song at or after since.
bool selectedSince(const SmokeRun& run, const QString& songID, double since);

// The armed grace as a check finds it: its song, the uptime read just before
// it was armed (the start every check measures from), its deadline, and the
// main thread as read when it was armed.
struct ArmedGrace {
    QString songID;
    double started = 0;
    double deadline = 0;
    MainThreadReading armed;
};
// The grace armed now; a run without one fails.
ArmedGrace armedGrace(const SmokeRun& run);
// What shows the grace shorter than two seconds: empty when its deadline
// and every one of the selections of its song since its start come no
// sooner than two seconds after the start (and none before the deadline);
// else the measured times, ": deadline=+1.500s selected=+1.500s". Judged by
// the selections' own times, so a check that a stalled main thread reaches
// late still sees what happened when: a stall can only make a selection
// later.
QString graceShortfall(const ArmedGrace& grace, const std::vector<double>& selections);
// The same over the selections the program performed.
QString graceShortfall(const SmokeRun& run, const ArmedGrace& grace);
// The seconds from the grace's start to a moment, as "+2.013s".
QString sinceGraceStart(const ArmedGrace& grace, double uptime);
// Writes the line that says a stall made a check skip part of what it looks
// at, so that a run which skipped shows it: "SKIPPED <check>: <reason>".
void logStallSkip(const QString& check, const QString& reason);
// A look at the grace's song, meant to come before its selection at
// selected, that came after it, judged with the look read at look: when
// the main thread's wait for a processor since the grace was armed explains
// the lateness, the check goes by the selection's time and says so in a
// SKIPPED line (answering the verdict); otherwise the program held its own
// main thread, and the run fails with what names the late look and the
// wait. What names the look in the failure, e.g. "the first grace's look".
StallVerdict judgeLookAfterSelection(const QString& check, const QString& what, const ArmedGrace& grace,
                                     double selected, const MainThreadReading& look);
// The same, with the look read now.
StallVerdict judgeLookAfterSelection(const QString& check, const QString& what, const ArmedGrace& grace,
                                     double selected);
// A look meant to come before the grace's song is selected, judged in this
// order: first the grace itself by the selections' own times, so that a
// grace too short fails with the requirement's own text followed by the
// shortfall ("must not play before 2 seconds: deadline=+1.500s ..."); then,
// only when the selection came on time and before the look, the lateness of
// the look, as judgeLookAfterSelection does. Answers that verdict, or none
// when the song was not selected before the look.
std::optional<StallVerdict> judgeGraceLook(const QString& requirement, const QString& check, const QString& what,
                                           const ArmedGrace& grace, const std::vector<double>& selections,
                                           const MainThreadReading& look);
// The same over the selections the program performed, with the look read now.
std::optional<StallVerdict> judgeGraceLook(const SmokeRun& run, const QString& requirement, const QString& check,
                                           const QString& what, const ArmedGrace& grace);

// The whole chain, from the first stage to the last; throws on the first
// failure.
QCoro::Task<void> runSmokeChain(SmokeRunPtr run);

// The message of the closing "PASS" line.
QString smokePassMessage();

} // namespace ferrotune
