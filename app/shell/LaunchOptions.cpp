#include <app/shell/LaunchOptions.h>

#include <app/texts/SelfCheckTexts.h>

namespace ferrotune {

namespace {

const QLatin1String connectionFileFlag("--source-connection-file");
const QLatin1String suiteFlag("--self-check-suite");

// Takes a flag and the argument after it out of the arguments; a missing
// value or a second copy of the flag is the command line's problem.
std::optional<QString> takeValue(QStringList& arguments, QLatin1String flag, QString& problem,
                                 const QString& missingValue, const QString& givenTwice)
{
    const qsizetype at = arguments.indexOf(flag);
    if (at < 0) {
        return std::nullopt;
    }
    std::optional<QString> value;
    if (at + 1 < arguments.size()) {
        value = arguments[at + 1];
        arguments.remove(at, 2);
    } else {
        arguments.remove(at);
        problem = missingValue;
    }
    if (arguments.contains(flag)) {
        problem = givenTwice;
    }
    return value;
}

} // namespace

LaunchOptions LaunchOptions::parse(const QStringList& given)
{
    LaunchOptions options;
    // The value after a flag that takes one is no flag itself.
    QStringList arguments = given;
    options.sourceConnectionFile =
        takeValue(arguments, connectionFileFlag, options.problem, texts::selfcheck::connectionFileMissingPath(),
                  texts::selfcheck::connectionFileGivenTwice());
    options.selfCheckSuite = takeValue(arguments, suiteFlag, options.problem, texts::selfcheck::suiteMissingName(),
                                       texts::selfcheck::suiteGivenTwice());
    const auto has = [&arguments](const char* flag) { return arguments.contains(QLatin1String(flag)); };
    options.shortcutSmokeTest = has("--shortcut-smoke-test");
    options.smokeMode = has("--smoke-test") || options.shortcutSmokeTest;
    options.uiTestMode = has("--ui-test");
    options.directoryRefreshTest = has("--directory-refresh-test");
    options.muted = has("--muted");
    options.showWindow = has("--show-window");
    options.performanceTest = has("--performance-test");
    options.help = has("--help");
    options.version = has("--version");
    if (options.sourceConnectionFile && !options.anySelfCheckMode() && options.problem.isEmpty()) {
        options.problem = texts::selfcheck::connectionFileNeedsSelfCheck();
    }
    // One suite alone runs only as a smoke run against a given source.
    if (options.selfCheckSuite && options.problem.isEmpty() &&
        (!options.smokeMode || options.shortcutSmokeTest || !options.sourceConnectionFile)) {
        options.problem = texts::selfcheck::suiteNeedsSmokeRun();
    }
    return options;
}

} // namespace ferrotune
