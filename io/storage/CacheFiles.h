#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>

// Caches kept as plain files: a bounded read, a 24-hour freshness test and a
// pruning pass over a directory of ".json" files.
namespace ferrotune::CacheFiles {

// How long a cached file stays fresh, in seconds.
inline constexpr qint64 freshnessSeconds = 86'400;

// Reads a whole regular file of at most maximumBytes bytes. Neither the file
// nor the folder holding it may be a symbolic link, and a pipe or device never
// blocks the open. Throws RemoteRequestError(tooLarge) for a limit below 1, a
// file that is not a regular file or is (or grows) larger than the limit;
// throws std::system_error with the errno code when the file cannot be opened
// (ELOOP for a symbolic link) or read, and with EINVAL for a path whose last
// component is not a plain file name (empty, "." or "..") or that holds a NUL.
QByteArray read(const QString& path, qint64 maximumBytes);

// True when date lies at most just under 24 hours before now; a date in the
// future, one exactly 24 hours old or an invalid date are not fresh.
bool isFresh(const QDateTime& date, const QDateTime& now);

// Deletes the oldest ".json" regular files (by modification time, then path)
// of the directory until at most capacity remain; names in excluding are never
// counted or deleted, nor are symbolic links or other kinds of entries. The
// folder is opened once without following a link (a folder that is a link is
// left alone) and every entry is examined and removed through it. Never
// fails: a missing directory or a failed removal is skipped.
void prune(const QString& directory, qint64 capacity, const QSet<QString>& excluding = {});

} // namespace ferrotune::CacheFiles
