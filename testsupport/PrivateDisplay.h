#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>

namespace ferrotune::testing {

// A private X server of the test's own (Xvfb, no window manager, no tray
// host), stopped when the object goes. Needs Xvfb on the PATH.
class PrivateDisplay {
public:
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    // ":N".
    QByteArray name() const { return name_; }
    bool isRunning() const { return server_.state() == QProcess::Running && name_.size() > 1; }
    // The environment of this process with DISPLAY set to the server.
    QProcessEnvironment environment() const;
    // Runs a program against the display and waits for it; true when it
    // exited with status 0.
    bool run(const QString& program, const QStringList& arguments) const;
    // Ends the server now, as a crashed or closed X server ends: every
    // connection to it breaks.
    void stop();

private:
    QProcess server_;
    QByteArray name_;
};

} // namespace ferrotune::testing
