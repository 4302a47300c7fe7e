#include <platform/preferences/Logging.h>
#pragma once

// The file form of one preferences suite, and the file-system steps around it:
// the lock that serialises writers of a directory's suites across processes,
// and setting an unreadable file aside.
//
// A suite file is a JSON object {"version": 1, "values": {...}} in which every
// value is a one-key object naming its type ({"integer": 3}). Entries this
// version cannot read (a type written by a newer version, for example) are
// kept as the exact text they were written with.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <map>
#include <optional>

namespace ferrotune::preferences {

// Lists and dictionaries nest at most this deep: a value at depth 0 (a key's
// own value) down to one at this depth.
inline constexpr int maximumValueDepth = 32;

// How many set-aside copies of one unreadable suite file are kept.
inline constexpr int keptUnreadableCopies = 5;

struct SuiteContents {
    QVariantMap values;
    // Entries that do not decode as a value of a supported type, by key, as
    // the JSON text they were written with.
    std::map<QString, QByteArray> unknown;

    bool operator==(const SuiteContents&) const = default;
};

// True for the value types the store keeps, nested at most maximumValueDepth.
bool isSupportedValue(const QVariant& value, int depth = 0);
// Integers of narrower types become qint64, so reads give one type.
QVariant normalisedValue(const QVariant& value);

// The contents of a suite file; absent when the file is unreadable: not JSON,
// not of the suite form, or nested deeper than the store keeps values.
std::optional<SuiteContents> parseSuite(const QByteArray& bytes);
// The file text of the contents; unknown entries are written back unchanged.
QByteArray composeSuite(const SuiteContents& contents);

// An exclusive advisory lock (flock) on a directory, held while the object
// lives: every process writing a suite of the directory takes it, so one
// writer at a time reads, merges and replaces a suite file.
class DirectoryLock {
public:
    // Blocks until the lock is held; a directory that cannot be opened is not
    // locked (locked() says so).
    explicit DirectoryLock(const QString& directory);
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

    bool locked() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Renames an unreadable suite file to "<file>.unreadable-<UTC time>[-<n>]",
// never over an earlier copy, then removes the oldest copies beyond
// keptUnreadableCopies. Answers the new path, or an empty text when the file
// could not be moved.
QString setAside(const QString& path);

} // namespace ferrotune::preferences
