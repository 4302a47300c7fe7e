/*
 * Sends synthetic Qt mouse and key events to the seek bar and checks the result, first on a
 * detached bar whose seeks go into a log, then on the live window's bar and the real engine. The
 * detached part runs straight through. The live part is a chain of coroutines that pass the song
 * on in a known state: paused before the first seek, playing again after the seek series, and
 * replaced by a new item last. Playback references are fetched anew after a wait, because the
 * application may be gone or the run cancelled by then.
 */
#include <app/selfcheck/ProgressChecks.h>

#include <app/engine/Playback.h>
#include <app/listening/ListeningSession.h>
#include <app/selfcheck/SmokeFailure.h>
#include <app/selfcheck/SmokeLog.h>
#include <app/shell/AppDelegate.h>
#include <app/views/widgets/PlaybackProgressView.h>
#include <app/views/window/PlayerWindowView.h>
#include <core/service/LibraryService.h>
#include <platform/media/MediaPlayer.h>
#include <runtime/async/Cancellation.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace ferrotune {

namespace {

using SeekLog = std::vector<std::pair<double, QString>>;

// A mouse event at x on the bar's middle line, through the bar's own
// handling.
void mouse(PlaybackProgressView& bar, QEvent::Type type, double x)
{
    // The point is in the bar's own coordinates; the event also carries its global position.
    const QPointF point(x, bar.height() / 2.0);
    // Qt reports the buttons still down after the event, so a release carries none while a press
    // or move carries the left one.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, point, bar.mapToGlobal(point), Qt::LeftButton, held, Qt::NoModifier);
    // sendEvent delivers before it returns, so callers can check the bar's state on the next line.
    QCoreApplication::sendEvent(&bar, &event);
}

void escape(PlaybackProgressView& bar)
{
    // Sent straight to the bar, so the check doesn't depend on keyboard focus or a visible window.
    QKeyEvent event(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&bar, &event);
}

// Allows for rounding in fractions that come out of arithmetic. A NaN value compares false and so
// fails the check.
bool near(double value, double expected)
{
    return std::abs(value - expected) <= 0.001;
}

void pressSeekBar(PlaybackProgressView& bar, double x)
{
    mouse(bar, QEvent::MouseButtonPress, x);
}

void dragSeekBar(PlaybackProgressView& bar, double x)
{
    mouse(bar, QEvent::MouseMove, x);
}

void releaseSeekBar(PlaybackProgressView& bar, double x)
{
    mouse(bar, QEvent::MouseButtonRelease, x);
}

void escapeSeekBar(PlaybackProgressView& bar)
{
    escape(bar);
}

// Maps a fraction to an x on the rail, which is inset at both ends: 0 gives railInset, 1 gives the
// width less railInset, and 0.5 gives the middle of the bar.
double seekBarPoint(const PlaybackProgressView& bar, double fraction)
{
    return (bar.width() - 2 * PlaybackProgressView::railInset) * fraction + PlaybackProgressView::railInset;
}

} // namespace

