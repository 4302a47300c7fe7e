#pragma once

// A file served with byte ranges by ferrotune-range-server, a process of its
// own: what a benchmark measures of its own process then holds nothing of
// the server's work (copies of the file, page faults, its threads).

#include <QProcess>
#include <QString>
#include <QUrl>

namespace ferrotune::bench {

class RangeServerProcess {
public:
    explicit RangeServerProcess(const QString& file);
    ~RangeServerProcess();
    RangeServerProcess(const RangeServerProcess&) = delete;
    RangeServerProcess& operator=(const RangeServerProcess&) = delete;

    // False when the server did not start; then the reason is in error().
    bool isRunning() const { return url_.isValid(); }
    const QString& error() const noexcept { return error_; }
    // The file's address.
    const QUrl& url() const noexcept { return url_; }
    // Requests the server received so far; -1 when it does not answer.
    int requestCount();

private:
    // The next line the server prints, without its end; empty on time-out.
    QByteArray readLine();

    QProcess process_;
    QUrl url_;
    QString error_;
};

} // namespace ferrotune::bench
