#pragma once

// SIGTERM and SIGINT delivered to the event loop: while an object of this
// class exists, each of the two signals calls onSignal on the object's thread
// instead of ending the process. One object at a time; the previous handlers
// come back when it goes away.

#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace ferrotune {

class TerminationSignals final : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // Called with the signal number (SIGTERM or SIGINT).
    std::function<void(int signal)> onSignal;

private:
    void readSignals();

    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace ferrotune
