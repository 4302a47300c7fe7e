/*
 * Feeds scripted scroll packets to one unshown reel and judges it by the source rows it commits
 * and the frames it draws. A probe owns the reel and the records its hooks fill; each scenario
 * reloads the reel, clears the record it will judge, sends its input and compares once the motion
 * has ended. The scenarios share the reel and run one after another. The one for native momentum
 * comes last on it, because it switches the momentum mode and does not switch it back. The
 * two-column checks then run on reels of their own.
 */
#include <app/selfcheck/WheelScrollChecks.h>

#include <app/selfcheck/SmokeLog.h>
#include <app/texts/SelfCheckTexts.h>
#include <runtime/async/Async.h>
#include <runtime/async/Cancellation.h>

#include <cmath>
#include <memory>
#include <vector>

namespace ferrotune {
namespace {

constexpr double waitLimit = 20;

using Commits = std::vector<std::int64_t>;

// The reel of the suite with everything its hooks record.
struct MotionProbe {
    // The records are shared with the hooks, which hold their own references, and with the
    // scenario coroutines that read them.
    std::shared_ptr<Commits> commits = std::make_shared<Commits>();
    std::shared_ptr<std::vector<double>> positions = std::make_shared<std::vector<double>>();
    std::shared_ptr<int> interactions = std::make_shared<int>(0);
    std::unique_ptr<WheelPicker> wheel;

    MotionProbe()
        : wheel(std::make_unique<WheelPicker>(texts::selfcheck::restingTestReel()))
    {
        wheel->setGeometry(0, 0, 90, 54);
        // The scenarios up to nativeMomentum test the reel's own motion, so offered system
        // momentum has to be ignored until then.
        wheel->setUsesSystemMomentum(false);
        wheel->onCommit = [commits = commits](std::int64_t source) { commits->push_back(source); };
        wheel->onFrameForTest = [positions = positions](const WheelFrame& frame) {
            positions->push_back(frame.position);
        };
        wheel->onInteraction = [interactions = interactions] { ++*interactions; };
    }
    ~MotionProbe()
    {
        // The hooks go first, so nothing the reel does while it is being destroyed reaches the
        // records.
        wheel->onCommit = nullptr;
        wheel->onFrameForTest = nullptr;
        wheel->onInteraction = nullptr;
    }
    MotionProbe(const MotionProbe&) = delete;
    MotionProbe& operator=(const MotionProbe&) = delete;

