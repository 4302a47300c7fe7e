#include <app/shell/LaunchOptions.h>

#include <app/texts/SelfCheckTexts.h>

namespace ferrotune {

namespace {

const QLatin1String connectionFileFlag("--source-connection-file");

} // namespace

LaunchOptions LaunchOptions::parse(const QStringList& given)
{
    LaunchOptions options;
    // The value after the one flag that takes one is no flag itself.
    QStringList arguments = given;
    if (const qsizetype at = arguments.indexOf(connectionFileFlag); at >= 0) {
        if (at + 1 < arguments.size()) {
            options.sourceConnectionFile = arguments[at + 1];
            arguments.remove(at, 2);
        } else {
            arguments.remove(at);
            options.problem = texts::selfcheck::connectionFileMissingPath();
        }
        if (arguments.contains(connectionFileFlag)) {
            options.problem = texts::selfcheck::connectionFileGivenTwice();
        }
    }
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
    return options;
}

} // namespace ferrotune
