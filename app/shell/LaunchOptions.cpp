#include <app/shell/LaunchOptions.h>

namespace ferrotune {

LaunchOptions LaunchOptions::parse(const QStringList& arguments)
{
    const auto has = [&arguments](const char* flag) { return arguments.contains(QLatin1String(flag)); };
    LaunchOptions options;
    options.shortcutSmokeTest = has("--shortcut-smoke-test");
    options.smokeMode = has("--smoke-test") || options.shortcutSmokeTest;
    options.uiTestMode = has("--ui-test");
    options.directoryRefreshTest = has("--directory-refresh-test");
    options.muted = has("--muted");
    options.showWindow = has("--show-window");
    options.performanceTest = has("--performance-test");
    options.help = has("--help");
    options.version = has("--version");
    return options;
}

} // namespace ferrotune
