/*
 * Turns a small JSON file into an endpoint, a token and optional certificates, and can add
 * certificates to the process's default TLS configuration. Reading runs in stages: the bytes are
 * fetched under file checks, parsed, searched for unknown fields, then copied into the result. A
 * refusal at one of these stages leaves as SourceConnectionFileError, so the caller gets a
 * complete result or none. Reading changes no process state; installing the certificates is a
 * separate call.
 */
#include <app/selfcheck/SourceConnectionFile.h>

#include <app/texts/SelfCheckTexts.h>
#include <runtime/json/Json.h>

#include <QFile>
#include <QSslConfiguration>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ferrotune {
namespace {

namespace text = texts::selfcheck;

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    // Negative when open failed, and the destructor then has nothing to close.
    int fd;
    ~Descriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The whole file, checked on the descriptor it is read from, so the checks
// and the read see the same file.
QByteArray readPrivateFile(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    // O_NONBLOCK keeps open from hanging on a FIFO without a writer, so the regular-file check
    // gets to refuse it. O_NOCTTY keeps a terminal path from becoming the controlling terminal,
    // and O_CLOEXEC keeps the descriptor out of programs started later.
    Descriptor file{::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (file.fd < 0) {
        throw SourceConnectionFileError(text::connectionFileUnreadable(path, systemReason(errno)));
    }
    struct stat status {};
    if (::fstat(file.fd, &status) != 0) {
        throw SourceConnectionFileError(text::connectionFileUnreadable(path, systemReason(errno)));
    }
    if (!S_ISREG(status.st_mode)) {
        throw SourceConnectionFileError(text::connectionFileNotRegular(path));
    }
    // Only the read bits count here: modes 0640 and 0604 are refused, 0600 and 0400 pass.
    if ((status.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        throw SourceConnectionFileError(text::connectionFileTooOpen(path));
    }
    // Refuses by the reported size before reading. The loop below applies the limit again because
    // the file may grow after fstat. Exactly 65536 bytes pass both.
    if (status.st_size > maximumConnectionFileBytes) {
        throw SourceConnectionFileError(text::connectionFileTooLarge(path));
    }
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                // A signal interrupted the read before it delivered data, so the same read is
                // tried again.
                continue;
            }
            throw SourceConnectionFileError(text::connectionFileUnreadable(path, systemReason(errno)));
        }
        if (got == 0) {
            return bytes;
        }
        bytes.append(buffer, got);
        if (bytes.size() > maximumConnectionFileBytes) {
            throw SourceConnectionFileError(text::connectionFileTooLarge(path));
        }
    }
}

QString requiredText(const Json& object, const char* key, const QString& path)
{
    const auto it = object.find(key);
    // The order matters: the iterator is dereferenced only when the key was found, and read as
    // text only when it holds a string.
    if (it == object.end() || !it->is_string() || it->get<std::string>().empty()) {
        throw SourceConnectionFileError(
            text::connectionFileMalformed(path, text::fieldMustBeText(QString::fromLatin1(key))));
    }
    return QString::fromStdString(it->get<std::string>());
}

QList<QSslCertificate> readCertificates(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > qint64{1024} * 1024) {
        throw SourceConnectionFileError(text::certificateUnreadable(path));
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    // A file without a readable PEM certificate gives an empty list, which is refused here rather
    // than passed on as nothing to trust.
    if (certificates.isEmpty()) {
        throw SourceConnectionFileError(text::certificateUnreadable(path));
    }
    return certificates;
}

} // namespace

// what_ is built from description_, which works because description_ is declared first. Keeping
// the bytes in a member keeps the pointer from what() valid as long as the exception lives.
SourceConnectionFileError::SourceConnectionFileError(QString description)
    : description_(std::move(description)), what_(description_.toUtf8())
{
}

SourceConnectionFile readSourceConnectionFile(const QString& path)
{
    const QByteArray bytes = readPrivateFile(path);
    Json document;
    try {
        document = parseJson(bytes);
    } catch (const std::exception& error) {
        throw SourceConnectionFileError(text::connectionFileMalformed(path, QString::fromUtf8(error.what())));
    }
    if (!document.is_object()) {
        throw SourceConnectionFileError(text::connectionFileMalformed(path, text::notJsonObject()));
    }
    // A misspelt optional field, say "trustedCertificates", is reported here instead of being
    // silently ignored.
    for (const auto& [key, value] : document.items()) {
        if (key != "endpoint" && key != "token" && key != "trustedCertificate") {
            throw SourceConnectionFileError(
                text::connectionFileMalformed(path, text::unknownField(QString::fromStdString(key))));
        }
    }
    SourceConnectionFile result;
    result.endpoint = requiredText(document, "endpoint", path);
    result.token = requiredText(document, "token", path);
    // Only leaving the field out skips it; a null or empty value fails in requiredText.
    if (document.contains("trustedCertificate")) {
        const QString certificate = requiredText(document, "trustedCertificate", path);
        result.trustedCertificatePath = certificate;
        // The path is used as written, so a relative one is resolved against the working
        // directory, not the connection file's folder.
        result.trustedCertificates = readCertificates(certificate);
    }
    return result;
}

void trustCertificatesForThisProcess(const QList<QSslCertificate>& certificates)
{
    if (certificates.isEmpty()) {
        return;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(certificates);
    // defaultConfiguration() hands out a copy, so the addition takes effect only once it is set
    // back. The authorities already in the configuration stay.
    QSslConfiguration::setDefaultConfiguration(configuration);
}

} // namespace ferrotune
