#include <platform/hotkeys/KeyCodeTable.h>
#include <platform/hotkeys/SystemShortcutTable.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>

namespace ferrotune {
namespace {

using namespace keys;
using Source = DesktopBindingsReading::Source;

// A binding schema at the path where the desktop keeps it.
QString bindingSchema(const char* id, const char* path, const char* keys)
{
    return QStringLiteral("<schema id=\"%1\" path=\"%2\">%3</schema>")
        .arg(QLatin1String(id), QLatin1String(path), QLatin1String(keys));
}

const QString windowManager =
    bindingSchema("org.gnome.desktop.wm.keybindings", "/org/gnome/desktop/wm/keybindings/",
                  R"(<key name="switch-windows" type="as"><default>['&lt;Alt&gt;Tab']</default></key>
       <key name="close" type="as"><default>['disabled', '&lt;Alt&gt;F4']</default></key>
       <key name="show-desktop" type="as"><default>[]</default></key>)");
const QString mediaKeys =
    bindingSchema("org.gnome.settings-daemon.plugins.media-keys", "/org/gnome/settings-daemon/plugins/media-keys/",
                  R"(<key name="screensaver" type="s"><default>'&lt;Super&gt;l'</default></key>
       <key name="volume-step" type="i"><default>6</default></key>)");
// Installed, yet holding nothing the program can express.
const QString nothingExpressible =
    bindingSchema("org.gnome.desktop.wm.keybindings", "/org/gnome/desktop/wm/keybindings/",
                  R"(<key name="close" type="as"><default>['disabled', '']</default></key>
       <key name="play" type="s"><default>'&lt;Super&gt;XF86AudioPlay'</default></key>)");
const QString unrelated = bindingSchema("org.example.player", "/org/example/player/",
                                        R"(<key name="toggle" type="s"><default>'&lt;Super&gt;p'</default></key>)");
// Relocatable: no path, so no settings of its own.
const QString relocatable = QStringLiteral(
    R"(<schema id="org.gnome.settings-daemon.plugins.media-keys"><key name="screensaver" type="s"><default>'&lt;Super&gt;l'</default></key></schema>)");

// The schemas compiled into the directory, as the desktop installs them; no
// schemas leave the directory without a compiled file.
void installSchemas(const QTemporaryDir& directory, const QStringList& schemas)
{
    if (schemas.isEmpty()) {
        return;
    }
    QFile file(directory.filePath(QStringLiteral("test.gschema.xml")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(("<schemalist>" + schemas.join(QString()) + "</schemalist>").toUtf8());
    file.close();
    QProcess compiler;
    compiler.start(QStringLiteral("glib-compile-schemas"), {directory.path()});
    ASSERT_TRUE(compiler.waitForFinished(30000));
    ASSERT_EQ(compiler.exitCode(), 0) << compiler.readAllStandardError().toStdString();
}

TEST(DesktopShortcutTable, SaysWhetherItReadTheDesktopOrStoodInWithTheBuiltInList)
{
    const testing::IsolatedHome home;
    const std::vector<SystemShortcut> desktop{{48, option}, {118, option}, {37, control}};
    const std::vector<SystemShortcut>& builtIn = builtInSystemShortcuts();
    struct Case {
        const char* name;
        QStringList schemas;
        Source source;
        int installed;
        const std::vector<SystemShortcut>& answer;
    };
    const Case cases[] = {
        {"window manager and media keys", {windowManager, mediaKeys, unrelated}, Source::desktop, 2, desktop},
        {"no bindings it can express", {nothingExpressible, unrelated}, Source::unreadable, 1, builtIn},
        {"only other schemas", {unrelated, relocatable}, Source::noSchemas, 0, builtIn},
        {"no schemas at all", {}, Source::noSchemas, 0, builtIn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QTemporaryDir directory;
        ASSERT_TRUE(directory.isValid());
        installSchemas(directory, c.schemas);
        const DesktopShortcutTable table(directory.path());

        const DesktopBindingsReading reading = table.read();
        EXPECT_EQ(reading.source, c.source);
        EXPECT_EQ(reading.schemas, c.installed);
        EXPECT_TRUE(
            std::is_permutation(reading.shortcuts.begin(), reading.shortcuts.end(), c.answer.begin(), c.answer.end()));
        // The conflict rule sees the same answer, whatever its source.
        const std::vector<SystemShortcut> enabled = table.enabledShortcuts();
        EXPECT_TRUE(std::is_permutation(enabled.begin(), enabled.end(), c.answer.begin(), c.answer.end()));
    }
}

} // namespace
} // namespace ferrotune
