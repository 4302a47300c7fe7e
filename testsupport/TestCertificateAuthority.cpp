/*
 * Drives the openssl command line to make a self-signed authority once per process and to sign a
 * server certificate for an IP address on request. Every run of openssl has its own temporary
 * folder; results are read into memory before that folder goes, and issue writes the authority's
 * two files out again for openssl to read. Failures surface as std::runtime_error. The authority's
 * certificate and key stay unchanged after construction, so trustingConfiguration reads the
 * certificate without the lock that issue takes.
 */
#include <testsupport/TestCertificateAuthority.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <stdexcept>

namespace ferrotune::testing {

namespace {

// Blocks for up to 30 seconds. A program that cannot be started fails here too, as waitForFinished
// then returns false.
void runOpenssl(const QString& workingDirectory, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    // With the channels merged, readAll below also gives what openssl wrote to standard error, so
    // the exception carries its reason.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw std::runtime_error("openssl " + arguments.join(QLatin1Char(' ')).toStdString() +
                                 " failed: " + process.readAll().toStdString());
    }
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + path.toStdString());
    }
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // QFile buffers, so a write may be accepted and fail only on its way to the disk; flush brings
    // that failure out here.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

// A folder for one run of openssl, removed with the object: the authority's
// key and certificates rest in memory, so a process that ends without
// running its destructors leaves nothing behind.
QTemporaryDir workDirectory()
{
    QTemporaryDir directory;
    if (!directory.isValid()) {
        throw std::runtime_error("cannot make a directory for the test certificates");
    }
    return directory;
}

// Arguments that make a fresh P-256 key with a certificate valid for two days.
QStringList newCertificate(const QString& name, const QString& subject)
{
    // The file names are relative to the working directory of runOpenssl: the name server1 gives
    // server1.key and server1.pem. The key is left unencrypted (-nodes), so openssl asks for no
    // passphrase and QSslKey needs none. Callers append the extensions that tell an authority from
    // a server.
    return {QStringLiteral("req"),
            QStringLiteral("-x509"),
            QStringLiteral("-new"),
            QStringLiteral("-newkey"),
            QStringLiteral("ec"),
            QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:prime256v1"),
            QStringLiteral("-nodes"),
            QStringLiteral("-days"),
            QStringLiteral("2"),
            QStringLiteral("-keyout"),
            name + QStringLiteral(".key"),
            QStringLiteral("-out"),
            name + QStringLiteral(".pem"),
            QStringLiteral("-subj"),
            subject};
}

} // namespace

TestCertificateAuthority& TestCertificateAuthority::shared()
{
    // Initialisation of a local static is thread-safe, and if the constructor throws, the next
    // call tries again.
    static TestCertificateAuthority authority;
    return authority;
}

TestCertificateAuthority::TestCertificateAuthority()
{
    const QTemporaryDir work = workDirectory();
    // Without -CA the certificate is signed with its own new key. CA:TRUE and keyCertSign are what
    // let clients accept it as an issuer.
    runOpenssl(work.path(),
               newCertificate(QStringLiteral("ca"), QStringLiteral("/CN=Ferrotune Test Authority")) +
                   QStringList{QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                               QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    const auto certificates = QSslCertificate::fromData(readFile(work.filePath(QStringLiteral("ca.pem"))));
    if (certificates.isEmpty()) {
        throw std::runtime_error("openssl made no readable authority certificate");
    }
    certificate_ = certificates.first();
    privateKey_ = readFile(work.filePath(QStringLiteral("ca.key")));
}

TestCertificateAuthority::ServerIdentity TestCertificateAuthority::issue(const QHostAddress& address)
{
    // Held for the whole run of openssl, so concurrent callers get their certificates one after
    // another.
    std::lock_guard guard(lock_);
    const QString ip = address.toString();
    const QString name = QStringLiteral("server%1").arg(++issued_);
    const QTemporaryDir work = workDirectory();
    writeFile(work.filePath(QStringLiteral("ca.pem")), certificate_.toPem());
    writeFile(work.filePath(QStringLiteral("ca.key")), privateKey_);
    runOpenssl(work.path(), newCertificate(name, QStringLiteral("/CN=") + ip) +
                                QStringList{QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"),
                                            QStringLiteral("ca.key"), QStringLiteral("-addext"),
                                            QStringLiteral("subjectAltName=IP:") + ip, QStringLiteral("-addext"),
                                            QStringLiteral("basicConstraints=critical,CA:FALSE"),
                                            QStringLiteral("-addext"), QStringLiteral("extendedKeyUsage=serverAuth")});
    ServerIdentity identity;
    const auto certificates = QSslCertificate::fromData(readFile(work.filePath(name + QStringLiteral(".pem"))));
    if (!certificates.isEmpty()) {
        identity.certificate = certificates.first();
    }
    identity.privateKey = QSslKey(readFile(work.filePath(name + QStringLiteral(".key"))), QSsl::Ec);
    // An unreadable certificate left the default null one in place, so this one check covers both
    // halves of the identity.
    if (identity.certificate.isNull() || identity.privateKey.isNull()) {
        throw std::runtime_error("openssl made no readable server certificate for " + ip.toStdString());
    }
    return identity;
}

QSslConfiguration TestCertificateAuthority::trustingConfiguration(QSslConfiguration base) const
{
    // base is a copy, so the caller's configuration stays as it was; the authorities already in it
    // are kept.
    base.addCaCertificate(certificate_);
    return base;
}

} // namespace ferrotune::testing
