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

// Lists a directory (following a symbolic link to it only when followLinks);
// absent when it cannot be opened or read.
std::optional<DirectoryListing> listDirectory(const QByteArray& path, bool followLinks);

// Splits "name.ext" at the last dot into its stem and extension; a name without
// a dot has no extension.
std::pair<QByteArray, std::optional<QByteArray>> splitExtension(const QByteArray& name);

} // namespace ferrotune::posix
