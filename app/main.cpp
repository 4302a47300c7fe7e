// The entry point: flags, the wheel benchmark, the application object, the
// event loop.

#include <app/selfcheck/SelfCheckRunner.h>
#include <app/selfcheck/SelfCheckSuites.h>
#include <app/selfcheck/SourceConnectionFile.h>
#include <app/selfcheck/WheelPerformanceTest.h>
#include <app/shell/AppDelegate.h>
#include <app/shell/SingleInstance.h>
#include <app/shell/StartupDiagnostics.h>
#include <app/texts/SelfCheckTexts.h>
#include <app/texts/ShellTexts.h>
#include <platform/preferences/PreferencesStore.h>
#include <platform/process/ProcessHeap.h>
#include <platform/process/TerminationSignals.h>
#include <runtime/support/Clock.h>

#include <QApplication>
#include <QStringList>

#include <clocale>
#include <cstdio>
#include <memory>
#include <optional>

namespace {

QStringList processArguments(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    return arguments;
}

void print(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace ferrotune;
    // Before any thread or large block exists.
    returnLargeFreedBlocksToSystem();
    const LaunchOptions options = LaunchOptions::parse(processArguments(argc, argv));
    if (!options.problem.isEmpty()) {
        print(stderr, options.problem + QLatin1Char('\n'));
        return 2;
    }
    if (options.help) {
        print(stdout, texts::shell::usage());
        return 0;
    }
    if (options.version) {
        print(stdout, QStringLiteral("ferrotune %1\n").arg(QStringLiteral(FERROTUNE_VERSION)));
        return 0;
    }
    if (options.performanceTest) {
        return runWheelPerformanceTest(argc, argv);
    }
    if (options.selfCheckSuite && !findSelfCheckSuite(*options.selfCheckSuite)) {
        print(stderr, texts::selfcheck::unknownSuite(*options.selfCheckSuite) + QLatin1Char('\n'));
        return 2;
    }
    StartupDiagnostics::recordStart(Clock::system().uptime());
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ferrotune"));
    QApplication::setApplicationDisplayName(texts::shell::productName());
    QApplication::setApplicationVersion(QStringLiteral(FERROTUNE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("ferrotune"));
    // A tray program: closing its window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    // The media player library needs the C numeric locale, which the
    // application object has just changed.
    std::setlocale(LC_NUMERIC, "C");

    // Read once, before anything of ours is built, but after the application
    // object: its certificates start Qt's TLS backend, which ties itself to
    // the application object's lifetime.
    std::optional<SourceConnectionFile> connectionFile;
    if (options.sourceConnectionFile) {
        try {
            connectionFile = readSourceConnectionFile(*options.sourceConnectionFile);
        } catch (const SourceConnectionFileError& error) {
            print(stderr, error.description() + QLatin1Char('\n'));
            return 2;
        }
    }

    // A second start raises the first one's panel and ends; the self-checks
    // always run on their own.
    SingleInstance instance;
    if (!options.anySelfCheckMode() && instance.claim() == SingleInstance::Claim::raisedOther) {
        return 0;
    }

    if (connectionFile) {
        trustCertificatesForThisProcess(connectionFile->trustedCertificates);
    }
    auto delegate = std::make_unique<AppDelegate>(options, &SelfCheckRunner::make);
    if (SelfCheckRunner* runner = SelfCheckRunner::of(*delegate); connectionFile && runner) {
        runner->setConnectionFile(std::move(*connectionFile));
    }
    instance.onRaise = [target = QPointer<AppDelegate>(delegate.get())] {
        if (target) {
            target->applicationShouldHandleReopen();
        }
    };
    QObject::connect(&application, &QCoreApplication::aboutToQuit, delegate.get(),
                     &AppDelegate::applicationWillTerminate);

    // SIGTERM and SIGINT end the event loop, which runs the termination steps.
    TerminationSignals terminationSignals;
    terminationSignals.onSignal = [](int) { AppDelegate::endEventLoop(); };

    delegate->applicationDidFinishLaunching();
    const int status = QApplication::exec();
    // What the delegate's own end changed reaches the files too.
    delegate.reset();
    JsonFilePreferencesStore::flushAll();
    return status;
}
