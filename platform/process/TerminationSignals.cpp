/*
 * Turns SIGTERM and SIGINT into calls from the event loop by way of a socket pair. The handler
 * writes the signal's number as one byte, the notifier sees the read end become readable, and
 * readSignals hands each byte to onSignal. The pair and the previous actions are file-wide because
 * the handler gets no object pointer.
 */
#include <platform/process/TerminationSignals.h>

#include <runtime/support/Precondition.h>

#include <QSocketNotifier>

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ferrotune {
namespace {

// The pipe from the handler to the event loop: [0] read, [1] write.
int signalPipe[2] = {-1, -1};
struct sigaction previousTerm {};
struct sigaction previousInt {};

// errno is kept because the handler can interrupt code that is about to read it. The socket does
// not block, so a full buffer loses the byte instead of hanging the handler.
void handleSignal(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    precondition(signalPipe[0] < 0, "only one TerminationSignals may exist at a time");
    precondition(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) == 0,
                 "could not make the signal socket pair");
    notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationSignals::readSignals);

    struct sigaction action {};
    action.sa_handler = handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &previousTerm);
    ::sigaction(SIGINT, &action, &previousInt);
}

TerminationSignals::~TerminationSignals()
{
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    ::sigaction(SIGINT, &previousInt, nullptr);
    // The notifier must go before the descriptor it watches is closed.
    notifier_.reset();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    // The -1 lets a later constructor pass its first check.
    signalPipe[0] = signalPipe[1] = -1;
}

void TerminationSignals::readSignals()
{
    std::array<unsigned char, 16> received{};
    for (;;) {
        const ssize_t count = ::read(signalPipe[0], received.data(), received.size());
        if (count <= 0) {
            return;
        }
        for (ssize_t i = 0; i < count; ++i) {
            if (onSignal) {
                onSignal(received[static_cast<std::size_t>(i)]);
            }
        }
    }
}

} // namespace ferrotune
