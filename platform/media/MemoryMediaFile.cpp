/*
 * Copies bytes into an anonymous memory file whose descriptor the object owns, and builds a
 * local-file URL from that descriptor's number.
 */
#include <platform/media/MemoryMediaFile.h>

#include <cerrno>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace ferrotune {

std::unique_ptr<MemoryMediaFile> MemoryMediaFile::create(const QString& name, const QByteArray& bytes, QString* error)
{
    const auto fail = [error](const char* step) -> std::unique_ptr<MemoryMediaFile> {
        if (error) {
            *error = QStringLiteral("%1: %2").arg(QLatin1String(step), QString::fromLocal8Bit(std::strerror(errno)));
        }
        return nullptr;
    };
    const int descriptor = ::memfd_create(name.toUtf8().constData(), MFD_CLOEXEC);
    if (descriptor < 0) {
        return fail("memfd_create");
    }
    // The object owns the descriptor before the first write, so a failed write closes it through
    // the destructor.
    std::unique_ptr<MemoryMediaFile> file(new MemoryMediaFile(descriptor));
    qsizetype written = 0;
    // write() may take fewer bytes than offered: if it takes 4 of 10, the next round offers the
    // other 6. Empty input skips the loop and gives an empty file.
    while (written < bytes.size()) {
        const ssize_t count =
            ::write(descriptor, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return fail("write");
        }
        written += count;
    }
    return file;
}

MemoryMediaFile::MemoryMediaFile(int descriptor) : descriptor_(descriptor)
{
}

MemoryMediaFile::~MemoryMediaFile()
{
    ::close(descriptor_);
}

QUrl MemoryMediaFile::url() const
{
    return QUrl::fromLocalFile(QStringLiteral("/proc/self/fd/%1").arg(descriptor_));
}

} // namespace ferrotune
