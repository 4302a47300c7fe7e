#include <app/selfcheck/WheelFrameChecks.h>

#include <app/selfcheck/SmokeLog.h>
#include <app/selfcheck/SuiteSupport.h>
#include <app/texts/SelfCheckTexts.h>
#include <app/views/wheel/WheelPicker.h>
#include <runtime/async/Async.h>
#include <runtime/async/Cancellation.h>

#include <algorithm>
#include <memory>

namespace ferrotune {
namespace {

constexpr int rollSteps = 180;
constexpr int rollStepsPerBurst = 60;
// Between two bursts the main thread sleeps in its event loop, as it does
// between the input events and frames a burst stands for; a zero-delay turn
// would not let it sleep at all.
constexpr double pauseBetweenBursts = 0.004;

// Every title painted must come from the one frame of this render.
struct FrameCounters {
    std::int64_t observed = 0;
    std::int64_t mixed = 0;
};

bool allTitlesStartWith(const WheelPicker& wheel, const QString& prefix)
{
    const QStringList titles = wheel.stagedTitlesForTest();
    return std::all_of(titles.begin(), titles.end(), [&prefix](const QString& title) { return title.startsWith(prefix); });
}

// One size hammered: a reload, drags both ways, a same-size swap, a roll
// rendered by hand and a favourite restyle, in bursts with a pause between
// them: run as one, the largest size keeps the main thread for about 15 ms
// (about 100 ms under the sanitizers, several times that on a loaded
// machine), a hold no user action makes.
QCoro::Task<void> hammerOneSize(WheelPicker* wheel, int count, std::stop_token stop)
{
    const QStringList before = numberedTitles(QStringLiteral("Old "), count);
    const QStringList after = numberedTitles(QStringLiteral("New "), count);
    co_await sleepFor(pauseBetweenBursts, stop);

    reloadWheel(*wheel, before, count - 1);
    co_await sleepFor(pauseBetweenBursts, stop);
    for (int step = 0; step < 24; ++step) {
        wheel->move(7.25);
    }
    for (int step = 0; step < 24; ++step) {
        wheel->move(-11.25);
    }

    wheel->synchronize(after, count / 2, {}, {});
    require(allTitlesStartWith(*wheel, QStringLiteral("New")),
            QStringLiteral("same-count source swap replaces center and every neighbor"));
    co_await sleepFor(pauseBetweenBursts, stop);

    // The roll's own timer may run between two bursts; its frames are judged
    // like the hand-rendered ones, and the select below ends it either way.
    wheel->rollSelection(count - 1, 0.12, 0, {});
    if (const std::optional<WheelRoll> roll = wheel->roll()) {
        for (int step = 1; step <= rollSteps; ++step) {
            wheel->renderRoll(*roll, roll->duration() * step / rollSteps);
            if (step % rollStepsPerBurst == 0 && step < rollSteps) {
                co_await sleepFor(pauseBetweenBursts, stop);
            }
        }
    }
    wheel->cancelSpin();
    wheel->select(count - 1);

    const std::vector<std::int64_t> expected{(2 * count - 2) % count, count - 1, 0};
    require(centralIndices(*wheel) == expected,
            QStringLiteral("final previous/selected/next follow the same circular catalogue"));

    wheel->setFavoriteIndices({0});
    require(wheelFrameIsCoherent(*wheel),
            QStringLiteral("favorite style invalidates the correct cached glyph without changing the name"));
}

} // namespace

bool wheelFrameIsCoherent(const WheelPicker& wheel)
{
    if (!wheel.snapshot()) {
        return false;
    }
    const WheelFrame& frame = wheel.snapshot()->model;
    const QStringList& shown = wheel.displayValues();
    const std::size_t expectedRows = shown.isEmpty() ? 0 : WheelViewport::poolSize;
    if (frame.rows.size() != expectedRows) {
        return false;
    }
    QStringList frameTitles;
    int centred = 0;
    for (const WheelFrame::Row& row : frame.rows) {
        if (row.index < 0 || row.index >= shown.size() || shown[row.index] != row.title) {
            return false;
        }
        frameTitles.append(row.title);
        centred += row.centered ? 1 : 0;
    }
    return wheel.stagedTitlesForTest() == frameTitles && centred <= 1;
}

QCoro::Task<void> testWheelFrameSnapshots(std::stop_token stop)
{
    // Declared first: outlives the reel and its hook.
    const auto counters = std::make_shared<FrameCounters>();
    const auto completed = std::make_shared<bool>(false);
    auto wheel = std::make_unique<WheelPicker>(texts::selfcheck::frameTestReel());
    wheel->setGeometry(0, 0, 90, 54);
    wheel->onFrameForTest = [counters, weak = QPointer<WheelPicker>(wheel.get())](const WheelFrame&) {
        if (!weak) {
            return;
        }
        ++counters->observed;
        if (!wheelFrameIsCoherent(*weak)) {
            ++counters->mixed;
        }
    };

    for (const int count : {1, 2, 3, 8, 9, 10, 32, 10000}) {
        QCoro::Task<void> hammered = hammerOneSize(wheel.get(), count, stop);
        co_await std::move(hammered);
    }

    // A roll on the reel's own motion timer, restyled and relabelled while it
    // runs, then replaced by a new source.
    reloadWheel(*wheel, numberedTitles(QStringLiteral("Before "), 23), 22);
    wheel->rollSelection(1, 0.3, 0, [completed] { *completed = true; });
    co_await sleepFor(0.08, stop);
    throwIfCancelled(stop);

    const double position = wheel->position();
    wheel->setFavoriteIndices({0, 1});
    wheel->setRangeLocked(true);
    require(wheel->isSpinning() && wheel->position() == position,
            QStringLiteral("style change preserves timer motion and position"));
    wheel->setRangeLocked(false);

    wheel->refreshLabels(numberedTitles(QStringLiteral("During "), 23));
    require(allTitlesStartWith(*wheel, QStringLiteral("During")),
            QStringLiteral("all glyphs update from one revision during an actual timer frame"));

    wheel->synchronize({QStringLiteral("Final 0"), QStringLiteral("Final 1"), QStringLiteral("Final 2")}, 1, {}, {});
    co_await sleepFor(0.35, stop);
    throwIfCancelled(stop);

    const QStringList finals{QStringLiteral("Final 0"), QStringLiteral("Final 1"), QStringLiteral("Final 2")};
    require(!*completed && !wheel->isSpinning() && wheelFrameIsCoherent(*wheel) && centralTitles(*wheel) == finals,
            QStringLiteral("cancelled generation cannot repaint old neighbors after replacement"));

    wheel->synchronize({}, 0, {}, {});
    require(wheel->stagedTitlesForTest().isEmpty() && wheel->accessibleRows().empty(),
            QStringLiteral("empty source has no stale painted rows"));

    require(counters->observed > 1000 && counters->mixed == 0 && wheel->renderedRowCount() == 9,
            QStringLiteral("all prepared/painted title arrays use one frame with a bounded row pool"));

    wheel->onFrameForTest = nullptr;
    smokeLog(QStringLiteral("WHEEL-FRAMES observed=%1 mixed=%2; same/different-size swaps, wrap/reverse, real timer "
                            "refresh, favorites, cancel PASS")
                 .arg(counters->observed)
                 .arg(counters->mixed));
}

} // namespace ferrotune
