#pragma once

// The in-process copy of one preferences suite, and the one thread that
// writes the files of every suite of the process. Internal to the preferences
// store.
//
// A change goes into memory at once: every later read in the process sees it.
// It is also noted, by key, as pending. The writer thread takes the suite's
// pending changes at most writeDelay after the first of them (at once when a
// flush or a commit asks), and writes them as one change: under the
// directory lock it reads the file again, takes in what other processes wrote
// meanwhile, puts only this process's pending keys on top and replaces the
// file atomically (a temporary file renamed over the old one, synced first),
// so the file on disk is always the old whole or the new whole.
//
// A failed write (a full or read-only disk, a file that cannot be opened and
// so is never written over) keeps the pending changes in memory, still
// visible to reads, and is logged once; the writer tries again at the next
// change and at every flush, exit included. A committed change is the
// exception: when the write that carries it fails, it is withdrawn from
// memory (unless a later change of its key followed), each key back to what
// it held before (a pending change it replaced stays pending), and its future
// answers false.
//
// The writer thread is started once, with the first suite opened in the
// process, and kept for good: a change never starts a thread. Starting one
// can wait for the dynamic loader's lock, which a library loading on another
// thread holds for as long as its load takes; the program opens its suite
// while it prepares its runtime, before any library is loaded that way. The
// writer holds each suite with pending work, so a suite whose last handle
// goes away is written all the same. At the end of the process (a return from
// main or exit()) every suite's pending changes are written before the writer
// ends (see JsonFilePreferencesStore); a change made after that is written on
// the changing thread.
//
// Locks: fileWork is held by the writer through the file work; mutex guards
// everything else and is held only to read or change memory, never through
// file work, so no reader or changer waits on the disk. Order: fileWork
// before mutex, and a suite's mutex before the writer's.

#include <platform/preferences/SuiteFile.h>

#include <QFuture>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace ferrotune::preferences {

// The longest a change waits before the writer starts on it.
inline constexpr std::chrono::milliseconds writeDelay{50};

// The hook a test sets to hold or fail a write inside the file write.
std::function<bool(const QString&)>& writeHook();

class SuiteState : public std::enable_shared_from_this<SuiteState> {
public:
    explicit SuiteState(QString path);
    // Never with pending work: the writer holds a suite until it is written.
    ~SuiteState();
    SuiteState(const SuiteState&) = delete;
    SuiteState& operator=(const SuiteState&) = delete;

    const QString& path() const { return path_; }
    // Before the state is shared: reads the file once.
    void load();

    std::optional<QVariant> object(const QString& key) const;
    QStringList keys() const;

    // Changes memory at once and leaves the file to the writer. A value
    // absent removes its key.
    void change(const std::map<QString, std::optional<QVariant>>& changes);
    // The same; the future answers true once the file holds the change,
    // false when the write failed, the change then withdrawn from memory.
    QFuture<bool> commit(const std::map<QString, std::optional<QVariant>>& changes);
    // Answers true once every change made before the call is in the file,
    // false when the write failed (the changes stay pending). Starts the
    // writer at once.
    QFuture<bool> written();
    // Empties the suite in memory at once; the writer removes the file in
    // order with the changes before and after.
    void removeAll();
    // Waits out a write under way and keeps every later read, change and
    // write waiting for good (the process is about to end).
    void holdForExit();

    // What the writer does next for the suite.
    struct Turn {
        // Nothing left to write: the writer lets go of the suite.
        bool idle = false;
        // When to come back; absent: at the next change or flush.
        std::optional<std::chrono::steady_clock::time_point> dueAt;
    };
    // On the writer: writes the pending changes when they are due.
    Turn serve();
    // Writes the pending changes on the calling thread, at once; false when
    // the write failed. For the end of the process, once the writer ended.
    bool writeNow();

private:
    struct Pending {
        std::optional<QVariant> value; // absent: removed
        std::uint64_t serial = 0;
    };
    struct Waiter {
        std::uint64_t serial = 0;
        // A commit's keys, each with the pending change it replaced: put
        // back when the commit's write fails.
        std::optional<std::map<QString, std::optional<Pending>>> committed;
        QPromise<bool> promise;
    };
    struct Outcome {
        bool ok = false;
        QString failure;
        SuiteContents base;
        std::optional<QByteArray> seen;
    };

    std::uint64_t noteChanges(const std::map<QString, std::optional<QVariant>>& changes);
    // Called with the lock held; returns with it held.
    void wakeWriter(std::unique_lock<std::mutex>& lock, bool now);
    // One pass: takes the pending changes and writes them; false when the
    // write failed. Called with the lock held; returns with it held.
    bool writePending(std::unique_lock<std::mutex>& lock);
    Outcome writeFile(const std::map<QString, Pending>& changes, bool removeFirst, SuiteContents base,
                      std::optional<QByteArray> seen) const;
    void settle(const Outcome& outcome, const std::map<QString, Pending>& taken, std::uint64_t through,
                bool removedSince);
    void withdrawCommits(std::uint64_t through);
    void answer(std::uint64_t through, bool ok);
    bool refresh(SuiteContents& copy, std::optional<QByteArray>& copySeen, QString* failure) const;
    bool replaceFile(const QByteArray& text, QString& failure) const;

    const QString path_;
    std::mutex fileWork_;
    mutable std::mutex mutex_;
    // The file as last read or written.
    SuiteContents base_;
    std::optional<QByteArray> seen_;
    // What reads see: base_ with pending_ on top.
    SuiteContents contents_;
    std::map<QString, Pending> pending_;
    bool removeFile_ = false;
    std::vector<Waiter> waiters_;
    std::uint64_t serial_ = 0;
    // Counts removeAll(): a write that read the file before a removal brings
    // none of what it read back into memory.
    std::uint64_t removals_ = 0;
    std::optional<std::chrono::steady_clock::time_point> dueAt_;
    bool urgent_ = false;
    // After a failed write: the writer waits for the next change or flush.
    bool retryLater_ = false;
    bool writing_ = false;
    bool failureLogged_ = false;
    // Handed to the writer, which holds it until nothing is left to write.
    bool queued_ = false;
};

// Starts the writer thread; later calls do nothing.
void startWriter();
// Ends the writer thread once it has finished the pass under way; what is
// pending then is written by the thread that changes or flushes the suite
// (SuiteState::writeNow). The suites the writer held stay alive. For the end
// of the process.
void endWriter();

} // namespace ferrotune::preferences
