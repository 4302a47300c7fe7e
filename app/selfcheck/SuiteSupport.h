#pragma once

// What the focused self-check suites share: how a suite waits (the harness's
// polling wait, or a test's stand-in), how it feeds a reel synthetic scroll
// input the way the reel's own scroll handling would, and a few readings of
// a reel's state. Main thread only.

#include <app/views/wheel/WheelPicker.h>
#include <core/catalog/CatalogColumn.h>

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <stop_token>

namespace ferrotune {

class AppDelegate;
class Playback;
class PlayerWindowView;

// One wait of a suite: ends when the condition holds; throws the transport's
// failure text at once, "timeout: <label>" past the time-out (seconds).
using SmokeWaiter = std::function<QCoro::Task<void>(QString label, double timeout, std::function<bool()> condition,
                                                    std::stop_token stop)>;

// The waits of the application's self-check harness; throws
// CancellationError once the application or its harness is gone.
SmokeWaiter harnessWaiter(const QPointer<AppDelegate>& application);

// The application itself, or CancellationError when it is gone or the suite
// was stopped.
AppDelegate& liveApplication(const QPointer<AppDelegate>& application, const std::stop_token& stop);

// A harness wait on the live application: the condition is read only while
// the application and its player exist (false otherwise); once the wait is
// over the application must still be there (CancellationError otherwise).
QCoro::Task<void> waitOnApplication(QPointer<AppDelegate> application, QString label, double timeout,
                                    std::function<bool(AppDelegate& application)> condition, std::stop_token stop);

// Awaits the steps, then runs the restore whichever way they ended; their
// failure leaves only after the restore.
QCoro::Task<void> thenRestore(QCoro::Task<void> steps, std::function<void()> restore);

// The id of the song at the transport's index in its queue; none when the
// index lies outside the queue.
std::optional<QString> currentSongID(const Playback& playback);

// No media request is pending and the transport has no transition pending.
bool transportSettled(AppDelegate& application);

// Playback is wanted and no fade runs, and the volume the engine last gave
// the player (what mpv is told; a muted output keeps it) lies within 0.001
// of the base gain. A song left silent after a resume never gets here.
bool playsAtBaseGain(const Playback& playback);

// The group, collection and song reels of the player, in that order.
std::array<WheelPicker*, 3> liveWheels(const PlayerWindowView& view);

// A click on the selected row of the column's live reel, at the display row
// the reel shows the application's selection of that column at; nothing when
// that row is hidden.
void clickSelectedRow(AppDelegate& application, CatalogColumn column);

// "<prefix><index>" for the indices 0 … count-1.
QStringList numberedTitles(const QString& prefix, int count);

// Sets the titles as the reel's source values with no favourites and no
// exclusions, the selection on the smaller of `selection` and the last
// index (none without titles), and rebuilds the projection.
void reloadWheel(WheelPicker& wheel, const QStringList& titles, std::int64_t selection);

// One precise scroll packet without momentum phase.
void sendScroll(WheelPicker& wheel, ScrollPhase phase, double delta, std::optional<double> timestamp = std::nullopt);

// Hands a packet of the system's momentum to the reel the way its scroll
// handling would: only when it is not spinning, not input-locked, has
// display values and uses system momentum; otherwise the packet is dropped.
void offerMomentum(WheelPicker& wheel, ScrollPhase phase, double delta);

// A timer, a gesture or a spin is still going.
bool wheelIsBusy(const WheelPicker& wheel);

// The highlighted display index of the frame the reel painted last.
std::optional<std::int64_t> paintedHighlight(const WheelPicker& wheel);

// The source index the reel's visible selection maps to.
std::optional<std::int64_t> visibleSelectedSource(const WheelPicker& wheel);

// The titles and display indices of the painted rows within 1.1 rows of the
// centre, in row order.
QStringList centralTitles(const WheelPicker& wheel);
std::vector<std::int64_t> centralIndices(const WheelPicker& wheel);

// The frame the reel painted last stands exactly on the row of this source
// index: that row, with its title, lies under the centre and is highlighted.
// False without a painted frame, and for a row the reel does not show.
bool paintsRowAtCentre(const WheelPicker& wheel, std::int64_t source);

// The ordinary system uptime, in seconds.
double systemUptime();

} // namespace ferrotune
