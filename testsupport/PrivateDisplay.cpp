/*
 * Starts an Xvfb process, learns its display number from its output, and runs programs against it
 * through a changed DISPLAY variable. The constructor blocks until the number is known or the
 * server has failed, and does not report failure itself, so callers check isRunning().
 */
#include <testsupport/PrivateDisplay.h>

#include <testsupport/TestSupport.h>

namespace ferrotune::testing {

PrivateDisplay::PrivateDisplay()
{
    server_.setProgram(QStringLiteral("Xvfb"));
    // With -displayfd 1 the server picks a free display and writes its number to standard output.
    server_.setArguments({"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
    server_.start();
    waitUntil([this] {
        name_ += server_.readAllStandardOutput();
        return name_.contains('\n') || server_.state() == QProcess::NotRunning;
    });
    // Output "5\n" becomes ":5". With no output the name is just ":", which isRunning() rejects by
    // its length.
    name_ = ":" + name_.trimmed();
}

PrivateDisplay::~PrivateDisplay()
{
    stop();
}

void PrivateDisplay::stop()
{
    if (server_.state() == QProcess::NotRunning) {
        return;
    }
    server_.terminate();
    server_.waitForFinished(5000);
}

QProcessEnvironment PrivateDisplay::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(name_));
    return environment;
}

bool PrivateDisplay::run(const QString& program, const QStringList& arguments) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, arguments);
    // The event loop keeps running meanwhile, so a grab's events are read
    // while the program sends them.
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(30))) {
        process.kill();
        process.waitForFinished(5000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace ferrotune::testing
