/*
 * Checks which of two reels a scroll gesture drives, with a real router whose surroundings are
 * played by hand. Each column pairs a reel with its own commit record, and a helper sets the
 * router's session flags and event time before it passes packets to the owning reel. The ownership
 * check waits for flights to finish, whereas the exit check reads the reels right after the
 * pointer leaves or another gesture begins. Script times start from the system uptime and only
 * move forward within a check, even where no real time passes.
 */
#include <app/selfcheck/WheelScrollChecks.h>

#include <app/selfcheck/SmokeLog.h>
#include <app/texts/SelfCheckTexts.h>
#include <app/views/wheel/WheelScrollRouter.h>
#include <runtime/async/Async.h>
#include <runtime/async/Cancellation.h>

#include <memory>
#include <vector>

namespace ferrotune {
namespace {

constexpr double handoffWaitLimit = 20;

using Commits = std::vector<std::int64_t>;

// One column of the two-column checks: a reel of its own with its commits.
struct Column {
    std::shared_ptr<Commits> commits = std::make_shared<Commits>();
    std::unique_ptr<WheelPicker> wheel;

    Column(const QString& name, bool systemMomentum, const QStringList& titles)
        : wheel(std::make_unique<WheelPicker>(name))
    {
        wheel->setGeometry(0, 0, 90, 54);
        wheel->setUsesSystemMomentum(systemMomentum);
        reloadWheel(*wheel, titles, 10);
        // The hook is installed after the reload, so the initial selection is not recorded as a
        // commit.
        recordOnly();
    }
    // Keeps the reel's destruction from reaching the hook.
    ~Column() { wheel->onCommit = nullptr; }
    Column(const Column&) = delete;
    Column& operator=(const Column&) = delete;

    // Also restores plain recording after a check has put its own hook in place.
    void recordOnly()
    {
        wheel->onCommit = [commits = commits](std::int64_t source) { commits->push_back(source); };
    }
    bool atRest() const { return wheel->isAtRest(); }
    bool committed(std::initializer_list<std::int64_t> expected) const { return *commits == Commits(expected); }
};

// The router of one check with the packet deliveries the checks script.
struct Gestures {
    WheelScrollRouter router;
    bool systemMomentum = false;

