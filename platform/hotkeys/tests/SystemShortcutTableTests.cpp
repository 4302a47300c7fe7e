/*
 * Checks how the program learns which key combinations the desktop already uses. The first test
 * writes settings schemas into a temporary directory, compiles, withholds or damages them, and
 * compares the table's reading with the expected bindings or with the built-in list that stands in
 * for them. The other tests cover reading in the background: a runner that holds jobs back lets
 * them finish in a chosen order, and a run without it shows that the reading leaves the asking
 * thread.
 */
#include <platform/hotkeys/KeyCodeTable.h>
#include <platform/hotkeys/SystemShortcutTable.h>
#include <testsupport/TestSupport.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ferrotune {
namespace {

using namespace keys;
using Source = DesktopBindingsReading::Source;

// A binding schema at the path where the desktop keeps it.
QString bindingSchema(const char* id, const char* path, const char* keys)
{
    // The three-argument arg() fills all places in one pass, so a percent sign inside the keys is
    // not taken for a place marker.
    return QStringLiteral("<schema id=\"%1\" path=\"%2\">%3</schema>")
        .arg(QLatin1String(id), QLatin1String(path), QLatin1String(keys));
}

// Three keys but two bindings: Alt+Tab gives {48, option} and Alt+F4 gives {118, option}, while
// 'disabled' and the empty list add nothing.
const QString windowManager =
    bindingSchema("org.gnome.desktop.wm.keybindings", "/org/gnome/desktop/wm/keybindings/",
                  R"(<key name="switch-windows" type="as"><default>['&lt;Alt&gt;Tab']</default></key>
       <key name="close" type="as"><default>['disabled', '&lt;Alt&gt;F4']</default></key>
       <key name="show-desktop" type="as"><default>[]</default></key>)");
// Super counts as control, so Super+L is expected as {37, control}; the integer key adds nothing.
const QString mediaKeys =
    bindingSchema("org.gnome.settings-daemon.plugins.media-keys", "/org/gnome/settings-daemon/plugins/media-keys/",
                  R"(<key name="screensaver" type="s"><default>'&lt;Super&gt;l'</default></key>
       <key name="volume-step" type="i"><default>6</default></key>)");
// Installed, yet holding nothing the program can express.
const QString nothingExpressible =
    bindingSchema("org.gnome.desktop.wm.keybindings", "/org/gnome/desktop/wm/keybindings/",
                  R"(<key name="close" type="as"><default>['disabled', '']</default></key>
       <key name="play" type="s"><default>'&lt;Super&gt;XF86AudioPlay'</default></key>)");
// The binding is well formed, but its schema is not one the table looks for, so the cases count it
// neither as found nor as defined.
const QString unrelated = bindingSchema("org.example.player", "/org/example/player/",
                                        R"(<key name="toggle" type="s"><default>'&lt;Super&gt;p'</default></key>)");
// Relocatable: no path, so no settings of its own.
const QString relocatable = QStringLiteral(
    R"(<schema id="org.gnome.settings-daemon.plugins.media-keys"><key name="screensaver" type="s"><default>'&lt;Super&gt;l'</default></key></schema>)");

// Schema sources written into the directory.
void writeSchemaFile(const QTemporaryDir& directory, const QString& name, const QStringList& schemas)
{
    // The file is flushed and closed when this function returns, so the compiler started
    // afterwards reads it complete.
    QFile file(directory.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(("<schemalist>" + schemas.join(QString()) + "</schemalist>").toUtf8());
}

// How the directory's "gschemas.compiled" came to be.
enum class Compiled {
    // Compiled from the schema files, as the desktop installs them.
    fromFiles,
    // Never compiled: the lookup has nothing to find.
    never,
    // Overwritten with bytes that are no compiled schemas.
    damaged,
};

// The schemas in the directory; no schemas leave it without any file.
void installSchemas(const QTemporaryDir& directory, const QStringList& schemas, Compiled compiled)
{
    if (schemas.isEmpty()) {
        return;
    }
    writeSchemaFile(directory, QStringLiteral("test.gschema.xml"), schemas);
    if (compiled == Compiled::never) {
        return;
    }
    QProcess compiler;
    // Writes gschemas.compiled into the same directory. The wait fails both when the tool cannot
    // start and when it takes over 30 seconds.
    compiler.start(QStringLiteral("glib-compile-schemas"), {directory.path()});
    ASSERT_TRUE(compiler.waitForFinished(30000));
    ASSERT_EQ(compiler.exitCode(), 0) << compiler.readAllStandardError().toStdString();
    if (compiled == Compiled::damaged) {
        // Done after a successful compilation, so the schema files still define the bindings and
        // just the compiled copy is useless.
        QFile file(directory.filePath(QStringLiteral("gschemas.compiled")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(64, 'x'));
    }
}

std::vector<SystemShortcut> joined(std::vector<SystemShortcut> first, const std::vector<SystemShortcut>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

TEST(DesktopShortcutTable, SaysWhetherItReadTheDesktopOrStoodInWithTheBuiltInList)
{
    const testing::IsolatedHome home;
    const std::vector<SystemShortcut> windowManagerBindings{{48, option}, {118, option}};
    const std::vector<SystemShortcut> desktop = joined(windowManagerBindings, {{37, control}});
    const std::vector<SystemShortcut>& builtIn = builtInSystemShortcuts();
    struct Case {
        const char* name;
        QStringList schemas;
        Compiled compiled;
        // Written after compiling: the lookup cannot know them.
        QStringList later;
        Source source;
        // How many of the desktop's binding schemas the lookup finds, next to how many the schema
        // files define. Fewer found than defined makes the reading unreadable: with 1 of 2, the
        // answer is the found bindings plus the built-in list.
        int found;
        int defined;
        std::vector<SystemShortcut> answer;
    };
    const Case cases[] = {
        {"window manager and media keys",
         {windowManager, mediaKeys, unrelated},
         Compiled::fromFiles,
         {},
         Source::desktop,
         2,
         2,
         desktop},
        {"no bindings it can express",
         {nothingExpressible, unrelated},
         Compiled::fromFiles,
         {},
         Source::unreadable,
         1,
         1,
         builtIn},
        {"only other schemas", {unrelated, relocatable}, Compiled::fromFiles, {}, Source::noSchemas, 0, 0, builtIn},
        {"no schemas at all", {}, Compiled::fromFiles, {}, Source::noSchemas, 0, 0, builtIn},
        // The lookup breaks where the schema files say there is something to
        // read: a failed reading, never a desktop without schemas.
        {"schema files never compiled",
         {windowManager, mediaKeys},
         Compiled::never,
         {},
         Source::unreadable,
         0,
         2,
         builtIn},
        {"a damaged compiled file",
         {windowManager, mediaKeys},
         Compiled::damaged,
         {},
         Source::unreadable,
         0,
         2,
         builtIn},
        {"a schema the lookup misses",
         {windowManager},
         Compiled::fromFiles,
         {mediaKeys},
         Source::unreadable,
         1,
         2,
         joined(windowManagerBindings, builtIn)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case keeps one case's compiled file from answering for the
        // next.
        const QTemporaryDir directory;
        ASSERT_TRUE(directory.isValid());
        installSchemas(directory, c.schemas, c.compiled);
        if (!c.later.isEmpty()) {
            writeSchemaFile(directory, QStringLiteral("later.gschema.xml"), c.later);
        }
        const DesktopShortcutTable table(directory.path());

        const DesktopBindingsReading reading = table.read();
        EXPECT_EQ(reading.source, c.source);
        EXPECT_EQ(reading.schemas, c.found);
        EXPECT_EQ(reading.defined, c.defined);
        // Order is free, but length and repeats must match: the four-iterator form compares sizes
        // too.
        EXPECT_TRUE(
            std::is_permutation(reading.shortcuts.begin(), reading.shortcuts.end(), c.answer.begin(), c.answer.end()));
        // The conflict rule sees the same answer, whatever its source.
        const std::vector<SystemShortcut> enabled = table.enabledShortcuts();
        EXPECT_TRUE(std::is_permutation(enabled.begin(), enabled.end(), c.answer.begin(), c.answer.end()));
    }
}

// Readings handed to a worker the test runs by hand.
struct HeldReadings {
    std::vector<std::function<void()>> jobs;
    ReadAheadShortcutTable::Runner runner()
    {
        // The runner keeps a pointer to this object, which must stay in place while a table may
        // still call it.
        return [this](std::function<void()> job) { jobs.push_back(std::move(job)); };
    }
    // Runs one reading, then the turn that brings its bindings back.
    void finish(std::size_t job)
    {
        jobs.at(job)();
        // The condition never holds, so the time limit ends the wait. A dropped reading reports
        // nothing that could be waited for instead.
        testing::waitUntil([] { return false; }, std::chrono::milliseconds(20));
    }
};

// Finishes two held jobs in reverse, so the later request is answered before the earlier one. The
// key code in an answer is the number of the reading that produced it.
TEST(ReadAheadShortcutTable, AnswersTheLatestReadingThatCameBackAndTheBuiltInListBeforeTheFirst)
{
    HeldReadings worker;
    int readings = 0;
    const auto table = ReadAheadShortcutTable::make(
        [&readings] {
            // Counts runs, not requests: job 1 runs first and yields key code 1, job 0 then yields
            // 2 and is dropped, and job 2 yields 3.
            ++readings;
            return std::vector<SystemShortcut>{{static_cast<std::uint32_t>(readings), control}};
        },
        worker.runner());
    std::vector<std::string> told;
    table->refresh([&told] { told.push_back("first"); });
    table->refresh([&told] { told.push_back("second"); });
    EXPECT_EQ(readings, 0) << "nothing is read on the asking thread";
    EXPECT_EQ(table->enabledShortcuts(), builtInSystemShortcuts());

    // The second reading comes back first; the first, later, is dropped.
    worker.finish(1);
    EXPECT_EQ(table->enabledShortcuts(), (std::vector<SystemShortcut>{{1, control}}));
    worker.finish(0);
    EXPECT_EQ(table->enabledShortcuts(), (std::vector<SystemShortcut>{{1, control}}));
    // A dropped reading does not call its callback either.
    EXPECT_EQ(told, std::vector<std::string>{"second"});

    table->refresh();
    worker.finish(2);
    EXPECT_EQ(table->enabledShortcuts(), (std::vector<SystemShortcut>{{3, control}}));
}

// First reads with no runner given, then destroys a table while its job is still waiting in a held
// runner.
TEST(ReadAheadShortcutTable, ReadsOnTheProgramsPoolAndAReadingForATableGoneIsDropped)
{
    // Atomic because the reading writes it from another thread. It starts true, so the check below
    // passes only if the reading ran off the application's thread.
    std::atomic<bool> onAsker = true;
    // Qt's pool, kept for painting, busy: the reading goes on.
    std::optional<ferrotune::testing::QtPoolHeld> qtPoolBusy(std::in_place);
    auto table = ReadAheadShortcutTable::make([&onAsker] {
        onAsker = QThread::currentThread() == qApp->thread();
        return std::vector<SystemShortcut>{{7, option}};
    });
    bool told = false;
    table->refresh([&told] { told = true; });
    ASSERT_TRUE(testing::waitUntil([&told] { return told; }));
    EXPECT_FALSE(onAsker.load());
    EXPECT_EQ(table->enabledShortcuts(), (std::vector<SystemShortcut>{{7, option}}));
    qtPoolBusy.reset();

    HeldReadings worker;
    auto gone = ReadAheadShortcutTable::make([] { return std::vector<SystemShortcut>{{8, option}}; }, worker.runner());
    bool goneTold = false;
    gone->refresh([&goneTold] { goneTold = true; });
    // The held job outlives its table, and running it must neither reach the destroyed table nor
    // call the callback.
    gone.reset();
    worker.finish(0);
    EXPECT_FALSE(goneTold);
}

} // namespace
} // namespace ferrotune
