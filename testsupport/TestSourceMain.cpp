// ferrotune-test-source [--connection-file PATH] [--tone-seconds SECONDS]
//                       [--answer-delay SECONDS]
//
// A source service for the whole-program smoke run: the loopback
// SourceTestService with the smoke catalogue (provider "indie"), its media
// (generated MP3s) and covers (generated PNGs) over HTTPS on a loopback
// address of its own, signed by a test certificate authority made for this
// run; the songs last as the smoke catalogue says (180, 193 and 207 s), or each
// SECONDS when given (at most 600). With --answer-delay every request, to
// the service or for media and covers, is answered only that many seconds
// (a fraction, at most 5) after it arrived, as by a distant or busy service.
// It writes the connection for the program (endpoint, token and the authority's
// certificate) to PATH, readable by its owner only, or prints it on standard
// output without PATH. It runs until SIGTERM or SIGINT and then ends with
// status 0.

#include <platform/process/TerminationSignals.h>
#include <testsupport/LoopbackServer.h>
#include <testsupport/SmokeCatalogue.h>
#include <testsupport/SourceTestService.h>
#include <testsupport/TestAudio.h>
#include <testsupport/TestCertificateAuthority.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

using namespace ferrotune;
using namespace ferrotune::testing;

namespace {

void complain(const QString& text)
{
    std::fprintf(stderr, "ferrotune-test-source: %s\n", text.toLocal8Bit().constData());
}

QByteArray coverPng(int number)
{
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((number * 37) % 360, 160, 220));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Writes the bytes to path through a private temporary file renamed over it,
// so the file is whole and never readable by others, even for a moment.
bool writePrivately(const QString& path, const QByteArray& bytes)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + ".partial";
    ::unlink(temporary.constData());
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    bool written = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
    written = ::fsync(fd) == 0 && written;
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

struct Media {
    std::map<QByteArray, QByteArray> files; // path → bytes
    std::map<QByteArray, QByteArray> covers;
};

std::optional<Media> makeMedia(const SourceTestProvider& provider, std::optional<int> toneSeconds)
{
    Media media;
    media.files = smokeCatalogueMediaFiles(toneSeconds);
    if (media.files.empty()) {
        return std::nullopt;
    }
    int number = 0;
    for (const CatalogCollection& collection : provider.directory->collections()) {
        media.covers[QUrl(*collection.artworkURL).path().toUtf8()] = coverPng(number++);
    }
    return media;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QStringList arguments = QCoreApplication::arguments().mid(1);
    std::optional<QString> connectionFile;
    std::optional<int> toneSeconds;
    std::chrono::milliseconds answerDelay{0};
    for (qsizetype at = 0; at < arguments.size(); at += 2) {
        bool valid = at + 1 < arguments.size();
        if (valid && arguments[at] == QLatin1String("--connection-file") && !connectionFile) {
            connectionFile = QFileInfo(arguments[at + 1]).absoluteFilePath();
        } else if (valid && arguments[at] == QLatin1String("--tone-seconds")) {
            toneSeconds = arguments[at + 1].toInt(&valid);
            valid = valid && *toneSeconds > 0 && *toneSeconds <= 600;
        } else if (valid && arguments[at] == QLatin1String("--answer-delay")) {
            const double seconds = arguments[at + 1].toDouble(&valid);
            valid = valid && seconds >= 0 && seconds <= 5;
            answerDelay = std::chrono::milliseconds(std::lround(seconds * 1000));
        } else {
            valid = false;
        }
        if (!valid) {
            complain(QStringLiteral("usage: ferrotune-test-source [--connection-file PATH] [--tone-seconds SECONDS] "
                                    "[--answer-delay SECONDS]"));
            return 2;
        }
    }

    try {
        LoopbackServer mediaServer;
        const QUrl base(QStringLiteral("https://") + mediaServer.host());
        const SourceTestCatalogue catalogue = smokeCatalogue(base);
        const std::optional<Media> media = makeMedia(catalogue.providers.front(), toneSeconds);
        if (!media) {
            complain(QStringLiteral("sox or lame could not make the test audio"));
            return 1;
        }
        mediaServer.setHandler(responses::afterDelay(answerDelay, [media = *media](ExchangePtr exchange) {
            const QByteArray path = exchange->request().path();
            if (const auto file = media.files.find(path); file != media.files.end()) {
                responses::rangedBytes(file->second)(exchange);
            } else if (const auto cover = media.covers.find(path); cover != media.covers.end()) {
                responses::ok(cover->second, "image/png")(exchange);
            } else {
                exchange->respond(404);
            }
        }));
        SourceTestService service(catalogue);
        service.setAnswerDelay(answerDelay);

        // The authority's certificate beside the connection file (or in a
        // directory of this run), for the program to trust.
        std::optional<QTemporaryDir> runDirectory;
        if (!connectionFile) {
            runDirectory.emplace();
        }
        const QString certificatePath = connectionFile ? *connectionFile + QStringLiteral(".ca.pem")
                                                       : runDirectory->filePath(QStringLiteral("ca.pem"));
        QFile certificate(certificatePath);
        if (!certificate.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            certificate.write(TestCertificateAuthority::shared().certificate().toPem()) < 0) {
            complain(QStringLiteral("cannot write %1").arg(certificatePath));
            return 1;
        }
        certificate.close();

        const QJsonObject connection{{QStringLiteral("endpoint"), service.baseURL().toString()},
                                     {QStringLiteral("token"), service.token()},
                                     {QStringLiteral("trustedCertificate"), certificatePath}};
        const QByteArray text = QJsonDocument(connection).toJson(QJsonDocument::Indented);
        if (connectionFile) {
            if (!writePrivately(*connectionFile, text)) {
                complain(QStringLiteral("cannot write %1: %2")
                             .arg(*connectionFile, QString::fromLocal8Bit(std::strerror(errno))));
                return 1;
            }
        } else {
            std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
            std::fflush(stdout);
        }
        complain(QStringLiteral("serving %1 with media on %2").arg(service.baseURL().toString(), base.toString()));

        TerminationSignals termination;
        termination.onSignal = [](int) { QCoreApplication::quit(); };
        const int status = QCoreApplication::exec();
        // Ends here, with the signal handler still installed: a second
        // SIGTERM while the servers were being taken down would otherwise
        // meet the default action and end the process with 143.
        // _exit runs no destructors: the temporary files are removed here.
        runDirectory.reset();
        removeMadeFiles();
        std::fflush(nullptr);
        ::_exit(status);
    } catch (const std::exception& error) {
        complain(QString::fromUtf8(error.what()));
        return 1;
    }
}
