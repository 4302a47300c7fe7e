/*
 * Keeps one suite's values in memory and lets a single background thread bring them to disk. A
 * change updates the visible contents and the pending map under the suite's mutex, then wakes the
 * writer, which calls serve() on the suites it holds. A write copies the pending state, releases
 * the mutex, merges into the file as it is now under the directory lock, and settles the result
 * back into memory. Serial numbers tie these steps together: they show which changes a write
 * carried, which came later and which futures it can answer. Once the writer has ended, the same
 * write runs on the calling thread.
 */
#include <platform/preferences/SuiteState.h>

#include <platform/preferences/Logging.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

namespace ferrotune::preferences {

std::function<bool(const QString&)>& writeHook()
{
    static std::function<bool(const QString&)> hook;
    return hook;
}

namespace {

// The file's bytes; absent when there is no file. False when it exists but
// cannot be read.
bool readSuiteFile(const QString& path, std::optional<QByteArray>& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Existence is asked only after the open failed: no file is a normal, empty state, while a
        // file that is there but cannot be opened must not pass for an empty suite. An empty file
        // is different again: it gives bytes of length zero, not an absent value.
        if (!file.exists()) {
            bytes.reset();
            return true;
        }
        return false;
    }
    bytes = file.readAll();
    return true;
}

void applyOne(SuiteContents& contents, const QString& key, const std::optional<QVariant>& value)
{
    // Setting or removing a key also drops an undecoded entry of that name, so the key does not
    // end up in both maps.
    contents.unknown.erase(key);
    if (value) {
        contents.values.insert(key, *value);
    } else {
        contents.values.remove(key);
    }
}

QString directoryOf(const QString& path) { return QFileInfo(path).absolutePath(); }

// The one thread that writes every suite of the process. Each suite with
// pending work arrives once and is held until it is idle; a pass serves every
// suite held, then the thread sleeps until the earliest one is due or a suite
// changes.
class Writer {
public:
    void start()
    {
        thread_ = std::thread([this] { run(); });
        pthread_setname_np(thread_.native_handle(), "prefs-writer");
    }

    // False once the writer has ended. A suite arriving is held from now on.
    bool wake(std::shared_ptr<SuiteState> arriving)
    {
        {
            // The flag is set under the mutex, so a wake that falls between the end of a pass and
            // the wait is not lost.
            const std::lock_guard guard(mutex_);
            if (ended_) {
                return false;
            }
            if (arriving) {
                arrivals_.push_back(std::move(arriving));
            }
            signalled_ = true;
        }
        changed_.notify_one();
        return true;
    }

