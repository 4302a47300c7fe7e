// ferrotune-range-server FILE
//
// Serves FILE over plain HTTP on 127.0.0.1 (a free port), every path, with
// byte ranges as responses::rangedBytes answers them, in a process of its
// own: a benchmark that measures its own process is then not slowed by the
// server's copies and page faults. The first line on standard output is the
// address to fetch. Each line "requests" read on standard input is answered
// with a line holding the number of requests received so far. The server
// ends when its standard input closes.

#include <testsupport/LoopbackServer.h>
#include <testsupport/TestAudio.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cstdio>

#include <unistd.h>

using namespace ferrotune::testing;

namespace {

void complain(const char* text) { std::fprintf(stderr, "ferrotune-range-server: %s\n", text); }

void printLine(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.size() != 1 || !QFileInfo(arguments[0]).isFile()) {
        complain("usage: ferrotune-range-server FILE");
        return 2;
    }
    const QByteArray bytes = readFileBytes(arguments[0]);
    if (bytes.isEmpty()) {
        complain("the file is empty or cannot be read");
        return 1;
    }

    LoopbackServer::Options options;
    options.security = LoopbackServer::Security::http;
    LoopbackServer server(options);
    server.setHandler(responses::rangedBytes(bytes));
    printLine(server.url(QStringLiteral("/") + QFileInfo(arguments[0]).fileName()).toEncoded());

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char buffer[256];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, count);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line == "requests") {
                printLine(QByteArray::number(server.requestCount()));
            }
        }
    });
    return QCoreApplication::exec();
}
