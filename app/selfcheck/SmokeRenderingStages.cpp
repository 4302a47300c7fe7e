/*
 * Checks two widgets built apart from the player's window: a scrolling title and a wheel of 10000
 * rows. Most checks read a counter or position, change one thing and compare, so an update that
 * does needless work shows up as a wrong count. The title runs straight through on a local object,
 * while the wheel stage suspends during its animations and therefore keeps its wheel in the run.
 * The wheel's style checks come before the rolls because they expect the last row to be selected.
 */
#include <app/selfcheck/SmokeStages.h>

#include <app/selfcheck/SmokeLog.h>
#include <app/texts/PlayerWindowTexts.h>
#include <app/texts/SelfCheckTexts.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/widgets/DesignTokens.h>
#include <app/views/widgets/MarqueeTitleField.h>
#include <platform/appearance/AppearanceProvider.h>
#include <runtime/support/Clock.h>

#include <memory>

namespace ferrotune {
namespace {

namespace tokens = DesignTokens;

// The scrolling title: it scrolls only an overflowing title, with one
// animation that unrelated updates keep, and stops when hidden or when
// motion is reduced.
void checkMarquee()
{
    AppearanceProvider& appearance = AppearanceProvider::shared();
    MarqueeTitleField title(appearance, Clock::system());
    // The narrow width serves both cases: the long titles must overflow it, and the short one
    // further down must fit.
    title.setGeometry(0, 0, 97, 22);
    title.setFont(tokens::Font::system(13, QFont::DemiBold));
    const auto refresh = [&title](bool visible, bool reduceMotion) { title.refreshMotion(visible, reduceMotion); };

    title.setStringValue(texts::selfcheck::longSongTitle());
    refresh(true, false);
    require(title.metrics().overflows() && title.isMarqueeRunning() && title.animationStartCount() == 1,
            QStringLiteral("overflow song name starts one compositor marquee"));
    // The check above has fixed this at 1. It is the baseline for the steps that follow, which
    // must not add a start until a new long title arrives.
    const int started = title.animationStartCount();
    refresh(true, false);
    require(title.animationStartCount() == started, QStringLiteral("unchanged updates must not restart marquee"));
    title.setTextColor(tokens::Color::resolved(tokens::Color::favorite(), appearance.appearance()));
    refresh(true, false);
    require(title.animationStartCount() == started && title.isMarqueeRunning(),
            QStringLiteral("favorite color does not restart marquee"));
    refresh(false, false);
    require(!title.isMarqueeRunning(), QStringLiteral("hidden window stops marquee"));
    refresh(true, true);
    require(!title.isMarqueeRunning(), QStringLiteral("Reduce Motion disables marquee"));
    // The short title is set before motion is allowed again. Refreshing with the long title still
    // in place could start it a second time and upset the count checked at the end.
    title.setStringValue(QStringLiteral("Life Is"));
    refresh(true, false);
    require(!title.metrics().overflows() && !title.isMarqueeRunning(), QStringLiteral("fitting title stays stationary"));
    title.setStringValue(QStringLiteral("Another long title, reset to beginning on song change"));
    refresh(true, false);
    // One start for the first title and one for this title make 2; hiding, reduced motion and the
    // fitting title in between add none.
    require(title.isMarqueeRunning() && title.animationStartCount() == started + 1,
            QStringLiteral("new song resets scrolling"));
    refresh(false, false);
    smokeLog(QStringLiteral("MARQUEE overflow-only; one animation; stable updates; hide/Reduce Motion stop; new song "
                            "resets"));
}

// Row n reads "Song n", counted from 0, so index and text can be checked against each other: the
// last of 10000 rows is 9999, "Song 9999". A count of 0 gives an empty list.
QStringList numberedSongs(int count)
{
    QStringList titles;
    titles.reserve(count);
    for (int index = 0; index < count; ++index) {
        titles.append(QStringLiteral("Song ") + QString::number(index));
    }
    return titles;
}

// The styled-title cache of a large detached wheel: uniform neutral text,
// lock focus without new titles, one title build for a favourite.
void checkWheelStyles(WheelPicker& wheel)
{
    // Nine rows are rendered for 10000 titles, and the selection sits on the last one.
    require(wheel.renderedRowCount() == 9 && wheel.selectedIndex() == 9999,
            QStringLiteral("large catalogue stays virtualized"));
    require(wheel.neutralAttributesAreUniformForTest(),
            QStringLiteral("unlocked center and neighbors use the same regular font and neutral color"));
    wheel.setRangeLocked(true);
    require(wheel.showsColumnFocusForTest() && wheel.lockedTextMatchesRegularForTest() &&
                wheel.neutralAttributesAreUniformForTest(),
            QStringLiteral("locked column focuses its neighbors; all text stays regular"));
    wheel.setRangeLocked(false);
    // Both baselines are read after unlocking, so the difference measured next belongs to the
    // favourite alone.
    const std::int64_t builds = wheel.titleBuildsForTest();
    const double position = wheel.logicalPositionForTest();
    wheel.setFavoriteIndices({9999});
    require(wheel.values().value(9999) == QStringLiteral("Song 9999") &&
                wheel.favoriteTitlesForTest().contains(QStringLiteral("Song 9999")) &&
                wheel.titleBuildsForTest() == builds + 1 && wheel.logicalPositionForTest() == position &&
                wheel.favoriteAttributesAreRedForTest(),
            QStringLiteral("favorite color rebuilds one attribute object, not labels or position"));
    // A fresh baseline that already includes the favourite's one build. Locking the column with a
    // red title in it must leave this number as it is.
    const std::int64_t lockedBuilds = wheel.titleBuildsForTest();
    wheel.setRangeLocked(true);
    require(wheel.lockedTextMatchesRegularForTest() && wheel.favoriteAttributesAreRedForTest() &&
                wheel.titleBuildsForTest() == lockedBuilds,
            QStringLiteral("column focus and red are independent; lock reuses existing text cache"));
    wheel.setRangeLocked(false);
}

} // namespace

void runMarqueeStage(const SmokeRun& run)
{
    liveApplication(run);
    checkMarquee();
}

QCoro::Task<void> runVirtualWheelStage(SmokeRunPtr run)
{
    liveApplication(*run);
    // The run owns the wheel, so it outlives each suspension, and the waiting conditions can reach
    // it through the run they hold.
    run->detachedWheel = std::make_unique<WheelPicker>(texts::player::songColumn());
    WheelPicker& wheel = *run->detachedWheel;
    wheel.setGeometry(0, 0, 220, 54);
    wheel.configure(numberedSongs(10000), 9999, {}, {});
    checkWheelStyles(wheel);

    const double start = wheel.logicalPositionForTest();
    wheel.rollSelection(5000, 0.4, 0, {});
    require(wheel.randomFrameTimerCount() == 1 && wheel.isSpinning(), QStringLiteral("one bounded real-row animator"));
    // The pause of 0.1 is shorter than the 0.4 given to the roll, so the wheel should be caught on
    // its way. A late wake-up does no harm, since the check only asks for a position other than
    // the start.
    QCoro::Task<void> rolling = smokeSleep(run, 0.1);
    co_await std::move(rolling);
    WheelPicker& rolled = *run->detachedWheel;
    require(rolled.logicalPositionForTest() != start && rolled.renderedRowCount() == 9,
            QStringLiteral("real metadata rows move without allocating catalogue-sized views"));

    std::function<bool()> landed = [run] { return !run->detachedWheel->isSpinning(); };
    QCoro::Task<void> landing = smokeWaitFor(run, QStringLiteral("real wheel landing"), 20, landed);
    co_await std::move(landing);
    require(run->detachedWheel->selectedIndex() == 5000, QStringLiteral("real animation lands on target"));

    // The flag is shared with the callback, so even a completion that came late would write to
    // live memory and be seen by the check.
    auto completed = std::make_shared<bool>(false);
    run->detachedWheel->rollSelection(10, 0.2, 0, [completed] { *completed = true; });
    run->detachedWheel->cancelSpin();
    // Waiting 0.35 outlasts the 0.2 given to the roll, so a completion that survived the cancel
    // would have had time to fire.
    QCoro::Task<void> cancelled = smokeSleep(run, 0.35);
    co_await std::move(cancelled);
    require(!*completed && !run->detachedWheel->isSpinning(),
            QStringLiteral("cancelled real motion cannot fire stale completion"));
}

} // namespace ferrotune