    void reload(const QStringList& titles, std::int64_t selection)
    {
        reloadWheel(*wheel, titles, selection);
        // Cleared after the reload, so a commit made by the reload itself would not count.
        // Positions and interactions are kept; the roll scenario clears the positions itself.
        commits->clear();
    }
};

std::function<bool()> atRest(const WheelPicker& wheel)
{
    // A reel that is gone counts as at rest, so a wait ends instead of following a dangling
    // pointer.
    return [picker = QPointer<const WheelPicker>(&wheel)] { return !picker || picker->isAtRest(); };
}

bool commitsAre(const Commits& commits, std::initializer_list<std::int64_t> expected)
{
    // Compares number and order as well: a second commit of the same row fails against a list of
    // one.
    return commits == Commits(expected);
}

// Moves the reel a little, holds it without an end packet, then releases it. The row highlighted
// during the hold must be the one and only commit. Strings, records and the waiter are taken by
// value so that they live in the coroutine across its suspensions; the reel is a plain pointer and
// must outlive the call.
QCoro::Task<void> holdAndRelease(WheelPicker* wheel, std::shared_ptr<Commits> commits,
                                 std::shared_ptr<int> interactions, QStringList titles, double delta, SmokeWaiter wait,
                                 std::stop_token stop)
{
    reloadWheel(*wheel, titles, 10);
    commits->clear();
    sendScroll(*wheel, ScrollPhase::began, delta);
    co_await sleepFor(0.25, stop);
    throwIfCancelled(stop);

    const QString stillHeld = QStringLiteral("no snap while fingers remain down");
    // Read before the release, as this is the value the landing is compared with.
    const std::int64_t held = required(paintedHighlight(*wheel), stillHeld);
    require(commits->empty() && wheelIsBusy(*wheel), stillHeld);

    sendScroll(*wheel, ScrollPhase::ended, 0);
    // 80 points would be more than four rows. With system momentum off, none of these offers may
    // disturb the landing.
    offerMomentum(*wheel, ScrollPhase::began, 80);
    offerMomentum(*wheel, ScrollPhase::changed, -80);
    offerMomentum(*wheel, ScrollPhase::ended, 0);
    QCoro::Task<void> landing = wait(QStringLiteral("custom visible-item landing"), waitLimit, atRest(*wheel), stop);
    co_await std::move(landing);
    throwIfCancelled(stop);

    require(commitsAre(*commits, {held}) && visibleSelectedSource(*wheel) == held,
            QStringLiteral("release retains visible highlight regardless of system momentum"));

    // The counter is compared with its value at this point, because earlier scenarios have already
    // raised it.
    const int before = *interactions;
    offerMomentum(*wheel, ScrollPhase::changed, 80);
    require(wheel->isAtRest() && *interactions == before && commitsAre(*commits, {held}),
            QStringLiteral("late native momentum cannot reopen a custom landing"));
}

// Releases the reel at speed and expects it to coast to the target fixed at the release, in either
// direction.
QCoro::Task<void> velocityFlick(WheelPicker* wheel, std::shared_ptr<Commits> commits, QStringList titles,
                                int direction, SmokeWaiter wait, std::stop_token stop)
{
    reloadWheel(*wheel, titles, 50);
    commits->clear();
    // The packets carry made-up times, 5 points after 16 ms and the release 4 ms later, so the
    // speed they describe does not depend on how fast the machine runs.
    const double start = systemUptime();
    sendScroll(*wheel, ScrollPhase::began, 5.0 * direction, start);
    sendScroll(*wheel, ScrollPhase::changed, 5.0 * direction, start + 0.016);
    sendScroll(*wheel, ScrollPhase::ended, 0, start + 0.02);
    const std::int64_t target = required(wheel->flick(), QStringLiteral("quick release must coast")).targetIndex();

    // Pushes against the flick; a reel that obeyed it would miss its target.
    offerMomentum(*wheel, ScrollPhase::began, -100.0 * direction);
    QCoro::Task<void> coast = wait(QStringLiteral("velocity driven custom coast"), waitLimit, atRest(*wheel), stop);
    co_await std::move(coast);
    throwIfCancelled(stop);

    // The finger covers 10 points, less than one 18-point row, so more than one row of travel must
    // come from coasting. For direction -1 and target 47 the test reads -1 × (47 - 50) = 3. Row 50
    // of 100 lies far from the seam, so the plain difference is enough.
    require(commitsAre(*commits, {target}) && direction * (target - 50) > 1,
            QStringLiteral("flick continues beyond the finger position and lands once"));
}

// Rolls forward to a source row and waits for the roll's completion.
QCoro::Task<void> rollAndWait(WheelPicker* wheel, std::int64_t source, QString label, SmokeWaiter wait,
                              std::stop_token stop)
{
    // Shared with the completion callback, which may outlive this coroutine if the wait is
    // cancelled.
    const auto done = std::make_shared<bool>(false);
    wheel->rollSelection(source, 0.18, 0, [done] { *done = true; });
    QCoro::Task<void> rolled = wait(std::move(label), waitLimit, [done] { return *done; }, stop);
    co_await std::move(rolled);
    throwIfCancelled(stop);
}

// The rows a reel ran through from its start, frame by frame, each step
// taken forward around the reel. A reel that only moves forward runs exactly
// the forward distance from its start to where it ends, however far apart
// its frames lie (a stalled machine draws fewer of them); a step back
// anywhere, however small, adds nearly a whole turn.
double forwardRun(double start, const std::vector<double>& positions, double count)
{
    constexpr double noise = 0.00000001;
    double run = 0;
    double last = start;
    for (const double position : positions) {
        // fmod keeps the sign of the difference, hence the correction below. With 100 rows, 99.5
        // to 2 gives -97.5, which becomes 2.5 rows forward.
        double step = std::fmod(position - last, count);
        if (step < 0) {
            step += count;
        }
        // A rounding error just below zero would otherwise turn into almost a full turn. Only
        // steps back smaller than the noise are forgiven; one of 0.1 in 100 rows still adds 99.9.
        if (step > count - noise) {
            step = 0;
        }
        run += step;
        last = position;
    }
    return run;
}

// Hands the reel a gesture followed by system momentum and expects it to travel exactly the
// distance in the packets, then align. Leaves system momentum switched on.
QCoro::Task<void> nativeMomentum(WheelPicker* wheel, std::shared_ptr<Commits> commits, QStringList titles,
                                 SmokeWaiter wait, std::stop_token stop)
{
    wheel->setUsesSystemMomentum(true);
    reloadWheel(*wheel, titles, 10);
    commits->clear();
    sendScroll(*wheel, ScrollPhase::began, 18);
    sendScroll(*wheel, ScrollPhase::ended, 0);
    offerMomentum(*wheel, ScrollPhase::began, 18);
    offerMomentum(*wheel, ScrollPhase::changed, 18);
    co_await sleepFor(0.04, stop);
    throwIfCancelled(stop);

    require(commits->empty() && wheelIsBusy(*wheel), QStringLiteral("finger-up does not mean native momentum ended"));
    // The end of the momentum is sent only while the reel still has a timer or an open gesture for
    // it to close.
    if (wheel->hasSettleTimer() || wheel->hasMotionTimer() || wheel->gestureActive()) {
        offerMomentum(*wheel, ScrollPhase::ended, 0);
    }
    QCoro::Task<void> aligned = wait(QStringLiteral("system momentum then align"), waitLimit, atRest(*wheel), stop);
    co_await std::move(aligned);
    throwIfCancelled(stop);
    // Three packets of 18 points make 54, three rows, so row 10 becomes 13. Inertia added by the
    // reel would carry it further.
    require(commitsAre(*commits, {13}), QStringLiteral("native 54pt stream has no extra synthetic inertia"));

    // Ten rows' worth, so a reel that took it would visibly leave row 13.
    offerMomentum(*wheel, ScrollPhase::changed, 180);
    require(wheel->isAtRest() && commitsAre(*commits, {13}), QStringLiteral("old native tail cannot restart selection"));
}

} // namespace

QCoro::Task<void> testDirectionalWheelMotion(SmokeWaiter wait, std::stop_token stop)
{
    const QStringList titles = numberedTitles(QStringLiteral("Motion "), 100);
    MotionProbe probe;
    WheelPicker* wheel = probe.wheel.get();

    // Half a row is 9 points: 4 stays below it, 9.5 just passes it and 13 is well past it, each in
    // both directions.
    for (const double delta : {4.0, -4.0, 9.5, -9.5, 13.0, -13.0}) {
        QCoro::Task<void> pass = holdAndRelease(wheel, probe.commits, probe.interactions, titles, delta, wait, stop);
        co_await std::move(pass);
    }

    // Release flush.
    probe.reload(titles, 10);
    // Both packets arrive without a turn of the event loop between them, so the release itself has
    // to apply the 18 points, one row from 10 to 11.
    sendScroll(*wheel, ScrollPhase::began, 18);
    sendScroll(*wheel, ScrollPhase::ended, 0);
    QCoro::Task<void> flushed = wait(QStringLiteral("release flushes pending input"), waitLimit, atRest(*wheel), stop);
    co_await std::move(flushed);
    throwIfCancelled(stop);
    require(commitsAre(*probe.commits, {11}), QStringLiteral("last coalesced physical displacement must not be lost"));

    // A new touch interrupts a landing.
    probe.reload(titles, 10);
    sendScroll(*wheel, ScrollPhase::began, 5);
    sendScroll(*wheel, ScrollPhase::ended, 0);
    // Carries no movement, yet must stop the landing at once; the check follows before any timer
    // can run.
    sendScroll(*wheel, ScrollPhase::began, 0);
    require(!wheel->snapStarted(), QStringLiteral("fresh zero-delta touch-down interrupts landing"));
    sendScroll(*wheel, ScrollPhase::changed, 18);
    sendScroll(*wheel, ScrollPhase::ended, 0);
    QCoro::Task<void> newGesture = wait(QStringLiteral("new gesture wins"), waitLimit, atRest(*wheel), stop);
    co_await std::move(newGesture);
    throwIfCancelled(stop);
    // At most 5 + 18 = 23 points from row 10, which is nearest to row 11. The single commit also
    // shows that the first landing never reported.
    require(commitsAre(*probe.commits, {11}), QStringLiteral("interrupted old target cannot commit later"));

    for (const int direction : {1, -1}) {
        QCoro::Task<void> flick = velocityFlick(wheel, probe.commits, titles, direction, wait, stop);
        co_await std::move(flick);
    }

    // A click lands on its own row, whatever the reel's speed was.
    probe.reload(titles, 10);
    // If row 11 had no display index, nothing would be selected and the commit check below would
    // fail.
    if (const auto display = wheel->projection().displayIndex(11)) {
        wheel->commitVisibleSelection(*display, std::nullopt);
    }
    QCoro::Task<void> clicked = wait(QStringLiteral("explicit click target"), waitLimit, atRest(*wheel), stop);
    co_await std::move(clicked);
    throwIfCancelled(stop);
    require(commitsAre(*probe.commits, {11}), QStringLiteral("click target is not inferred from velocity"));

    // Random rolls run forward only, through the seam: from row 95 to row 2
    // (7 rows) and on to row 0 (98 rows).
    reloadWheel(*wheel, titles, 95);
    // Cleared after the reload, so the record starts with the roll's frames; the start row 95 is
    // passed to forwardRun instead.
    probe.positions->clear();
    QCoro::Task<void> firstRoll = rollAndWait(wheel, 2, QStringLiteral("forward random through seam"), wait, stop);
    co_await std::move(firstRoll);
    QCoro::Task<void> secondRoll = rollAndWait(wheel, 0, QStringLiteral("second forward random"), wait, stop);
    co_await std::move(secondRoll);
    const double run = forwardRun(95, *probe.positions, static_cast<double>(titles.size()));
    // 7 + 98 = 105. The tolerance covers the rounding of many added steps, while one real step
    // back would bring the sum to nearly 205.
    require(std::abs(run - 105) < 0.000001 && visibleSelectedSource(*wheel) == 0,
            QStringLiteral("random animation remains forward and deterministic: ran ") + QString::number(run) +
                QStringLiteral(" rows forward over ") + QString::number(probe.positions->size()) +
                QStringLiteral(" frames, 105 expected"));

    QCoro::Task<void> native = nativeMomentum(wheel, probe.commits, titles, wait, stop);
    co_await std::move(native);

    QCoro::Task<void> ownership = testWheelScrollOwnership(titles, wait, stop);
    co_await std::move(ownership);
    QCoro::Task<void> handoff = testWheelScrollExitHandoff(titles, stop);
    co_await std::move(handoff);

    smokeLog(QStringLiteral("WHEEL-SCROLL native stream; custom precise hold; release flush; velocity flick +/-; OS "
                            "momentum ignored; new touch interruption; click; forward random PASS"));
}

} // namespace ferrotune
