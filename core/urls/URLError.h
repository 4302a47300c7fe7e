#pragma once

#include <runtime/errors/ErrorDescription.h>

#include <QNetworkReply>
#include <QSslError>
#include <QString>

#include <exception>
#include <functional>
#include <string>

namespace ferrotune {

// A failure of the network transport or of loading remote content: time-outs,
// lost connections, refused certificates, undecodable content. Errors of
// requests refused by our own rules are RemoteRequestError instead.
class URLError final : public std::exception, public UserFacingError {
public:
    enum class Code {
        unknown,
        cancelled,
        badURL,
        timedOut,
        unsupportedURL,
        cannotFindHost,
        cannotConnectToHost,
        networkConnectionLost,
        notConnectedToInternet,
        redirectToNonExistentLocation,
        badServerResponse,
        userAuthenticationRequired,
        cannotDecodeContentData,
        cannotParseResponse,
        cannotLoadFromNetwork,
        resourceUnavailable,
        secureConnectionFailed,
        serverCertificateHasBadDate,
        serverCertificateUntrusted,
        serverCertificateNotYetValid,
    };

    // detail is for logs only (the transport's own wording); it never replaces
    // the description.
    explicit URLError(Code code, QString detail = {});

    Code code() const noexcept { return code_; }
    const QString& detail() const noexcept { return detail_; }
    QString description() const override;
    const char* what() const noexcept override;

    // The error of a finished reply. sslErrors are the certificate problems
    // the reply reported, if any: they name the failure more precisely than
    // the reply's own code.
    static URLError fromReply(QNetworkReply::NetworkError error, const QString& detail,
                              const QList<QSslError>& sslErrors = {});

    bool operator==(const URLError& other) const noexcept { return code_ == other.code_; }

private:
    Code code_;
    QString detail_;
    std::string what_;
};

const char* toRaw(URLError::Code code) noexcept;

} // namespace ferrotune

template <> struct std::hash<ferrotune::URLError> {
    size_t operator()(const ferrotune::URLError& error) const noexcept
    {
        return std::hash<int>{}(static_cast<int>(error.code()));
    }
};
