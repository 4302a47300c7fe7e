#pragma once

// The smoke run's watch over its own main thread: from its set-up to its
// verdict, a hold of the program's own (MainThreadHolds.h: time away from
// the event loop's poll, less the run-queue wait) longer than holdLimit
// fails the run, naming the stage it was spent in and the hold.
//
// The stages are marked as the chain enters them, each with the main thread
// read at that moment (MainThreadWait.h), so that a hold that runs through
// several synchronous stages is split at their borders: its own time in each
// stage is its span there less the run-queue wait there. The hold is named
// after the stage that holds most of it. A stage marked exempt is
// synchronous by design (a suite that must run without the event loop); its
// share of a hold is not judged.
//
// Life cycle: made when the smoke run starts (its sampler thread starts
// with it); check() on the main thread at every poll of a wait, every
// stage and every sleep of the chain judges the holds that ended since;
// checkAtVerdict() judges the hold going on as well and stops the watch.
// A failing hold is reported once: the check writes "ASSERTION FAILED: …"
// and throws SmokeFailure (require's path), and the run ends with "FAIL".

#include <app/selfcheck/MainThreadHolds.h>
#include <app/selfcheck/MainThreadWait.h>

#include <QString>

#include <memory>
#include <vector>

namespace ferrotune {

// A hold of the program's own longer than this fails the smoke run, in
// seconds.
inline constexpr double holdLimit = 0.5;

struct SmokeStageMark {
    QString name;
    MainThreadReading entered;
    bool exempt = false;
};

struct HoldJudgement {
    bool fails = false;
    // The hold's own time outside exempt stages.
    double own = 0;
    // The stage that holds most of that time.
    QString stage;
    // "held its main thread 1.013 s (1.002 s its own, 0.011 s waiting for a
    // processor; R,S:futex_wait_queue) in the stage \"layout\"".
    QString description;
};

// Judges a hold against the limit, over the stages marked so far (earliest
// first). A hold that began before the first mark counts from that mark's
// stage.
HoldJudgement judgeHold(const MainThreadHold& hold, const std::vector<SmokeStageMark>& stages, double limit);

class SmokeHoldGuard {
public:
    // Watches this process's main thread; a test hands a meter of its own.
    explicit SmokeHoldGuard(std::unique_ptr<MainThreadHoldMeter> meter = nullptr);
    ~SmokeHoldGuard();
    SmokeHoldGuard(const SmokeHoldGuard&) = delete;
    SmokeHoldGuard& operator=(const SmokeHoldGuard&) = delete;

    // Judges what came before, then marks the stage as entered now.
    void enterStage(const QString& name, bool exempt = false);
    // Fails (failRequirement) on the first hold over the limit that ended
    // since the last check.
    void check();
    // The same over every hold, the one going on included; then stops
    // watching. Later checks judge nothing.
    void checkAtVerdict();

    const std::vector<SmokeStageMark>& stages() const { return stages_; }

private:
    void judge(const std::vector<MainThreadHold>& holds);

    std::unique_ptr<MainThreadHoldMeter> meter_;
    std::vector<SmokeStageMark> stages_;
    bool reported_ = false;
};

} // namespace ferrotune