    void end()
    {
        {
            const std::lock_guard guard(mutex_);
            if (ended_) {
                return;
            }
            ended_ = true;
        }
        changed_.notify_one();
        // Joining waits for the pass under way. A thread that was never started is not joinable,
        // and the writer thread cannot join itself.
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
            thread_.join();
        }
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        while (!ended_) {
            std::move(arrivals_.begin(), arrivals_.end(), std::back_inserter(held_));
            arrivals_.clear();
            // Cleared before the suites are served, so a change made during the pass sets it again
            // and the wait below returns at once.
            signalled_ = false;
            // serve() takes a suite's mutex, and a changing thread holds that mutex while it calls
            // wake(). Keeping this mutex through the pass would reverse the lock order and could
            // deadlock.
            lock.unlock();
            std::optional<std::chrono::steady_clock::time_point> next;
            for (auto suite = held_.begin(); suite != held_.end();) {
                const SuiteState::Turn turn = (*suite)->serve();
                if (turn.idle) {
                    // This may drop the last reference and destroy the suite here. A change made
                    // since serve() returned has already put the suite into arrivals_ again, so it
                    // is picked up in the next pass.
                    suite = held_.erase(suite);
                    continue;
                }
                if (turn.dueAt && (!next || *turn.dueAt < *next)) {
                    next = turn.dueAt;
                }
                ++suite;
            }
            lock.lock();
            const auto woken = [this] { return ended_ || signalled_ || !arrivals_.empty(); };
            if (next) {
                // With suites due in 20 ms and 45 ms the thread sleeps 20 ms. A time already past
                // returns at once, which is how an urgent suite gets another pass without delay.
                changed_.wait_until(lock, *next, woken);
            } else {
                changed_.wait(lock, woken);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<SuiteState>> arrivals_;
    // The suites with work, touched by the writer thread only; kept when it
    // ends, for the end of the process to write.
    std::vector<std::shared_ptr<SuiteState>> held_;
    // A suite changed since the pass began.
    bool signalled_ = false;
    bool ended_ = false;
    std::thread thread_;
};

// Made once and never destroyed: its thread may still sleep on it while the
// process's static objects go.
Writer& writer()
{
    static Writer* const instance = new Writer; // NOLINT(cppcoreguidelines-owning-memory): kept for good
    return *instance;
}

} // namespace

void startWriter()
{
    static std::once_flag started;
    std::call_once(started, [] { writer().start(); });
}

void endWriter() { writer().end(); }

SuiteState::SuiteState(QString path) : path_(std::move(path)) {}

SuiteState::~SuiteState()
{
    // A promise destroyed unfinished would cancel its future; this way the one waiting gets a
    // plain false.
    for (Waiter& waiter : waiters_) {
        waiter.promise.addResult(false);
        waiter.promise.finish();
    }
}

void SuiteState::load()
{
    // The lock is taken on the directory, so without one there is nothing to lock or read. The
    // suite stays empty, and the absent seen_ matches the absent file.
    if (!QFileInfo::exists(directoryOf(path_))) {
        return;
    }
    const DirectoryLock lock(directoryOf(path_));
    QString failure;
    if (!refresh(base_, seen_, &failure)) {
        qCWarning(lcPlatformPreferences, "%s", qPrintable(failure));
    }
    contents_ = base_;
}

std::optional<QVariant> SuiteState::object(const QString& key) const
{
    const std::lock_guard guard(mutex_);
    // Only decoded values are found: a key that keys() lists from the unknown entries still reads
    // as absent here.
    auto it = contents_.values.constFind(key);
    if (it == contents_.values.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

QStringList SuiteState::keys() const
{
    const std::lock_guard guard(mutex_);
    QStringList keys = contents_.values.keys();
    for (const auto& [key, text] : contents_.unknown) {
        keys.append(key);
    }
    return keys;
}

std::uint64_t SuiteState::noteChanges(const std::map<QString, std::optional<QVariant>>& changes)
{
    // One serial covers the whole batch: with serial_ at 7, a change of two keys marks both with
    // 8. A key already pending gets the new serial, which is how settle() notices a change made
    // while the older one was being written.
    const std::uint64_t serial = ++serial_;
    for (const auto& [key, value] : changes) {
        applyOne(contents_, key, value);
        pending_[key] = Pending{value, serial};
    }
    return serial;
}

void SuiteState::wakeWriter(std::unique_lock<std::mutex>& lock, bool now)
{
    // The time is set by the first change and not moved by later ones: changes at 0 ms and 30 ms
    // are both due at 50 ms, so a steady stream of changes cannot put the write off.
    if (!dueAt_) {
        dueAt_ = std::chrono::steady_clock::now() + writeDelay;
    }
    urgent_ = urgent_ || now;
    retryLater_ = false;
    // Only the first wake hands the suite over; while the writer holds it, a null pointer merely
    // signals. Otherwise the suite would be held twice.
    const bool arriving = !std::exchange(queued_, true);
    if (!writer().wake(arriving ? shared_from_this() : nullptr)) {
        // The writer has ended with the process: the changing thread writes.
        writePending(lock);
    }
}

void SuiteState::change(const std::map<QString, std::optional<QVariant>>& changes)
{
    std::unique_lock lock(mutex_);
    noteChanges(changes);
    wakeWriter(lock, false);
}

QFuture<bool> SuiteState::commit(const std::map<QString, std::optional<QVariant>>& changes)
{
    std::unique_lock lock(mutex_);
    Waiter waiter;
    waiter.committed.emplace();
    // Must run before noteChanges(), which overwrites these entries. An absent entry means the key
    // had no pending change, so a withdrawal falls back to the file's value.
    for (const auto& [key, value] : changes) {
        const auto replaced = pending_.find(key);
        (*waiter.committed)[key] = replaced == pending_.end() ? std::nullopt : std::optional<Pending>(replaced->second);
    }
    waiter.serial = noteChanges(changes);
    waiter.promise.start();
    QFuture<bool> future = waiter.promise.future();
    // Queued before the wake, because wakeWriter() may do the write itself and answer the waiters
    // before it returns.
    waiters_.push_back(std::move(waiter));
    wakeWriter(lock, true);
    return future;
}

QFuture<bool> SuiteState::written()
{
    std::unique_lock lock(mutex_);
    // A removal under way leaves pending_ empty and removeFile_ already cleared, so writing_ is
    // what shows that the file is not done yet.
    if (pending_.empty() && !removeFile_ && !writing_) {
        return QtFuture::makeReadyFuture(true);
    }
    Waiter waiter;
    waiter.serial = serial_;
    waiter.promise.start();
    QFuture<bool> future = waiter.promise.future();
    waiters_.push_back(std::move(waiter));
    // With only a write under way there is nothing new to hand over, and the answer is left to
    // that write's settle().
    if (!pending_.empty() || removeFile_) {
        wakeWriter(lock, true);
    }
    return future;
}

void SuiteState::removeAll()
{
    std::unique_lock lock(mutex_);
    ++serial_;
    // A write already past its snapshot compares this count afterwards and then leaves base_ and
    // seen_ alone, so the removed values do not come back.
    ++removals_;
    pending_.clear();
    base_ = {};
    seen_.reset();
    contents_ = {};
    removeFile_ = true;
    wakeWriter(lock, true);
}

void SuiteState::holdForExit()
{
    // Never let go: the process ends right after.
    fileWork_.lock();
    // Second, because a write under way needs this mutex to settle before it releases fileWork_.
    // Taken first, the two would wait for each other.
    mutex_.lock();
}

SuiteState::Turn SuiteState::serve()
{
    std::unique_lock lock(mutex_);
    const auto work = [this] { return !pending_.empty() || removeFile_; };
    const auto now = std::chrono::steady_clock::now();
    // A flush or commit is written even after a failure; an ordinary change waits for its time,
    // and after a failure nothing is tried until wakeWriter() clears retryLater_.
    if (work() && (urgent_ || (!retryLater_ && (!dueAt_ || now >= *dueAt_)))) {
        writePending(lock);
    }
    // Asked again because the mutex was released during the write and new changes may have come
    // in. Clearing queued_ under the same lock makes the next change hand the suite over again.
    if (!work()) {
        queued_ = false;
        return Turn{true, std::nullopt};
    }
    if (urgent_ || (!retryLater_ && !dueAt_)) {
        return Turn{false, std::chrono::steady_clock::now()};
    }
    return Turn{false, retryLater_ ? std::nullopt : dueAt_};
}

bool SuiteState::writeNow()
{
    std::unique_lock lock(mutex_);
    if (pending_.empty() && !removeFile_) {
        return true;
    }
    return writePending(lock);
}

bool SuiteState::writePending(std::unique_lock<std::mutex>& lock)
{
    // A copy: the entries stay in pending_ during the file work, so that settle() can compare
    // serials and a failed write loses nothing.
    const std::map<QString, Pending> taken = pending_;
    const bool removeFirst = std::exchange(removeFile_, false);
    // If this is 12 and a change arrives as 13 during the file work, that change and its waiter
    // are left for the next pass.
    const std::uint64_t through = serial_;
    const std::uint64_t removals = removals_;
    urgent_ = false;
    dueAt_.reset();
    writing_ = true;
    SuiteContents base = base_;
    std::optional<QByteArray> seen = seen_;
    // Released before fileWork_ is taken, to keep the order fileWork_ before mutex_. fileWork_ is
    // then held until the return, so one write is settled before the next one starts on the file.
    lock.unlock();
    std::unique_lock file(fileWork_);
    const Outcome outcome = writeFile(taken, removeFirst, std::move(base), std::move(seen));
    lock.lock();
    writing_ = false;
    settle(outcome, taken, through, removals_ != removals);
    return outcome.ok;
}

SuiteState::Outcome SuiteState::writeFile(const std::map<QString, Pending>& changes, bool removeFirst,
                                          SuiteContents base, std::optional<QByteArray> seen) const
{
    const QString directory = directoryOf(path_);
    // A removal alone does not create the folder.
    if (!changes.empty()) {
        QDir().mkpath(directory);
    }
    Outcome outcome;
    if (!QFileInfo::exists(directory)) {
        // Before anything was stored there is no folder to lock, nor a file.
        outcome.ok = true;
        return outcome;
    }
    const DirectoryLock lock(directory);
    // Done under the directory lock and before the merge, so changes made after the removal land
    // on an empty suite.
    if (removeFirst) {
        QFile::remove(path_);
        base = {};
        seen.reset();
    }
    const bool current = refresh(base, seen, &outcome.failure);
    SuiteContents next = base;
    // Only this process's keys go on top: if the file now holds a=1 and b=5, where b came from
    // another process, a pending a=3 gives a=3 and b=5.
    for (const auto& [key, change] : changes) {
        applyOne(next, key, change.value);
    }
    outcome.base = std::move(base);
    outcome.seen = std::move(seen);
    // Setting a key to the value it already has leaves the file untouched.
    if (next == outcome.base) {
        outcome.ok = true;
        return outcome;
    }
    // Never written over a file that could not be read.
    if (!current) {
        return outcome;
    }
    const QByteArray text = composeSuite(next);
    if (replaceFile(text, outcome.failure)) {
        outcome.ok = true;
        outcome.base = std::move(next);
        // The next refresh() then recognises these bytes as its own and need not parse them.
        outcome.seen = text;
    }
    return outcome;
}

void SuiteState::settle(const Outcome& outcome, const std::map<QString, Pending>& taken, std::uint64_t through,
                        bool removedSince)
{
    // After a removal the file as this write read or left it is gone from
    // memory for good; the removal's own pass reads it again.
    if (!removedSince) {
        base_ = outcome.base;
        seen_ = outcome.seen;
    }
    const auto drop = [this](const QString& key, std::uint64_t serial) {
        const auto it = pending_.find(key);
        // A key taken with serial 4 and changed again as 6 during the write keeps its entry, as
        // the file holds only the older value.
        if (it != pending_.end() && it->second.serial == serial) {
            pending_.erase(it);
        }
    };
    if (outcome.ok) {
        for (const auto& [key, change] : taken) {
            drop(key, change.serial);
        }
        failureLogged_ = false;
    } else {
        if (!failureLogged_) {
            qCWarning(lcPlatformPreferences, "%s; %d changed keys stay in memory and are written at the next change",
                      qPrintable(outcome.failure), int(pending_.size()));
            failureLogged_ = true;
        }
        retryLater_ = true;
        withdrawCommits(through);
    }
    // Rebuilt after the drops and withdrawals, so reads stop seeing a withdrawn value. It also
    // brings in what other processes wrote.
    contents_ = base_;
    for (const auto& [key, change] : pending_) {
        applyOne(contents_, key, change.value);
    }
    answer(through, outcome.ok);
}

// Suppose a key has a plain pending 2 (serial 5), then commits of 3 (serial 6) and 4 (serial 7),
// and the write through 7 fails. Undoing 7 restores 3 with serial 6, which undoing 6 then matches,
// restoring 2. Oldest first, 6 would not match and the withdrawn 3 would stay.
void SuiteState::withdrawCommits(std::uint64_t through)
{
    // Newest first, so that each key ends at what it held before the oldest.
    for (auto waiter = waiters_.rbegin(); waiter != waiters_.rend(); ++waiter) {
        if (!waiter->committed || waiter->serial > through) {
            continue;
        }
        for (const auto& [key, replaced] : *waiter->committed) {
            const auto it = pending_.find(key);
            if (it == pending_.end() || it->second.serial != waiter->serial) {
                continue; // changed again since: the later change stays
            }
            if (replaced) {
                it->second = *replaced;
            } else {
                pending_.erase(it);
            }
        }
    }
}

void SuiteState::answer(std::uint64_t through, bool ok)
{
    // With through at 6, waiters 5 and 6 are answered and 7 is kept. The partition is stable
    // because withdrawCommits() relies on the waiters standing in order of age.
    const auto done = std::stable_partition(waiters_.begin(), waiters_.end(),
                                            [through](const Waiter& waiter) { return waiter.serial > through; });
    for (auto it = done; it != waiters_.end(); ++it) {
        it->promise.addResult(ok);
        it->promise.finish();
    }
    waiters_.erase(done, waiters_.end());
}

bool SuiteState::refresh(SuiteContents& copy, std::optional<QByteArray>& copySeen, QString* failure) const
{
    std::optional<QByteArray> current;
    if (!readSuiteFile(path_, current)) {
        if (failure) {
            *failure = QStringLiteral("cannot read preferences file %1").arg(path_);
        }
        return false;
    }
    // Whole bytes are compared, and two absent values count as equal, so a file that is still
    // missing needs no work either. On a failed read above, both the copy and its bytes stay as
    // they were.
    if (current == copySeen) {
        return true;
    }
    copySeen = current;
    if (!current) {
        copy = {};
    } else if (auto parsed = parseSuite(*current)) {
        copy = std::move(*parsed);
    } else {
        // Kept for inspection instead of being written over.
        const QString aside = setAside(path_);
        qCWarning(lcPlatformPreferences, "unreadable preferences file moved to %s", qPrintable(aside));
        // The copy keeps the last contents that could be read. With the file moved away, absent
        // bytes match the missing file, so the next refresh does not empty the copy.
        copySeen.reset();
    }
    return true;
}

bool SuiteState::replaceFile(const QByteArray& text, QString& failure) const
{
    QSaveFile file(path_);
    if (!file.open(QIODevice::WriteOnly)) {
        failure = QStringLiteral("cannot write preferences file %1").arg(path_);
        return false;
    }
    file.write(text);
    // Runs when the text is in the temporary file but not yet renamed, so a refusal leaves the old
    // file as it was.
    if (const auto& hook = writeHook(); hook && !hook(path_)) {
        file.cancelWriting();
        failure = QStringLiteral("write of preferences file %1 refused").arg(path_);
        return false;
    }
    // An error in the earlier write() also shows up here, as QSaveFile then refuses to commit.
    if (!file.commit()) {
        failure = QStringLiteral("cannot commit preferences file %1").arg(path_);
        return false;
    }
    return true;
}

} // namespace ferrotune::preferences
