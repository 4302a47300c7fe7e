/*
 * Runs the range server as a child process and talks to it in lines over its standard streams. The
 * first line it prints is the file's address; after that, each "requests" line written to it is
 * answered by one number. The address is stored only once start and reply have both succeeded,
 * which is what isRunning() tests.
 */
#include "RangeServerProcess.h"

namespace ferrotune::bench {

namespace {

constexpr int answerTimeoutMs = 10000;

} // namespace

RangeServerProcess::RangeServerProcess(const QString& file)
{
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(FERROTUNE_RANGE_SERVER), {file});
    if (!process_.waitForStarted(answerTimeoutMs)) {
        error_ = QStringLiteral("the range server did not start: ") + process_.errorString();
        return;
    }
    const QUrl url(QString::fromUtf8(readLine()));
    if (!url.isValid() || url.isEmpty()) {
        error_ = QStringLiteral("the range server gave no address");
        return;
    }
    url_ = url;
}

RangeServerProcess::~RangeServerProcess()
{
    if (process_.state() == QProcess::NotRunning) {
        return;
    }
    // The server ends when its input closes.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(answerTimeoutMs)) {
        process_.kill();
        process_.waitForFinished(answerTimeoutMs);
    }
}

int RangeServerProcess::requestCount()
{
    process_.write("requests\n");
    bool ok = false;
    const int count = readLine().toInt(&ok);
    // An empty line, as readLine() gives on a time-out, does not parse as a number and so becomes
    // -1.
    return ok ? count : -1;
}

QByteArray RangeServerProcess::readLine()
{
    while (!process_.canReadLine()) {
        if (process_.state() != QProcess::Running || !process_.waitForReadyRead(answerTimeoutMs)) {
            return {};
        }
    }
    return process_.readLine().trimmed();
}

} // namespace ferrotune::bench
