/*
 * Sorts network failures into a fixed set of codes and gives each code two texts: a localized one
 * for users and an English name for diagnostics. fromReply builds an error from a reply, letting
 * certificate problems outrank the reply's own code. The constructor joins the code's name and the
 * detail into the what() text, while description looks at the code alone, so the detail never
 * reaches the user.
 */
#include <core/urls/URLError.h>

#include <core/texts/CoreTexts.h>

#include <optional>

namespace ferrotune {

URLError::URLError(Code code, QString detail) : code_(code), detail_(std::move(detail))
{
    // Built once here because what() is noexcept and hands out a bare pointer, which needs storage
    // owned by the object. timedOut with detail "x" gives "timedOut: x", and without detail just
    // "timedOut". The parameter has been moved from by now, so only detail_ may be read.
    what_ = toRaw(code_);
    if (!detail_.isEmpty()) {
        what_ += ": ";
        what_ += detail_.toStdString();
    }
}

const char* URLError::what() const noexcept
{
    // The pointer is good only while this error object lives and is not assigned to.
    return what_.c_str();
}

QString URLError::description() const
{
    // Some codes share a text, for example badURL and unsupportedURL, so compare code() rather
    // than the description to tell failures apart.
    switch (code_) {
    case Code::unknown:
        return texts::core::network::unknown();
    case Code::cancelled:
        return texts::core::network::cancelled();
    case Code::badURL:
    case Code::unsupportedURL:
        return texts::core::network::badURL();
    case Code::timedOut:
        return texts::core::network::timedOut();
    case Code::cannotFindHost:
        return texts::core::network::cannotFindHost();
    case Code::cannotConnectToHost:
        return texts::core::network::cannotConnectToHost();
    case Code::networkConnectionLost:
        return texts::core::network::connectionLost();
    case Code::notConnectedToInternet:
        return texts::core::network::notConnectedToInternet();
    case Code::redirectToNonExistentLocation:
        return texts::core::network::redirectToNonExistentLocation();
    case Code::badServerResponse:
    case Code::cannotParseResponse:
        return texts::core::network::badServerResponse();
    case Code::userAuthenticationRequired:
        return texts::core::network::authenticationRequired();
    case Code::cannotDecodeContentData:
        return texts::core::network::cannotDecodeContent();
    case Code::cannotLoadFromNetwork:
    case Code::resourceUnavailable:
        return texts::core::network::resourceUnavailable();
    case Code::secureConnectionFailed:
        return texts::core::network::secureConnectionFailed();
    case Code::serverCertificateHasBadDate:
    case Code::serverCertificateNotYetValid:
        return texts::core::network::certificateInvalid();
    case Code::serverCertificateUntrusted:
        return texts::core::network::certificateUntrusted();
    }
    // Reached only by a value outside the enumeration. With no default label above, compilers can
    // warn when a new code lacks a case.
    return texts::core::network::unknown();
}

// Never returns null, which the constructor relies on when it assigns the result to a std::string.
const char* toRaw(URLError::Code code) noexcept
{
    using Code = URLError::Code;
    switch (code) {
    case Code::unknown:
        return "unknown";
    case Code::cancelled:
        return "cancelled";
    case Code::badURL:
        return "badURL";
    case Code::timedOut:
        return "timedOut";
    case Code::unsupportedURL:
        return "unsupportedURL";
    case Code::cannotFindHost:
        return "cannotFindHost";
    case Code::cannotConnectToHost:
        return "cannotConnectToHost";
    case Code::networkConnectionLost:
        return "networkConnectionLost";
    case Code::notConnectedToInternet:
        return "notConnectedToInternet";
    case Code::redirectToNonExistentLocation:
        return "redirectToNonExistentLocation";
    case Code::badServerResponse:
        return "badServerResponse";
    case Code::userAuthenticationRequired:
        return "userAuthenticationRequired";
    case Code::cannotDecodeContentData:
        return "cannotDecodeContentData";
    case Code::cannotParseResponse:
        return "cannotParseResponse";
    case Code::cannotLoadFromNetwork:
        return "cannotLoadFromNetwork";
    case Code::resourceUnavailable:
        return "resourceUnavailable";
    case Code::secureConnectionFailed:
        return "secureConnectionFailed";
    case Code::serverCertificateHasBadDate:
        return "serverCertificateHasBadDate";
    case Code::serverCertificateUntrusted:
        return "serverCertificateUntrusted";
    case Code::serverCertificateNotYetValid:
        return "serverCertificateNotYetValid";
    }
    return "unknown";
}

namespace {

// The most telling certificate problem of a refused handshake, if any.
std::optional<URLError::Code> certificateFailure(const QList<QSslError>& errors)
{
    // The first entry other than NoError decides, so list order matters: a self-signed error
    // followed by CertificateExpired gives serverCertificateUntrusted, the reverse order gives
    // serverCertificateHasBadDate.
    for (const QSslError& error : errors) {
        switch (error.error()) {
        case QSslError::CertificateExpired:
            return URLError::Code::serverCertificateHasBadDate;
        case QSslError::CertificateNotYetValid:
            return URLError::Code::serverCertificateNotYetValid;
        case QSslError::NoError:
            // Leaves the switch, not the loop, so the next entry is still examined.
            break;
        default:
            // Takes in everything that is not about dates, a host name mismatch included.
            return URLError::Code::serverCertificateUntrusted;
        }
    }
    return std::nullopt;
}

} // namespace

// Never yields badURL, cannotDecodeContentData, cannotLoadFromNetwork or resourceUnavailable;
// those arise only where a URLError is constructed directly.
URLError URLError::fromReply(QNetworkReply::NetworkError error, const QString& detail,
                             const QList<QSslError>& sslErrors)
{
    using E = QNetworkReply::NetworkError;
    // Must come before the switch: a refused certificate usually arrives as
    // SslHandshakeFailedError, which would be reduced to secureConnectionFailed. A certificate
    // entry wins whatever the reply's code is, so pass only problems that really caused the
    // failure.
    if (const auto certificate = certificateFailure(sslErrors)) {
        return URLError(*certificate, detail);
    }
    switch (error) {
    case E::ConnectionRefusedError:
    case E::ProxyConnectionRefusedError:
    case E::ProxyNotFoundError:
        return URLError(Code::cannotConnectToHost, detail);
    case E::RemoteHostClosedError:
    case E::ProxyConnectionClosedError:
    case E::TemporaryNetworkFailureError:
        return URLError(Code::networkConnectionLost, detail);
    case E::HostNotFoundError:
        return URLError(Code::cannotFindHost, detail);
    case E::TimeoutError:
    case E::ProxyTimeoutError:
        return URLError(Code::timedOut, detail);
    // QNetworkReply reports an aborted request this way, which keeps cancellation distinct from a
    // lost connection.
    case E::OperationCanceledError:
        return URLError(Code::cancelled, detail);
    case E::SslHandshakeFailedError:
        return URLError(Code::secureConnectionFailed, detail);
    case E::NetworkSessionFailedError:
    case E::BackgroundRequestNotAllowedError:
        return URLError(Code::notConnectedToInternet, detail);
    case E::TooManyRedirectsError:
    case E::InsecureRedirectError:
        return URLError(Code::redirectToNonExistentLocation, detail);
    case E::AuthenticationRequiredError:
    case E::ProxyAuthenticationRequiredError:
        return URLError(Code::userAuthenticationRequired, detail);
    case E::ProtocolUnknownError:
        return URLError(Code::unsupportedURL, detail);
    case E::ProtocolInvalidOperationError:
    case E::ProtocolFailure:
        return URLError(Code::cannotParseResponse, detail);
    // These stand for answers such as HTTP 403, 404 or 500: the server was reached but refused or
    // failed. The exact status is not kept in the code. A 401 is handled above as
    // userAuthenticationRequired.
    case E::ContentAccessDenied:
    case E::ContentOperationNotPermittedError:
    case E::ContentNotFoundError:
    case E::ContentGoneError:
    case E::ContentConflictError:
    case E::ContentReSendError:
    case E::InternalServerError:
    case E::OperationNotImplementedError:
    case E::ServiceUnavailableError:
    case E::UnknownContentError:
    case E::UnknownServerError:
        return URLError(Code::badServerResponse, detail);
    // NoError also ends as unknown, not as a sign of success, so establish that the reply failed
    // before calling this.
    case E::NoError:
    case E::UnknownNetworkError:
    case E::UnknownProxyError:
        break;
    }
    return URLError(Code::unknown, detail);
}

} // namespace ferrotune
