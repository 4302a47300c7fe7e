#pragma once

// The self-check modes' side of the application object: the harness every
// scenario uses, the source connection given on the command line and the
// start of the smoke run.
//
// Life cycle:
//   - made with the application object in a self-check mode;
//   - runtimePrepared() is called once runtime preparation is done: it enters
//     the connection file's connection (when one was given) through the
//     import page's test-and-save path (or `hooks.enterSourceConnection`);
//     in smoke mode a connection that fails ends the run with "FAIL"; with
//     "--self-check-suite" it then runs that one suite, which ends the
//     process;
//   - sourceDiscovered() is called after every successful manifest
//     discovery; in smoke mode (not the shortcut self-check) the first one
//     starts the smoke run;
//   - runSmokeTest() starts the watch over the main thread's holds
//     (SmokeHoldGuard), then the smoke run's set-up (mute, no checkpoints, the
//     smoke suite wiped, fresh favourites over it, the START line) and the
//     start of its scenario: the mode checks, then the chain of stages,
//     ending with "PASS" or "FAIL".
//
// Main thread only. The application object is held through a QPointer; once
// it is gone the runner does nothing.

#include <app/selfcheck/MainThreadWait.h>
#include <app/selfcheck/SmokeHarness.h>
#include <app/selfcheck/SmokeHoldGuard.h>
#include <app/selfcheck/SourceConnectionFile.h>
#include <app/shell/SelfCheckMode.h>

#include <QByteArray>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace ferrotune {

class AppDelegate;

class SelfCheckRunner final : public SelfCheckMode {
public:
    // Stand-ins for what the runner otherwise reaches through the
    // application object (the engine's failure, the command path, the
    // engine's mute and checkpoints), and the entry of a connection, which
    // the source connection feature provides. Each may be left empty.
    struct Hooks {
        // The transport's failure text.
        std::function<std::optional<QString>()> transportFailure;
        // The pause command through the application's command path.
        std::function<void()> pausePlayback;
        // Mutes the transport and turns its checkpoints off.
        std::function<void()> prepareTransportForSmokeRun;
        // The import page's test-and-save path over the in-memory credential
        // store, as if the connection had been typed in.
        std::function<void(const SourceConnectionFile&)> enterSourceConnection;
        // Ends the process; unset: endSelfCheckProcess (a test's stand-in
        // records the status instead).
        std::function<void(int status)> exitProcess;
    };

    static constexpr const char* startLine = "START v0.8.8 muted native integration; user preferences isolated";

    explicit SelfCheckRunner(AppDelegate& application);
    ~SelfCheckRunner() override;
    // The runner of the application object; null when it has none.
    static SelfCheckRunner* of(const AppDelegate& application);
    // The maker main hands the application object.
    static std::unique_ptr<SelfCheckMode> make(AppDelegate& application);
    SelfCheckRunner(const SelfCheckRunner&) = delete;
    SelfCheckRunner& operator=(const SelfCheckRunner&) = delete;

    Hooks hooks;

    SmokeHarness& harness() { return *harness_; }
    // The watch over the main thread's holds from the smoke run's set-up to
    // its verdict; null before the run and in the other modes.
    SmokeHoldGuard* holdGuard() { return holdGuard_.get(); }
    const std::optional<SourceConnectionFile>& connectionFile() const noexcept { return connection_; }
    // The connection to enter once runtime preparation is done.
    void setConnectionFile(SourceConnectionFile connection) { connection_ = std::move(connection); }

    void runtimePrepared() override;
    void sourceDiscovered() override;
    ListeningTrace listeningTrace() override;
    // Every time the program performed a selection of the song at or after
    // since (system uptime in seconds, stamped as it did so), earliest first.
    std::vector<double> selectionsOf(const QString& songID, double since) const;
    // The same with the main thread's run-queue wait, read in the stamp.
    std::vector<MainThreadReading> selectionReadingsOf(const QString& songID, double since) const;
    // The main thread as read when the grace of the song was last armed;
    // absent when none was.
    std::optional<MainThreadReading> lastArmingOf(const QString& songID) const;
    void runSmokeTest();
    // Entering the connection file's connection failed with the message.
    void connectionFailed(const QString& message);
    // The shortcut self-check mode: the shortcut checks in place of the
    // source connection, ending with "PASS shortcut integration" or the
    // failure.
    void runShortcutSmokeTest() override;
    static constexpr const char* shortcutChecksPassed = "shortcut integration";

private:
    void enterConnection(const SourceConnectionFile& connection);
    // Mute, no checkpoints, the smoke suite wiped, fresh favourites, START.
    void prepareSmokeRun();

    QPointer<AppDelegate> application_;
    std::optional<SourceConnectionFile> connection_;
    // The standard suite's file as it was when the self-check began.
    std::optional<QByteArray> standardSuiteAtStart_;
    std::unique_ptr<SmokeHarness> harness_;
    std::unique_ptr<SmokeHoldGuard> holdGuard_;
    // Song id → the main thread read at each of its selections, and at its
    // grace's last arming, filled through the trace.
    using Selections = std::map<QString, std::vector<MainThreadReading>>;
    std::shared_ptr<Selections> selections_ = std::make_shared<Selections>();
    using Armings = std::map<QString, MainThreadReading>;
    std::shared_ptr<Armings> armings_ = std::make_shared<Armings>();
    bool smokeRunStarted_ = false;
};

// The bytes of the standard preferences suite's file; absent without a file.
std::optional<QByteArray> standardSuiteFileBytes();

} // namespace ferrotune
