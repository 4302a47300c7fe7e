/*
 * Wraps descriptor, stat and directory calls so that callers work on entries relative to one open
 * directory. listDirectory opens the folder through openDirectory and collects its names; the
 * DirectoryListing it returns keeps that descriptor for status and remove. Failures come back as
 * an empty optional or false, never as an exception of their own.
 */
#include "PosixFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ferrotune::posix {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    // Without this test a self-move would close the descriptor and then keep its stale number.
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::optional<struct stat> linkStatus(const QByteArray& path)
{
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0) {
        return std::nullopt;
    }
    return status;
}

std::optional<struct stat> DirectoryListing::status(const QByteArray& name) const
{
    struct stat status {};
    if (::fstatat(fd.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return status;
}

bool DirectoryListing::remove(const QByteArray& name) const
{
    return ::unlinkat(fd.get(), name.constData(), 0) == 0;
}

std::optional<UniqueFd> openDirectory(const QByteArray& path)
{
    QByteArray trimmed = path;
    // Stops at one character, so "/" stays the root while "a//" becomes "a".
    while (trimmed.size() > 1 && trimmed.endsWith('/')) {
        trimmed.chop(1);
    }
    if (trimmed.isEmpty() || trimmed.contains('\0')) {
        errno = trimmed.isEmpty() ? ENOENT : EINVAL;
        return std::nullopt;
    }
    UniqueFd fd(::open(trimmed.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        // The kernel says "not a directory" for a link here; name it a link.
        const int code = errno;
        // linkStatus may overwrite errno, which is why the code was saved first.
        const auto status = code == ENOTDIR ? linkStatus(trimmed) : std::nullopt;
        errno = status && S_ISLNK(status->st_mode) ? ELOOP : code;
        return std::nullopt;
    }
    return fd;
}

std::optional<DirectoryListing> listDirectory(const QByteArray& path)
{
    auto directory = openDirectory(path);
    if (!directory) {
        return std::nullopt;
    }
    DirectoryListing listing{std::move(*directory), {}};
    // The stream gets its own descriptor: closedir closes it, the listing keeps
    // the original for the *at calls.
    const int streamFd = ::dup(listing.fd.get());
    if (streamFd < 0) {
        return std::nullopt;
    }
    DIR* stream = ::fdopendir(streamFd);
    // A stream that opened owns streamFd; after a failure it is still ours to close.
    if (stream == nullptr) {
        ::close(streamFd);
        return std::nullopt;
    }
    // readdir returns null both at the end and on an error. Only errno tells them apart, so it is
    // zeroed before each call.
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            listing.names.emplace_back(entry->d_name);
        }
        errno = 0;
    }
    // Taken before closedir, which can change errno itself.
    const bool failed = errno != 0;
    ::closedir(stream);
    if (failed) {
        return std::nullopt;
    }
    return listing;
}

bool isPlainName(const QByteArray& name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

std::pair<QByteArray, std::optional<QByteArray>> splitExtension(const QByteArray& name)
{
    // "a.b.json" gives "a.b" and "json"; "a." gives an extension that is present but empty.
    const qsizetype dot = name.lastIndexOf('.');
    if (dot < 0) {
        return {name, std::nullopt};
    }
    return {name.left(dot), name.mid(dot + 1)};
}

} // namespace ferrotune::posix