void testProgressView(AppearanceProvider& appearance)
{
    // The holder gives the bar a place to draw its thumb in; it is never shown.
    QWidget holder;
    auto* bar = new PlaybackProgressView(appearance, &holder);
    bar->setGeometry(0, 0, 200, 16);
    // Shared with the callback below, because the holder and its bar are declared first and so
    // outlive this local.
    const auto seeks = std::make_shared<SeekLog>();
    bar->onSeek = [seeks](double fraction, const QString& track) { seeks->emplace_back(fraction, track); };
    // Position 20 of 100, seekable from 0 to 100, so the bar should show 20 / 100 = 0.2 whenever
    // it follows this timeline.
    const PlaybackTimeline reference(20, 100, {{0, 100}});
    // The timeline stays the same in these calls, so a change in the bar comes from the track, the
    // enabled flag, the seeking flag or the pointer.
    const auto show = [bar, &reference](const QString& track, bool enabled, bool seeking) {
        bar->update(reference, track, enabled, seeking);
    };

    // Checked before the first update, so this is the state the constructor leaves behind.
    require(bar->isThumbVisibleForTest() && bar->displayedFraction() == 0 && !bar->isEnabled(),
            QStringLiteral("unloaded progress has a visible start marker immediately after initialization"));
    require(std::abs(bar->thumbFrame().center().x() - 3) <= 0.001 && bar->thumbFrame().left() >= 0,
            QStringLiteral("initial thumb sits on the rail start and is not clipped"));

    // x = 100 is the middle of the 200-wide bar. If the click were taken, the thumb would leave 0
    // and the log would gain an entry.
    pressSeekBar(*bar, 100);
    releaseSeekBar(*bar, 100);
    require(seeks->empty() && bar->displayedFraction() == 0,
            QStringLiteral("visible unloaded marker is still noninteractive"));

    // A NaN duration and no track: the fraction must stay 0 and not become NaN.
    bar->update(PlaybackTimeline(0, std::nan(""), {}), std::nullopt, false, false);
    require(bar->isThumbVisibleForTest() && bar->displayedFraction() == 0,
            QStringLiteral("unknown-duration refresh retains visible start marker"));

    const QString one = QStringLiteral("one");
    const QString two = QStringLiteral("two");
    show(one, reference.canSeek(), false);
    // An exact comparison works here, since 20 / 100 rounds to the same double as the literal 0.2.
    require(bar->isEnabled() && bar->displayedFraction() == 0.2, QStringLiteral("valid item enables progress"));

    // Counted after the first update for this track, so that update's own redraw is left out and
    // the ten identical ones must add nothing.
    const int renders = bar->renderCount();
    for (int repeat = 0; repeat < 10; ++repeat) {
        show(one, true, false);
    }
    require(bar->renderCount() == renders, QStringLiteral("unchanged progress does not redraw its layers"));

    // The preview is compared with what the bar itself showed after the drag. The update that
    // follows still reports 0.2 and must not pull the thumb back from there.
    pressSeekBar(*bar, 100);
    dragSeekBar(*bar, 150);
    const double scrubbed = bar->displayedFraction();
    show(one, true, false);
    require(seeks->empty() && bar->isScrubbing() && bar->displayedFraction() == scrubbed,
            QStringLiteral("drag preview not overridden by periodic samples or seeks"));

    // Released where the drag ended, so the logged fraction must match the preview and carry the
    // track that was shown during the drag.
    releaseSeekBar(*bar, 150);
    require(seeks->size() == 1 && seeks->back().second == one && near(seeks->back().first, scrubbed),
            QStringLiteral("one seek on release"));

    // The timeline still says 0.2 while the seek is under way, so the thumb has to stay at the
    // released position or it would jump back and forth.
    show(one, true, true);
    require(bar->displayedFraction() == scrubbed, QStringLiteral("in-flight seek retains optimistic thumb"));
    // With the seeking flag off the thumb follows the timeline again. The reference never moved,
    // so that means back to 0.2, not the requested position.
    show(one, true, false);
    require(bar->displayedFraction() == 0.2, QStringLiteral("completed seek reconciles to item timing"));

    // Escape comes before the release, so the release finds no scrub to finish: the log stays at
    // one entry and the thumb returns to 0.2.
    pressSeekBar(*bar, 170);
    escapeSeekBar(*bar);
    releaseSeekBar(*bar, 180);
    require(seeks->size() == 1 && bar->displayedFraction() == 0.2, QStringLiteral("cancel drag sends no seek"));

    // The track changes between press and release. The release at 180 belongs to a drag on the old
    // track and must not become a seek on the new one.
    pressSeekBar(*bar, 100);
    show(two, true, false);
    releaseSeekBar(*bar, 180);
    require(!bar->isScrubbing() && seeks->size() == 1, QStringLiteral("replaced item cancels old drag"));

    // Same track, now disabled: unlike the unloaded bar at 0, it keeps showing 0.2.
    show(two, false, false);
    require(bar->isThumbVisibleForTest() && bar->displayedFraction() == 0.2,
            QStringLiteral("temporarily disabled progress retains a visible current-position marker"));

    // Pointer and accessibility are separate ways to seek, so both are tried on the disabled bar;
    // the increment must also report false.
    pressSeekBar(*bar, 100);
    releaseSeekBar(*bar, 100);
    const bool disabledIncrement = bar->accessibilityPerformIncrement();
    require(seeks->size() == 1 && !disabledIncrement,
            QStringLiteral("disabled rail ignores pointer and accessibility seeks"));

    // Enabled again at 0.2, one increment adds 0.02 and asks for 0.22. The sum may differ from the
    // literal in its last bits, hence near().
    show(two, true, false);
    const bool increment = bar->accessibilityPerformIncrement();
    require(increment && seeks->size() == 2 && near(seeks->back().first, 0.22),
            QStringLiteral("slider accessibility increment uses current track"));

    // The setter takes a percentage, so 60 must arrive in the log as the fraction 0.6.
    bar->setAccessibilityValue(60);
    require(seeks->size() == 3 && seeks->back().first == 0.6, QStringLiteral("accessible percentage setter seeks"));

    smokeLog(QStringLiteral("PROGRESS visible initial/unknown/disabled thumb; release-only seek; sample stability; "
                            "cancel/replacement; accessible slider; disabled input"));
}

} // namespace ferrotune

