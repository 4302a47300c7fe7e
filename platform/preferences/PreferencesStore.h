#pragma once

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ferrotune {

namespace preferences {
class SuiteState;
}

// A typed key/value store of user preferences, split into suites. Values keep
// their type across processes: bytes (QByteArray), text (QString), bool,
// integer (qint64), double, and lists and dictionaries (QVariantList,
// QVariantMap) of those. Reads answer absent when the key is missing or holds
// another type; nothing here throws.
class PreferencesStore {
public:
    virtual ~PreferencesStore() = default;

    virtual std::optional<QVariant> object(const QString& key) const = 0;
    // Stores a value of one of the supported types; an unsupported value is
    // refused (false) and nothing changes. A store that writes behind
    // (JsonFilePreferencesStore) answers true as soon as the value is in
    // memory; its write follows.
    virtual bool set(const QString& key, const QVariant& value) = 0;
    // Stores several values as one change: all of them, or none when one is
    // unsupported (false). Entries that belong together are written in one
    // write and never end up half written.
    virtual bool setValues(const QVariantMap& values) = 0;
    // Stores the values as setValues does, for a change that must be refused
    // when it cannot be kept: the future answers true once the store holds
    // them for good, false when a value is unsupported or the write failed;
    // the change is then withdrawn, every value as it was before (keys
    // changed again since keep their later value). Awaited off the caller's
    // thread or with co_await; never waited for on the main thread in use.
    // This default suits a store that keeps a change at once.
    virtual QFuture<bool> commitValues(const QVariantMap& values);
    // commitValues, waiting for the answer: only for a change the user makes
    // outside the session's road (a key binding in a menu).
    bool commitAndWait(const QVariantMap& values);
    virtual void remove(const QString& key) = 0;
    virtual QStringList keys() const = 0;
    // Removes every key of the named suite, persistent copy included. Other
    // suites are untouched.
    virtual void removePersistentDomain(const QString& suite) = 0;

    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    std::optional<bool> boolean(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    // A number: an integer or a double (not a bool).
    std::optional<double> number(const QString& key) const;
    std::optional<QVariantMap> dictionary(const QString& key) const;

    bool setData(const QString& key, const QByteArray& value) { return set(key, QVariant(value)); }
    bool setString(const QString& key, const QString& value) { return set(key, QVariant(value)); }
    bool setBool(const QString& key, bool value) { return set(key, QVariant(value)); }
    bool setInteger(const QString& key, qint64 value) { return set(key, QVariant(value)); }
    bool setDouble(const QString& key, double value) { return set(key, QVariant(value)); }

    // True for the value types the store keeps.
    static bool isSupported(const QVariant& value);

    // The standard suite of the program.
    static constexpr const char* standardSuite = "app.ferrotune.player";
};

// One JSON file per suite, "$XDG_CONFIG_HOME/ferrotune/<suite>.json". Every
// store of one suite in the process shares one in-memory copy, so two handles
// see each other's changes at once.
//
// Written behind: a change is in memory at once and the process's writer
// thread writes the file, at most 50 ms after the change (preferences::
// writeDelay), coalescing the changes made meanwhile by key. The writer
// thread starts with the first suite opened in the process and is kept, so a
// change never starts a thread. The write merges
// with other processes under the folder lock (only this process's changed
// keys go on top of the file as it is) and replaces the file atomically, so
// it is always the old whole or the new whole. A failed write keeps the
// changes in memory, visible to reads, logs once and is tried again at the
// next change and at every flush. No caller's thread waits on the disk,
// except at a flush.
//
// A normal end of the process (a return from main, or exit()) writes every
// change still pending, on the ending thread, and waits for it: nothing needs
// flushing by hand for that. Explicit flush points: flushAll() where the
// program ends on its own terms (quit, SIGTERM, SIGINT, the end of a
// self-check, before _exit) and written() before anything reads a suite's
// bytes. A suite whose last handle goes away stays alive until its changes
// are written.
class JsonFilePreferencesStore final : public PreferencesStore {
public:
    // Opens the suite in the standard configuration directory.
    explicit JsonFilePreferencesStore(const QString& suite = QString::fromLatin1(standardSuite));
    // Opens the suite in the given directory.
    JsonFilePreferencesStore(const QString& suite, const QString& directory);

    std::optional<QVariant> object(const QString& key) const override;
    bool set(const QString& key, const QVariant& value) override;
    // One file write for all the values.
    bool setValues(const QVariantMap& values) override;
    QFuture<bool> commitValues(const QVariantMap& values) override;
    void remove(const QString& key) override;
    QStringList keys() const override;
    // The suite is empty in memory at once; its file is removed by its
    // writer, in order with the changes before and after. A suite not open in
    // this process has its file removed on the caller's thread.
    void removePersistentDomain(const QString& suite) override;

    // Answers true once every change of this suite made before the call is
    // written and synced, false when the write failed (the changes stay in
    // memory and pending). Starts the writer at once.
    QFuture<bool> written() const;
    // The same, waiting: for tests and for the program's end.
    bool flush() const;

    QString suite() const { return suite_; }
    QString filePath() const;

    // The standard configuration directory of the program's suites.
    static QString defaultDirectory();

    // Every suite of the process written and synced; waits. False when a
    // write failed. For the program's end, where waiting is fine.
    static bool flushAll();
    // The same without waiting: answers once every suite's changes made
    // before the call are written.
    static QFuture<bool> allWritten();

    // For a process about to end at once (_exit), after flushAll(): waits
    // until no suite of the process is being written and keeps every later
    // read or write waiting for good. Each suite file is then whole on disk.
    static void holdWritesUntilExit();

    // Called with the suite's path inside every file write, after the bytes
    // are written and before the file replaces the old one (tests hold a
    // write there); a hook answering false fails the write as a full or
    // read-only disk would. Set it while no suite is being written.
    static void setWriteHookForTesting(std::function<bool(const QString&)> hook);

private:
    QString suite_;
    QString directory_;
    std::shared_ptr<preferences::SuiteState> state_;
};

// A store that lives only in memory, for tests.
class InMemoryPreferencesStore final : public PreferencesStore {
public:
    explicit InMemoryPreferencesStore(const QString& suite = QString::fromLatin1(standardSuite)) : suite_(suite) {}

    std::optional<QVariant> object(const QString& key) const override;
    bool set(const QString& key, const QVariant& value) override;
    bool setValues(const QVariantMap& values) override;
    void remove(const QString& key) override;
    QStringList keys() const override;
    void removePersistentDomain(const QString& suite) override;

private:
    QString suite_;
    mutable std::mutex mutex_;
    QVariantMap values_;
};

} // namespace ferrotune
