#pragma once

// A certificate authority made with openssl when a test first needs it, and
// server certificates it signs for loopback addresses. Clients trust it per
// request through their TLS configuration; verification is never turned off.

#include <QByteArray>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

#include <mutex>

namespace ferrotune::testing {

class TestCertificateAuthority {
public:
    // The authority of this test process, made on first use.
    static TestCertificateAuthority& shared();

    const QSslCertificate& certificate() const noexcept { return certificate_; }

    struct ServerIdentity {
        QSslCertificate certificate;
        QSslKey privateKey;
    };

    // A server certificate for this IP address (its subject alternative name),
    // signed by the authority. Throws std::runtime_error when openssl fails.
    ServerIdentity issue(const QHostAddress& address);

    // base with the authority added to its trusted certificates.
    QSslConfiguration trustingConfiguration(QSslConfiguration base = QSslConfiguration::defaultConfiguration()) const;

private:
    TestCertificateAuthority();

    QSslCertificate certificate_;
    QByteArray privateKey_; // PEM
    std::mutex lock_;
    int issued_ = 0;
};

} // namespace ferrotune::testing
