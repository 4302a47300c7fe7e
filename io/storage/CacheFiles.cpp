#include <io/storage/CacheFiles.h>

#include <core/urls/RemoteURLPolicy.h>

#include "PosixFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>
#include <tuple>
#include <vector>

namespace ferrotune::CacheFiles {

namespace {

constexpr qint64 chunkBytes = 65'536;

[[noreturn]] void throwTooLarge()
{
    throw RemoteRequestError(RemoteRequestError::Kind::tooLarge);
}

[[noreturn]] void throwPosixError(int code)
{
    throw std::system_error(code > 0 ? code : EIO, std::generic_category());
}

} // namespace

QByteArray read(const QString& path, qint64 maximumBytes)
{
    if (maximumBytes < 1) {
        throwTooLarge();
    }
    const QByteArray encoded = posix::encodePath(path);
    const qsizetype slash = encoded.lastIndexOf('/');
    const QByteArray directoryPath = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : encoded.left(slash);
    const QByteArray name = encoded.mid(slash + 1);
    // A NUL would cut the name short where the system reads it.
    if (path.contains(QChar(u'\0')) || !posix::isPlainName(name)) {
        throwPosixError(EINVAL);
    }
    // The folder is opened once, never through a link, and the file inside it
    // through that descriptor: a folder swapped for a link is never entered.
    const auto directory = posix::openDirectory(directoryPath);
    if (!directory) {
        throwPosixError(errno);
    }
    // Non-blocking, so that opening a pipe without a writer returns at once.
    const posix::UniqueFd file(
        ::openat(directory->get(), name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!file) {
        throwPosixError(errno);
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
        status.st_size > maximumBytes) {
        throwTooLarge();
    }

    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(status.st_size));
    QByteArray chunk;
    for (;;) {
        const qint64 allowance = maximumBytes - bytes.size();
        // One byte beyond the allowance tells a file that grew after the size
        // check from one that ends exactly at the limit.
        const qint64 request = std::min(allowance + 1, chunkBytes);
        chunk.resize(static_cast<qsizetype>(request));
        const ssize_t received = ::read(file.get(), chunk.data(), static_cast<size_t>(request));
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            throwPosixError(errno);
        }
        if (received == 0) {
            break;
        }
        if (received > allowance) {
            throwTooLarge();
        }
        bytes.append(chunk.constData(), static_cast<qsizetype>(received));
    }
    return bytes;
}

bool isFresh(const QDateTime& date, const QDateTime& now)
{
    if (!date.isValid() || !now.isValid()) {
        return false;
    }
    const qint64 age = date.msecsTo(now);
    return age >= 0 && age < freshnessSeconds * 1000;
}

void prune(const QString& directory, qint64 capacity, const QSet<QString>& excluding)
{
    // A folder with a NUL in its name cannot be reached as named.
    if (directory.contains(QChar(u'\0'))) {
        return;
    }
    const auto listing = posix::listDirectory(posix::encodePath(directory));
    if (!listing) {
        return;
    }
    struct Candidate {
        struct timespec modified;
        QByteArray name;
    };
    std::vector<Candidate> candidates;
    for (const QByteArray& name : listing->names) {
        if (posix::splitExtension(name).second != QByteArray("json") || excluding.contains(QFile::decodeName(name))) {
            continue;
        }
        const auto status = listing->status(name);
        if (!status || !S_ISREG(status->st_mode)) {
            continue;
        }
        candidates.push_back({status->st_mtim, name});
    }
    const auto kept = static_cast<std::size_t>(std::max<qint64>(capacity, 0));
    if (candidates.size() <= kept) {
        return;
    }
    // Oldest first; names order equal times (the directory part of the paths
    // is shared).
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.modified.tv_sec, a.modified.tv_nsec, a.name) <
               std::tie(b.modified.tv_sec, b.modified.tv_nsec, b.name);
    });
    const std::size_t removals = candidates.size() - kept;
    for (std::size_t index = 0; index < removals; ++index) {
        listing->remove(candidates[index].name);
    }
}

} // namespace ferrotune::CacheFiles
