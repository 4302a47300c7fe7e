/*
 * Decides whether the program itself kept its main thread busy too long, and fails the self-check
 * if so. A meter supplies the holds that have ended, and enterStage() records the borders between
 * stages. Each hold is split at those borders, relieved of time spent waiting for a processor and
 * of exempt stages, and the rest is compared with the limit. At most one failure is raised per
 * guard.
 */
#include <app/selfcheck/SmokeHoldGuard.h>

#include <app/selfcheck/SmokeLog.h>

#include <algorithm>
#include <map>

namespace ferrotune {
namespace {

// The stage in force at a moment: the last one entered at or before it, the
// first one for a moment before any.
std::size_t stageAt(const std::vector<SmokeStageMark>& stages, double at)
{
    // The last match wins, which relies on marks being stored in order of entry. An empty list
    // also gives 0, so callers check the size before indexing.
    std::size_t index = 0;
    for (std::size_t i = 0; i < stages.size(); ++i) {
        if (stages[i].entered.uptime <= at) {
            index = i;
        }
    }
    return index;
}

QString seconds(double value)
{
    return QString::number(value, 'f', 3) + QStringLiteral(" s");
}

} // namespace

HoldJudgement judgeHold(const MainThreadHold& hold, const std::vector<SmokeStageMark>& stages, double limit)
{
    // The hold cut at every stage border inside it; each piece's own time
    // is its span less the run-queue wait between its ends.
    std::map<std::size_t, double> ownByStage;
    // Example: a hold from 10.0 to 11.0 has a border at 10.4, and the wait figure reads 2.0, 2.1
    // and 2.3 at start, border and end. The pieces own 0.4 - 0.1 = 0.3 s and 0.6 - 0.2 = 0.4 s.
    // With neither stage exempt, the hold owns 0.7 s and is named after the second stage.
    std::size_t stage = stageAt(stages, hold.start);
    double from = hold.start;
    double waitFrom = hold.waitAtStart;
    const auto addPiece = [&](double to, double waitTo) {
        const double span = std::max(0.0, to - from);
        // The clamp keeps a piece's own time between zero and its span, even if the wait figure
        // and the clock disagree.
        const double waited = std::clamp(waitTo - waitFrom, 0.0, span);
        ownByStage[stage] += span - waited;
        from = to;
        // Never moves back, so a lower reading can't make the same wait count twice.
        waitFrom = std::max(waitFrom, waitTo);
    };
    for (std::size_t i = 0; i < stages.size(); ++i) {
        const SmokeStageMark& mark = stages[i];
        // Strict on both sides: a border exactly at the start is already covered by stageAt(), and
        // one at the end would only add an empty piece.
        if (mark.entered.uptime > hold.start && mark.entered.uptime < hold.end) {
            // Without the figure at the border nothing is forgiven up to it.
            addPiece(mark.entered.uptime, mark.entered.runQueueWait.value_or(waitFrom));
            stage = i;
        }
    }
    addPiece(hold.end, hold.waitAtEnd);

    HoldJudgement judgement;
    // Below zero, so a stage whose own time is 0 can still give the hold its name.
    double most = -1;
    for (const auto& [index, own] : ownByStage) {
        if (index < stages.size() && stages[index].exempt) {
            continue;
        }
        judgement.own += own;
        if (own > most) {
            most = own;
            judgement.stage = index < stages.size() ? stages[index].name : QString();
        }
    }
    // Reached when there are no stages or when every piece fell in an exempt one.
    if (judgement.stage.isNull()) {
        judgement.stage = stages.empty() ? QStringLiteral("before the first stage") : stages[stageAt(stages, hold.start)].name;
    }
    judgement.fails = judgement.own > limit;
    // Span and wait cover the whole hold while the own time leaves out exempt stages, so the
    // figures need not add up.
    judgement.description = QStringLiteral("held its main thread for ") + seconds(hold.span()) +
                            QStringLiteral(" in the stage \"") + judgement.stage + QStringLiteral("\" (") +
                            seconds(judgement.own) + QStringLiteral(" its own, ") + seconds(hold.runQueueWait()) +
                            QStringLiteral(" waiting for a processor; seen ") + hold.kinds + QStringLiteral(")");
    return judgement;
}

SmokeHoldGuard::SmokeHoldGuard(std::unique_ptr<MainThreadHoldMeter> meter)
    : meter_(meter ? std::move(meter) : std::make_unique<MainThreadHoldMeter>(ownMainThreadFolder(), holdLimit / 4))
{
}

SmokeHoldGuard::~SmokeHoldGuard() = default;

void SmokeHoldGuard::enterStage(const QString& name, bool exempt)
{
    // Judged before the new mark is read, so a failure leaves the stage unentered and the judging
    // time falls to the old stage.
    check();
    stages_.push_back(SmokeStageMark{name, readMainThread(), exempt});
}

void SmokeHoldGuard::check()
{
    if (meter_) {
        judge(meter_->takeEnded());
    }
}

void SmokeHoldGuard::checkAtVerdict()
{
    if (!meter_) {
        return;
    }
    // Stopping ends the hold going on at the sampler's last look.
    meter_->stop();
    const std::vector<MainThreadHold> holds = meter_->takeEnded();
    // Dropped before judging, which may throw; later calls then find no meter and do nothing.
    meter_.reset();
    judge(holds);
}

void SmokeHoldGuard::judge(const std::vector<MainThreadHold>& holds)
{
    if (reported_) {
        return;
    }
    for (const MainThreadHold& hold : holds) {
        const HoldJudgement judgement = judgeHold(hold, stages_, holdLimit);
        if (judgement.fails) {
            // Set before the failure is raised, so the check at the verdict doesn't replace it
            // with a second one.
            reported_ = true;
            failRequirement(QStringLiteral("the program ") + judgement.description + QStringLiteral(", over the ") +
                            seconds(holdLimit) + QStringLiteral(" a hold may last"));
        }
    }
}

} // namespace ferrotune