    // Hands a packet to the owner, if any, at a time.
    void deliver(ScrollPhase phase, double delta, double time)
    {
        // The router gets the same time as the packet. The packet itself goes straight to the
        // owner and does not pass through route.
        router.lastEventTime = time;
        if (router.owner) {
            router.owner->handleScrollInput(delta, true, phase, {}, time);
        }
    }
    // Sets no time; callers that need one write lastEventTime first.
    void offerToOwner(ScrollPhase phase, double delta)
    {
        if (router.owner) {
            offerMomentum(*router.owner, phase, delta);
        }
    }
    void start(WheelPicker& wheel, double time, double delta)
    {
        // Comes before the packet, because deliver sends to whichever reel the router names as
        // owner.
        router.acquire(&wheel);
        router.phasedSession = true;
        router.physicalInputOpen = true;
        deliver(ScrollPhase::began, delta, time);
    }
    // A quick touch on a column that is released into its own motion (and,
    // with system momentum, the momentum that follows).
    void startFirst(WheelPicker& wheel, double time)
    {
        start(wheel, time, 5);
        // The flags are read again before each step, so once the session or the physical input has
        // closed, the rest of the touch is not sent.
        if (router.phasedSession && router.physicalInputOpen) {
            deliver(ScrollPhase::changed, 5, time + 0.016);
        }
        if (router.phasedSession && router.physicalInputOpen) {
            // Closed before the end packet goes out, so whatever reacts to that packet already
            // finds the input closed.
            router.physicalInputOpen = false;
            deliver(ScrollPhase::ended, 0, time + 0.02);
        }
        if (systemMomentum && router.phasedSession && !router.physicalInputOpen) {
            // Momentum starts 5 ms after the release, keeping the times in order.
            router.lastEventTime = time + 0.025;
            offerToOwner(ScrollPhase::began, 5);
        }
    }
    void closeAndEnd(double time)
    {
        router.physicalInputOpen = false;
        deliver(ScrollPhase::ended, 0, time);
    }
};

std::function<bool()> restCondition(const WheelPicker& wheel)
{
    // A destroyed reel counts as resting, which lets the wait finish.
    return [picker = QPointer<const WheelPicker>(&wheel)] { return !picker || picker->isAtRest(); };
}

// Runs four situations on one pair of reels: the pointer leaving a moving column, a gesture taken
// over by the other column, a commit that locks the other column, and handoffs that meet a locked
// or a spinning reel. Each resets what it needs, so their order matters.
QCoro::Task<void> handoffPass(QStringList labels, bool systemMomentum, std::stop_token stop)
{
    Column leaving(texts::selfcheck::leavingReel(), systemMomentum, labels);
    Column taking(texts::selfcheck::takingReel(), systemMomentum, labels);
    Gestures gestures;
    gestures.systemMomentum = systemMomentum;
    WheelPicker& left = *leaving.wheel;
    WheelPicker& right = *taking.wheel;

    const double t0 = systemUptime();
    gestures.startFirst(left, t0);
    // Gives the event loop time to run, so the left reel is in motion when the pointer moves.
    co_await sleepFor(0.035, stop);
    throwIfCancelled(stop);

    // Compared exactly below: no event loop turn lies between the two readings, so only the router
    // call could change it.
    const double position = left.position();
    gestures.router.pointerMoved(&left);
    require(wheelIsBusy(left) && leaving.commits->empty() && left.position() == position,
            QStringLiteral("movement within the column is not hover selection or braking"));

    const QString exitStops =
        QStringLiteral("real region exit stops both modes at the visible centre, not the pointer row");
    // Taken before the pointer leaves, since the stop must land on the row shown at that moment.
    const std::int64_t centre = required(paintedHighlight(left), exitStops);
    // Null stands for a pointer that is over neither reel.
    gestures.router.pointerMoved(nullptr);
    require(leaving.atRest() && visibleSelectedSource(left) == centre && leaving.committed({centre}), exitStops);

    // Tails of the old gesture.
    if (gestures.router.phasedSession && !gestures.router.physicalInputOpen && gestures.router.owner) {
        // 180 points are ten rows, so a column that accepted a tail would clearly move. Each tail
        // is sent only if the router's state still lets it through.
        gestures.router.lastEventTime = t0 + 0.06;
        gestures.offerToOwner(ScrollPhase::changed, 180);
    }
    if (gestures.router.physicalInputOpen) {
        gestures.deliver(ScrollPhase::changed, 180, t0 + 0.07);
    }
    require(taking.atRest() && taking.commits->empty() && leaving.committed({centre}),
            QStringLiteral("old tails cannot reopen either column after exit"));

    reloadWheel(left, labels, 10);
    leaving.commits->clear();
    const double t1 = t0 + 1;
    gestures.startFirst(left, t1);
    // Starts on the right while the left is still moving, with no pause between them.
    gestures.start(right, t1 + 0.04, 18);
    // Only the number of commits is checked, because the row depends on how far the left reel had
    // come.
    require(leaving.atRest() && leaving.commits->size() == 1 && wheelIsBusy(right),
            QStringLiteral("new column input finishes old manual motion before starting"));

    gestures.router.lastEventTime = t1 + 0.25;
    gestures.closeAndEnd(t1 + 0.25);
    gestures.router.pointerMoved(nullptr);
    require(leaving.atRest() && taking.atRest(), QStringLiteral("neither old timer survives handoff"));

    // A landing of the left column locks the right one, as a catalogue lock
    // of a dependent column would.
    reloadWheel(left, labels, 10);
    reloadWheel(right, labels, 10);
    leaving.commits->clear();
    taking.commits->clear();
    // Locks the right reel from within the left reel's commit. The weak pointer matters if a check
    // throws: the right column is declared later and so is destroyed first, while this hook may
    // still be installed.
    left.onCommit = [commits = leaving.commits, dependent = QPointer<WheelPicker>(&right)](std::int64_t source) {
        commits->push_back(source);
        if (dependent) {
            dependent->setInputLocked(true);
        }
    };
    const double t2 = t1 + 1;
    gestures.startFirst(left, t2);
    // The left reel has to commit, and so lock the right one, before the began packet arrives. If
    // the packet came first, its 180 points would take the right reel off row 10.
    gestures.start(right, t2 + 0.04, 180);
    require(leaving.commits->size() == 1 && leaving.atRest() && taking.atRest() &&
                visibleSelectedSource(right) == 10 && taking.commits->empty(),
            QStringLiteral("dependent catalogue locks take effect before the receiving gesture starts"));

    right.setInputLocked(false);
    // Drops the locking hook, so later commits of the left reel leave the right one alone.
    leaving.recordOnly();
    reloadWheel(left, labels, 10);
    if (const auto display = left.projection().displayIndex(12)) {
        left.commitVisibleSelection(*display, std::nullopt);
    }
    // The record is not cleared after the reload, so the test compares against the count at this
    // point.
    const std::size_t landed = leaving.commits->size();
    // Locked on the way to row 12; the handoff must then fall back to the selected row 10 and
    // report nothing.
    left.setInputLocked(true);
    left.finishForScrollHandoff();
    require(leaving.atRest() && visibleSelectedSource(left) == 10 && leaving.commits->size() == landed,
            QStringLiteral("locked dependent motion stops without committing stale catalogue selection"));

    left.setInputLocked(false);
    // Without a display index no roll starts, and the isSpinning check below fails.
    if (left.projection().displayIndex(40)) {
        left.rollSelection(40, 0.5, 0, {});
    }
    left.finishForScrollHandoff();
    require(left.isSpinning(), QStringLiteral("region-exit handling does not cancel random choreography"));
    // The handoff leaves the roll running, so it is ended here before the columns are destroyed.
    left.cancelSpin();
}

} // namespace

// Follows one gesture from release to landing while input arrives over the other column, then
// moves ownership with a new gesture, and finally repeats the capture with system momentum.
QCoro::Task<void> testWheelScrollOwnership(QStringList labels, SmokeWaiter wait, std::stop_token stop)
{
    Column first(texts::selfcheck::gestureStartReel(), false, labels);
    Column second(texts::selfcheck::pointerEnteredReel(), false, labels);
    WheelPicker& a = *first.wheel;
    WheelPicker& b = *second.wheel;
    Gestures gestures;
    const double t0 = systemUptime();

    gestures.start(a, t0, 5);
    gestures.deliver(ScrollPhase::changed, 5, t0 + 0.016);
    gestures.closeAndEnd(t0 + 0.02);
    // Read straight after the release, as the reference for the checks during and after the
    // flight.
    const std::int64_t target = required(a.flick(), QStringLiteral("release fixes first column target")).targetIndex();

    // Late input while the physical input is closed: a late packet, a
    // may-begin packet and one that carries only the pointer's place, each
    // over the other column.
    gestures.router.route(ScrollSample{150, true, ScrollPhase::changed, {}, t0 + 0.03}, &b);
    gestures.router.route(ScrollSample{0, true, ScrollPhase::mayBegin, {}, t0 + 0.04}, &b);
    gestures.router.route(ScrollSample{0, true, {}, {}, t0 + 0.05}, &b);
    gestures.router.lastEventTime = t0 + 0.06;
    // Reaches the right owner, but that reel has system momentum off, so its target must stay the
    // same.
    gestures.offerToOwner(ScrollPhase::began, -150);
    require(a.flick() && a.flick()->targetIndex() == target && second.atRest(),
            QStringLiteral("late packets, mayBegin and scroll coordinates cannot retarget a custom flight"));

    QCoro::Task<void> flight = wait(QStringLiteral("captured custom flight"), handoffWaitLimit, restCondition(a), stop);
    co_await std::move(flight);
    throwIfCancelled(stop);

    // Bypasses the router, so the resting reel itself has to turn down a changed packet that no
    // began packet introduced.
    a.handleScrollInput(150, true, ScrollPhase::changed, {}, t0 + 3);
    require(first.committed({target}) && second.commits->empty() && first.atRest() && second.atRest(),
            QStringLiteral("completion does not reopen the old physical stream"));

    gestures.start(b, t0 + 4, 18);
    gestures.closeAndEnd(t0 + 4.25);
    QCoro::Task<void> moved =
        wait(QStringLiteral("new explicit gesture selects second column"), handoffWaitLimit, restCondition(b), stop);
    co_await std::move(moved);
    throwIfCancelled(stop);
    // 18 points are exactly one row, 10 to 11, so the release 0.25 s later must not add any
    // coasting.
    require(second.committed({11}), QStringLiteral("new began can transfer ownership"));

    a.setUsesSystemMomentum(true);
    reloadWheel(a, labels, 10);
    first.commits->clear();
    second.commits->clear();
    gestures.router.acquire(&a);
    gestures.router.physicalInputOpen = true;
    gestures.deliver(ScrollPhase::began, 18, t0 + 5);
    gestures.deliver(ScrollPhase::ended, 0, t0 + 5.1);
    gestures.router.lastEventTime = t0 + 5.12;
    gestures.offerToOwner(ScrollPhase::began, 18);
    gestures.router.lastEventTime = t0 + 5.14;
    gestures.offerToOwner(ScrollPhase::changed, 18);
    gestures.offerToOwner(ScrollPhase::ended, 0);
    // Arrives after the momentum has ended and must not add its ten rows.
    a.handleScrollInput(180, true, ScrollPhase::changed, {}, t0 + 5.17);
    QCoro::Task<void> native =
        wait(QStringLiteral("captured native momentum"), handoffWaitLimit, restCondition(a), stop);
    co_await std::move(native);
    throwIfCancelled(stop);
    // The began packet and two momentum packets of 18 points make 54, three rows from 10 to 13.
    require(first.committed({13}) && second.commits->empty(),
            QStringLiteral("system momentum stays in its starting column even with pointer outside"));
}

QCoro::Task<void> testWheelScrollExitHandoff(QStringList labels, std::stop_token stop)
{
    // Each pass builds its own columns and router, so neither mode inherits anything from the
    // other.
    for (const bool systemMomentum : {false, true}) {
        QCoro::Task<void> pass = handoffPass(labels, systemMomentum, stop);
        co_await std::move(pass);
    }
}

} // namespace ferrotune
