/*
 * Checks how URLError turns a network reply error and its list of SSL errors into a code, and
 * which texts it then exposes. The first two tests go through fromReply(), the last one builds the
 * error directly.
 */
#include <core/urls/URLError.h>

#include <gtest/gtest.h>

using namespace ferrotune;

TEST(URLError, ReplyErrorsMapToTheirCodes)
{
    using E = QNetworkReply::NetworkError;
    using C = URLError::Code;
    const struct {
        E error;
        C code;
    } cases[] = {
        {E::ConnectionRefusedError, C::cannotConnectToHost}, {E::RemoteHostClosedError, C::networkConnectionLost},
        {E::HostNotFoundError, C::cannotFindHost},           {E::TimeoutError, C::timedOut},
        {E::OperationCanceledError, C::cancelled},           {E::SslHandshakeFailedError, C::secureConnectionFailed},
        {E::ProtocolFailure, C::cannotParseResponse},        {E::UnknownNetworkError, C::unknown},
    };
    for (const auto& c : cases) {
        // The streamed number tells which row of the table failed.
        EXPECT_EQ(URLError::fromReply(c.error, {}).code(), c.code) << static_cast<int>(c.error);
    }
}

TEST(URLError, CertificateProblemsNameTheFailure)
{
    using E = QNetworkReply::NetworkError;
    // An empty SSL list with this reply error gives secureConnectionFailed in the table above;
    // here the listed certificate problem decides the code instead.
    EXPECT_EQ(
        URLError::fromReply(E::SslHandshakeFailedError, {}, {QSslError(QSslError::UnableToGetLocalIssuerCertificate)})
            .code(),
        URLError::Code::serverCertificateUntrusted);
    EXPECT_EQ(URLError::fromReply(E::SslHandshakeFailedError, {}, {QSslError(QSslError::CertificateExpired)}).code(),
              URLError::Code::serverCertificateHasBadDate);
}

TEST(URLError, DetailStaysOutOfTheDescription)
{
    const URLError error(URLError::Code::timedOut, QStringLiteral("Socket operation timed out"));
    EXPECT_EQ(error.description(), QStringLiteral("请求超时。"));
    EXPECT_STREQ(error.what(), "timedOut: Socket operation timed out");
    // Equality ignores the detail: only one side has any.
    EXPECT_EQ(error, URLError(URLError::Code::timedOut));
}
