#pragma once

// The gate before the first sound of a run. The first start after launch (or
// after a start that was never heard) first wakes the audio device with a
// silent output, so the opening notes of the song are not swallowed.
//
// Life cycle, all on the main thread:
// - allowPlayback() while idle begins a warm-up (phase waiting): the silent
//   output starts, and the gate opens 0.4 s after the output reported that
//   it started, at once when it could not start, and at the latest 0.6 s
//   after the warm-up began (the output is then stopped). Opening the gate
//   runs the latest caller's closure once.
// - The silence stops 1.5 s after the warm-up began, or on end().
// - end(completed: true) after the first audible start keeps the gate open
//   for the rest of the run; end(completed: false) goes back to idle, drops
//   the waiting closure and stops the output.
// Reports of an older warm-up (its generation moved on) do nothing, and
// nothing runs after the warm-up is destroyed.

#include <app/engine/EngineTimer.h>
#include <platform/media/MediaPlayer.h>

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

namespace ferrotune {

// Makes the players of the engine (the same audio output for all of them).
using MediaPlayerFactory = std::function<std::unique_ptr<MediaPlayer>()>;

// A silent output on the default audio device. start() reports once whether
// the output started; stop() ends it (a start still pending then reports
// nothing).
class SilentOutput {
public:
    virtual ~SilentOutput() = default;
    virtual void start(std::function<void(bool started)> completion) = 0;
    virtual void stop() = 0;
};

// Plays generated silence through a player of its own, on the same audio
// output as the songs. The output counts as started once the player plays;
// stop() ends the player, and its mpv instance with it.
class StartupSilenceOutput final : public QObject, public SilentOutput {
    Q_OBJECT
public:
    explicit StartupSilenceOutput(MediaPlayerOptions options);
    ~StartupSilenceOutput() override;

    void start(std::function<void(bool started)> completion) override;
    void stop() override;

    bool isRunningForTest() const;

private:
    void report(bool started);

    MediaPlayerOptions options_;
    std::unique_ptr<MediaPlayer> player_;
    std::unique_ptr<QObject> observers_;
    std::function<void(bool)> completion_;
};

class FirstPlaybackWarmup final : public QObject {
    Q_OBJECT
public:
    enum class Phase { idle, waiting, ready, completed };

    using StartOutput = std::function<void(std::function<void(bool started)> completion)>;
    using StopOutput = std::function<void()>;

    static constexpr double interval = 0.4;
    static constexpr double maximumWait = 0.6;
    static constexpr double maximumLifetime = 1.5;

    // The output's completion may be called on any thread; the warm-up moves
    // it to its own thread before it looks at its state.
    FirstPlaybackWarmup(StartOutput startOutput, StopOutput stopOutput, Scheduler& scheduler = Scheduler::qt());
    // Over an output the warm-up keeps.
    FirstPlaybackWarmup(std::shared_ptr<SilentOutput> output, Scheduler& scheduler = Scheduler::qt());
    ~FirstPlaybackWarmup() override;

    // True when playback may start now (the closure is neither called nor
    // kept). Otherwise false, and ready runs once when the gate opens unless
    // a later call replaces it or the warm-up ends first.
    bool allowPlayback(std::function<void()> ready);
    // Finishes the warm-up: completed keeps the gate open for good, otherwise
    // it goes back to idle. Stops the output either way.
    void end(bool completed);

    Phase phase() const;
    bool isCompleted() const { return phase() == Phase::completed; }
    std::uint64_t generation() const { return generation_; }

private:
    void openGate();
    void outputReported(std::uint64_t generation, bool started);

    Phase phase_ = Phase::idle;
    std::uint64_t generation_ = 0;
    std::function<void()> ready_;
    EngineTimer gateTimer_;
    EngineTimer deadlineTimer_;
    EngineTimer releaseTimer_;
    const StartOutput startOutput_;
    const StopOutput stopOutput_;
    std::shared_ptr<SilentOutput> output_;
};

} // namespace ferrotune