namespace ferrotune {
namespace {

// Limits handed to the harness waits: the longer one for seeks and for an item to become ready,
// the shorter one for playback to come back after a resume.
constexpr double seekLimit = 25;
constexpr double playLimit = 20;

// Checks for the window view and the listening session as well, because the steps that follow
// dereference them unchecked. Call it again after a co_await and don't keep the old reference.
Playback& livePlayback(const QPointer<AppDelegate>& application, const std::stop_token& stop)
{
    AppDelegate& app = liveApplication(application, stop);
    if (!app.playback() || !app.windowView() || !app.listening()) {
        throw SmokeFailure::failed(QStringLiteral("live seeking needs the player"));
    }
    return *app.playback();
}

// Dereferences the application and its window without a check, so both must exist when this is
// called.
PlaybackProgressView& liveBar(const QPointer<AppDelegate>& application)
{
    return *application->windowView()->progressView();
}

// The seek target of a fraction on the live timeline; the check fails
// without one.
double liveTarget(const Playback& playback, double fraction)
{
    return required(playback.timeline().target(fraction), QStringLiteral("live timeline has a seek target"));
}

void pausePlayback(const QPointer<AppDelegate>& application)
{
    // Goes through the application's command path, not directly to the engine, so the checks cover
    // a pause as the application carries it out.
    application->sendPlaybackCommand(PlaybackCommand::pause());
}

// Playing again after a resume, its fade-in over at the base gain. Waited
// for from the resume on: a stalled main thread only makes it come later.
std::function<bool()> playingAtBaseGain(const QPointer<AppDelegate>& application)
{
    // The pointer is captured by value, so the condition can outlive this call and turns false
    // once the application is gone.
    return [application] { return application && application->playback() && playsAtBaseGain(*application->playback()); };
}

// Needs the seek to be over and the position close to the target: with target 30 and tolerance
// 0.5, anything from 29.5 to 30.5 passes. Position alone could match while a seek is still
// pending.
std::function<bool()> seekLanded(const QPointer<AppDelegate>& application, double target, double tolerance)
{
    return [application, target, tolerance] {
        const Playback* playback = application ? application->playback() : nullptr;
        return playback && !playback->isSeeking() && std::abs(playback->elapsed() - target) <= tolerance;
    };
}

// Ready to seek: installed, ready, seekable, the bar enabled, no fade.
std::function<bool()> seekable(const QPointer<AppDelegate>& application)
{
    return [application] {
        const Playback* playback = application ? application->playback() : nullptr;
        // The order matters: the engine is tested before it is used, and the bar is looked up only
        // after the engine's item and timeline have passed.
        return playback && !playback->failure() && !playback->hasPendingItem() && !playback->needsResumeSeek() &&
               playback->playerForTest().currentItem() && playback->isCurrentItemReady() &&
               playback->timeline().canSeek() && liveBar(application).isEnabled() && !playback->isFadingForTest();
    };
}

QCoro::Task<void> waitFor(SmokeWaiter wait, const char* label, double limit, std::function<bool()> condition,
                          std::stop_token stop)
{
    // The label is held as a bare pointer until this line, so pass string literals. The condition
    // is moved into the wait.
    QCoro::Task<void> waiting = wait(QString::fromLatin1(label), limit, std::move(condition), stop);
    co_await std::move(waiting);
    // A cancelled run stops here, before the caller goes on to judge a state that may not have
    // been reached.
    throwIfCancelled(stop);
}

// Seeks on the live bar and the engine while the song plays.
QCoro::Task<void> seekWhilePlaying(QPointer<AppDelegate> application, QString track, SmokeWaiter wait,
                                   std::stop_token stop)
{
    // Expects the song paused, as testLiveSeeking leaves it, and ends with it playing. The first
    // seek needs the pause, the later ones need sound.
    Playback& playback = livePlayback(application, stop);
    PlaybackProgressView& bar = liveBar(application);

    // Uses the fraction of the release below, 0.12, not the 0.03 of the press, because the end of
    // the drag decides where the seek goes.
    const double quietTarget = liveTarget(playback, 0.12);
    pressSeekBar(bar, seekBarPoint(bar, 0.03));
    dragSeekBar(bar, seekBarPoint(bar, 0.12));
    releaseSeekBar(bar, seekBarPoint(bar, 0.12));
    require(playback.isSeeking(), QStringLiteral("paused drag release reaches real player through UI binding"));
    {
        QCoro::Task<void> waiting = waitFor(wait, "paused seek reaches target", seekLimit, seekLanded(application, quietTarget, 0.5), stop);
        co_await std::move(waiting);
    }

    // Checks both the engine's intent and the player's actual rate, since either could be switched
    // on by a finished seek.
    Playback& afterQuiet = livePlayback(application, stop);
    require(!afterQuiet.isPlaying() && afterQuiet.playerForTest().rate() == 0,
            QStringLiteral("paused seek never starts audio"));
    afterQuiet.resume();
    {
        // The fade-in has to be over before the next click, so that the seek is tested on steadily
        // playing audio.
        QCoro::Task<void> waiting = waitFor(wait, "resume before running seek", playLimit, playingAtBaseGain(application), stop);
        co_await std::move(waiting);
    }

    Playback& playing = livePlayback(application, stop);
    // 0.04 lies before the 0.12 just reached, so this seek goes backwards. Press and release share
    // one point: a click without a drag.
    const double clickTarget = liveTarget(playing, 0.04);
    pressSeekBar(liveBar(application), seekBarPoint(liveBar(application), 0.04));
    releaseSeekBar(liveBar(application), seekBarPoint(liveBar(application), 0.04));
    require(playing.isSeeking(), QStringLiteral("click seek reaches real player through UI binding"));
    {
        // The tolerance is 1 here, against 0.5 when paused, because the position keeps moving
        // between the landing and the moment it is read.
        QCoro::Task<void> waiting = waitFor(wait, "playing seek reaches target", seekLimit, seekLanded(application, clickTarget, 1), stop);
        co_await std::move(waiting);
    }

    AppDelegate& app = liveApplication(application, stop);
    require(app.playback()->isPlaying() && !app.listening()->state().grace.trackID,
            QStringLiteral("seek preserves playing intent with no selection grace"));

    // Two seeks with no wait between them, so the first is superseded at once. Landing near the
    // 0.06 target shows that the 0.15 one did not win.
    app.playback()->seek(0.15, track);
    const double latestTarget = liveTarget(*app.playback(), 0.06);
    app.playback()->seek(0.06, track);
    {
        QCoro::Task<void> waiting = waitFor(wait, "latest seek wins", seekLimit, seekLanded(application, latestTarget, 1), stop);
        co_await std::move(waiting);
    }
}

// A new item must not be moved by a seek issued for the old one.
QCoro::Task<void> replaceAfterSeek(QPointer<AppDelegate> application, QString track, SmokeWaiter wait,
                                   std::stop_token stop)
{
    AppDelegate& app = liveApplication(application, stop);
    // A copy, because the session's list may change while the media is being resolved below.
    const std::vector<Song> songs = app.listening()->state().songs;
    require(!songs.empty(), QStringLiteral("live seeking has songs on the wheel"));
    // Holding the old item keeps it alive, so a new item can't get the same address and be
    // mistaken for it in the wait below.
    const std::shared_ptr<MediaItem> oldItem = app.playback()->playerForTest().currentItem();
    app.playback()->seek(0.2, track);
    QCoro::Task<ResolvedMedia> resolving = app.catalog().resolveMedia(songs.front(), stop);
    const ResolvedMedia media = co_await std::move(resolving);

    Playback& playback = livePlayback(application, stop);
    // Index 0 matches songs.front(), the song the media was resolved for.
    playback.play(songs, 0, media, liveApplication(application, stop).catalog().descriptor().id, std::nullopt,
                  std::nullopt, nullptr);
    require(!playback.isSeeking(), QStringLiteral("item replacement cancels old seek state"));
    {
        QCoro::Task<void> waiting = waitFor(wait, "new item after superseded seek", seekLimit,
                                            [application, oldItem] {
                                                // A different item alone is not enough: it must be
                                                // ready, free of fades and at 0.4 or later, so the
                                                // engine has really begun to play it.
                                                const Playback* engine = application ? application->playback() : nullptr;
                                                return engine && engine->playerForTest().currentItem() &&
                                                       engine->playerForTest().currentItem() != oldItem &&
                                                       !engine->failure() && !engine->hasPendingItem() &&
                                                       !engine->needsResumeSeek() && engine->isCurrentItemReady() &&
                                                       engine->timeline().canSeek() && !engine->isFadingForTest() &&
                                                       engine->elapsed() >= 0.4;
                                            },
                                            stop);
        co_await std::move(waiting);
    }
    Playback& replaced = livePlayback(application, stop);
    // Holds when the first song on the wheel is the track the test began with. The old seek aimed
    // at 0.2 of the song, about 40 seconds into a 200-second one, so a position under 3 shows it
    // had no effect.
    require(replaced.installedTrackID() == track && replaced.elapsed() < 3,
            QStringLiteral("old seek completion cannot move the newly installed item"));
}

} // namespace

QCoro::Task<void> testLiveSeeking(QPointer<AppDelegate> application, std::stop_token stop)
{
    const SmokeWaiter wait = harnessWaiter(application);
    {
        QCoro::Task<void> waiting = waitFor(wait, "real duration and seekable ranges", seekLimit, seekable(application), stop);
        co_await std::move(waiting);
    }

    Playback& playback = livePlayback(application, stop);
    // This id goes with the engine seeks below; a seek under another id is refused.
    const QString track =
        required(playback.installedTrackID(), QStringLiteral("live seeking has an installed track"));
    // Taken before the bar is first touched and compared after the last resume, so it covers the
    // whole series of seeks.
    const int scopeRenders = application->windowView()->scopeRenderCount();

    PlaybackProgressView& bar = liveBar(application);
    // Press and drag without a release: the bar is scrubbing, but the engine must not have been
    // asked for anything yet.
    pressSeekBar(bar, 20);
    dragSeekBar(bar, 70);
    require(!playback.isSeeking() && bar.isScrubbing(), QStringLiteral("real drag previews without network seek"));
    // Drops the drag without a seek, so the next press starts from a clean state.
    escapeSeekBar(bar);
    pausePlayback(application);

    QCoro::Task<void> seeks = seekWhilePlaying(application, track, wait, stop);
    co_await std::move(seeks);

    Playback& engine = livePlayback(application, stop);
    // Refused by its return value, straight away, so there is nothing to wait for.
    require(!engine.seek(0.5, QStringLiteral("stale-track")), QStringLiteral("stale track cannot seek current audio"));
    // The pause follows with no wait between, so it arrives while the seek is pending; the seek's
    // completion must not start the audio again.
    engine.seek(0.02, track);
    pausePlayback(application);
    {
        QCoro::Task<void> waiting = waitFor(wait, "pause during pending seek", seekLimit,
                     [application] { return application && application->playback() && !application->playback()->isSeeking(); },
                     stop);
        co_await std::move(waiting);
    }
    Playback& paused = livePlayback(application, stop);
    require(!paused.isPlaying() && paused.playerForTest().rate() == 0,
            QStringLiteral("seek completion cannot undo pause"));

    // Puts playback back as it was before the pause, so the replacement below starts from a
    // playing song.
    paused.resume();
    {
        QCoro::Task<void> waiting = waitFor(wait, "restore playing after seek tests", playLimit, playingAtBaseGain(application), stop);
        co_await std::move(waiting);
    }
    require(liveApplication(application, stop).windowView()->scopeRenderCount() == scopeRenders,
            QStringLiteral("progress seeks never repaint unrelated policy controls"));

    // Runs last because it installs a new item, which would end the conditions the checks above
    // rely on.
    QCoro::Task<void> replacement = replaceAfterSeek(application, track, wait, stop);
    co_await std::move(replacement);

    smokeLog(QStringLiteral("SEEK real UI drag/click binding; paused/live/latest; stale item rejected; pause and item "
                            "replacement cancel old callbacks; stable scope"));
}

} // namespace ferrotune
