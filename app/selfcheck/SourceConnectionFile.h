#pragma once

// The source connection a self-check enters at start, read once from a file
// given with "--source-connection-file PATH":
//   {"endpoint": "...", "token": "...", "trustedCertificate": "<PEM path>"}
// ("trustedCertificate" optional). The file holds a token, so it must be a
// regular file that neither group nor others may read.

#include <runtime/errors/ErrorDescription.h>

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <exception>
#include <optional>

namespace ferrotune {

struct SourceConnectionFile {
    QString endpoint;
    QString token;
    std::optional<QString> trustedCertificatePath;
    // The certificates of trustedCertificatePath, read with the file.
    QList<QSslCertificate> trustedCertificates;
};

// Why a connection file was refused; the description says it in full.
class SourceConnectionFileError final : public std::exception, public UserFacingError {
public:
    explicit SourceConnectionFileError(QString description);
    QString description() const override { return description_; }
    const char* what() const noexcept override { return what_.constData(); }

private:
    QString description_;
    QByteArray what_;
};

// Largest connection file read, in bytes.
inline constexpr qint64 maximumConnectionFileBytes = qint64{64} * 1024;

// Reads and checks the file (and the certificate it names). Throws
// SourceConnectionFileError; the token never appears in an error.
SourceConnectionFile readSourceConnectionFile(const QString& path);

// Adds the certificates to the TLS configuration every request of this
// process starts from (its media, artwork and service requests). Nothing
// outside the process learns of them. Call before any client is made.
void trustCertificatesForThisProcess(const QList<QSslCertificate>& certificates);

} // namespace ferrotune
