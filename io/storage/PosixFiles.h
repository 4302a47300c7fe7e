#pragma once

// Small POSIX helpers for the file caches: descriptors that close themselves,
// attribute reads that never follow a symbolic link, directory listings that
// keep names as raw bytes.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/stat.h>

#include <optional>
#include <utility>
#include <vector>

namespace ferrotune::posix {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    // Closing errors are ignored.
    ~UniqueFd();

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The path as the file system sees it.
inline QByteArray encodePath(const QString& path)
{
    return QFile::encodeName(path);
}

// The item's own attributes (lstat); absent with errno set on failure.
std::optional<struct stat> linkStatus(const QByteArray& path);

// A directory opened for listing, with the names of its entries (without "."
// and ".."). Entries are examined and removed relative to its descriptor, so a
// directory swapped out meanwhile is never reached by name.
struct DirectoryListing {
    UniqueFd fd;
    std::vector<QByteArray> names;

    // fstatat without following links; absent when it fails.
    std::optional<struct stat> status(const QByteArray& name) const;
    // Removes a non-directory entry; false when it fails.
    bool remove(const QByteArray& name) const;
};

// Opens a directory for *at calls without following a symbolic link in its
// last component: a link fails with ELOOP (even one to a directory). Trailing slashes are dropped first
// (with one the kernel would follow the link). Absent, with errno set, on
// failure.
std::optional<UniqueFd> openDirectory(const QByteArray& path);

// Lists a directory opened by openDirectory (so a symbolic link in its place
// is refused); absent when it cannot be opened or read.
std::optional<DirectoryListing> listDirectory(const QByteArray& path);

// True for a name that is one plain directory entry: not empty, not "." or
// "..", without "/" and without NUL.
bool isPlainName(const QByteArray& name);

// Splits "name.ext" at the last dot into its stem and extension; a name without
// a dot has no extension.
std::pair<QByteArray, std::optional<QByteArray>> splitExtension(const QByteArray& name);

} // namespace ferrotune::posix
