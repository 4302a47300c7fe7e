/*
 * Collects the desktop's key bindings as stored key codes and modifier masks. A reading goes
 * through GSettings schema by schema and turns each accelerator text it can express into a
 * combination; it then scans the schema source files separately and compares the two sets of
 * schema ids to judge whether the lookup was complete. That verdict decides whether the bindings
 * stand alone, give way to the built-in list or are joined by it. The read-ahead table wraps any
 * such reader: it runs it through a runner, posts the result back to the asking thread and uses
 * two counters to keep an older reading from replacing a newer one.
 */
#include <platform/hotkeys/SystemShortcutTable.h>

#include <platform/hotkeys/KeyCodeTable.h>
#include <platform/hotkeys/Logging.h>
#include <runtime/async/Async.h>
#include <runtime/async/WorkPool.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QXmlStreamReader>

#include <utility>

// GLib names struct fields "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace ferrotune {
namespace {

// GTK key names (lower case) of the keys a binding can use, with their
// stored key codes.
const QHash<QString, std::uint32_t>& keyNames()
{
    static const QHash<QString, std::uint32_t> names = [] {
        // Aliases share a code, such as "grave" and "above_tab" at 50, so the table serves only
        // for looking up from name to code. Code 0 is a real key ("a") and cannot double as "not
        // found".
        QHash<QString, std::uint32_t> table{
            {"a", 0}, {"s", 1}, {"d", 2}, {"f", 3}, {"h", 4}, {"g", 5}, {"z", 6}, {"x", 7}, {"c", 8}, {"v", 9},
            {"b", 11}, {"q", 12}, {"w", 13}, {"e", 14}, {"r", 15}, {"y", 16}, {"t", 17}, {"1", 18}, {"2", 19},
            {"3", 20}, {"4", 21}, {"6", 22}, {"5", 23}, {"equal", 24}, {"9", 25}, {"7", 26}, {"minus", 27},
            {"8", 28}, {"0", 29}, {"bracketright", 30}, {"o", 31}, {"u", 32}, {"bracketleft", 33}, {"i", 34},
            {"p", 35}, {"return", 36}, {"l", 37}, {"j", 38}, {"apostrophe", 39}, {"k", 40}, {"semicolon", 41},
            {"backslash", 42}, {"comma", 43}, {"slash", 44}, {"n", 45}, {"m", 46}, {"period", 47}, {"tab", 48},
            {"space", 49}, {"grave", 50}, {"above_tab", 50}, {"backspace", 51}, {"escape", 53}, {"delete", 117},
            {"home", 115}, {"end", 119}, {"page_up", 116}, {"prior", 116}, {"page_down", 121}, {"next", 121},
            {"left", 123}, {"right", 124}, {"down", 125}, {"up", 126}, {"insert", 114},
        };
        // The array counts from zero and the names from one: index 0 becomes "f1", index 11 "f12".
        for (std::size_t i = 0; i < keys::functionKeys.size(); ++i) {
            table.insert(QStringLiteral("f%1").arg(i + 1), keys::functionKeys[i]);
        }
        return table;
    }();
    return names;
}

// Translates GTK's modifier names, in any letter case, into the stored masks, where Ctrl is
// command and Super is control. An unknown name yields none instead of a zero mask, since ignoring
// it would turn "<Bogus>a" into a plain "a".
std::optional<std::uint32_t> modifierNamed(QStringView name)
{
    const QString lower = name.toString().toLower();
    if (lower == u"primary" || lower == u"control" || lower == u"ctrl" || lower == u"ctl") return keys::command;
    if (lower == u"shift") return keys::shift;
    if (lower == u"alt" || lower == u"mod1") return keys::option;
    if (lower == u"super" || lower == u"mod4" || lower == u"meta" || lower == u"hyper") return keys::control;
    return std::nullopt;
}

// The schemas whose string or string-list keys are key bindings.
constexpr const char* bindingSchemas[] = {
    "org.gnome.desktop.wm.keybindings",
    "org.gnome.shell.keybindings",
    "org.gnome.mutter.keybindings",
    "org.gnome.mutter.wayland.keybindings",
    "org.gnome.settings-daemon.plugins.media-keys",
};

// A text that does not parse adds nothing, so disabled bindings leave no trace in the list.
// Duplicates are kept.
void appendAccelerator(const char* text, std::vector<SystemShortcut>& out)
{
    if (const auto shortcut = parseAccelerator(QString::fromUtf8(text))) {
        out.push_back(*shortcut);
    }
}

bool isBindingSchema(QStringView id)
{
    for (const char* binding : bindingSchemas) {
        if (id == QLatin1String(binding)) {
            return true;
        }
    }
    return false;
}

// The folders GLib reads schemas from: those of GSETTINGS_SCHEMA_DIR, then
// "glib-2.0/schemas" under each data folder (XDG_DATA_HOME first, then
// XDG_DATA_DIRS).
QStringList installedSchemaFolders()
{
    // Empty parts are skipped because an empty path would make QDir look in the current directory.
    QStringList folders = qEnvironmentVariable("GSETTINGS_SCHEMA_DIR").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        folders << QDir(data).filePath(QStringLiteral("glib-2.0/schemas"));
    }
    return folders;
}

// The binding schemas with settings of their own (a path) that the schema
// sources ("*.gschema.xml") in the folders define. Read from the files
// themselves, never through GLib's compiled lookup, so that a lookup that
// finds nothing can be told from a desktop that has nothing.
QSet<QString> definedBindingSchemas(const QStringList& folders)
{
    // A set, so a schema defined in two folders counts once.
    QSet<QString> defined;
    for (const QString& folder : folders) {
        const QDir directory(folder);
        for (const QString& name : directory.entryList({QStringLiteral("*.gschema.xml")}, QDir::Files)) {
            QFile file(directory.filePath(name));
            if (!file.open(QIODevice::ReadOnly)) {
                continue;
            }
            const QByteArray text = file.readAll();
            // Every binding schema's id holds one of these words; most
            // schema files hold neither and are not parsed.
            if (!text.contains("keybindings") && !text.contains("media-keys")) {
                continue;
            }
            QXmlStreamReader xml(text);
            // The reader also reports its end after a parse error, so a malformed file ends the
            // loop and keeps the ids found before the error.
            while (!xml.atEnd()) {
                if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != u"schema") {
                    continue;
                }
                const QXmlStreamAttributes attributes = xml.attributes();
                // The id is a view into the attributes' text, hence the named attributes object
                // above and the copy made for the set.
                const QStringView id = attributes.value(QStringLiteral("id"));
                // The path condition matches the one in readSchema. A relocatable schema counted
                // here but refused there would make every reading look incomplete.
                if (isBindingSchema(id) && !attributes.value(QStringLiteral("path")).isEmpty()) {
                    defined.insert(id.toString());
                }
            }
        }
    }
    return defined;
}

// Appends the bindings of one schema; false when the schema is not installed
// (or is relocatable, with no settings of its own to read).
bool readSchema(GSettingsSchemaSource* source, const char* id, std::vector<SystemShortcut>& out)
{
    // The lookup also searches parent sources and returns a reference of our own, which each way
    // out below has to release.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
    if (!schema) {
        return false;
    }
    // This must come before the settings object is made: GLib treats creating one without any path
    // as a programming error.
    if (!g_settings_schema_get_path(schema)) {
        g_settings_schema_unref(schema);
        return false;
    }
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    gchar** names = g_settings_schema_list_keys(schema);
    for (gchar** name = names; name && *name; ++name) {
        // The strings taken from the value belong to it, so it is released only after they have
        // been parsed. Keys of other types are passed over.
        GVariant* value = g_settings_get_value(settings, *name);
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
            appendAccelerator(g_variant_get_string(value, nullptr), out);
        } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
            const gchar** list = g_variant_get_strv(value, nullptr);
            for (const gchar** item = list; item && *item; ++item) {
                appendAccelerator(*item, out);
            }
            // Only the array was allocated for us; its strings still belong to the value, so
            // g_strfreev would be wrong here.
            g_free(static_cast<void*>(list));
        }
        g_variant_unref(value);
    }
    g_strfreev(names);
    g_object_unref(settings);
    g_settings_schema_unref(schema);
    return true;
}

// The installed schemas, or those compiled into the directory; null when
// there are none.
GSettingsSchemaSource* openSchemaSource(const QString& directory)
{
    if (directory.isEmpty()) {
        // The default source is borrowed. Taking a reference lets the caller release the result
        // the same way in both cases.
        GSettingsSchemaSource* source = g_settings_schema_source_get_default();
        return source ? g_settings_schema_source_ref(source) : nullptr;
    }
    GError* error = nullptr;
    // Without a parent source, lookups stay within this directory and the installed schemas cannot
    // mix in.
    GSettingsSchemaSource* source =
        g_settings_schema_source_new_from_directory(directory.toLocal8Bit().constData(), nullptr, TRUE, &error);
    if (error) {
        qCDebug(lcPlatformHotkeys) << "no key-binding schemas in" << directory << ":" << error->message;
        g_error_free(error);
    }
    return source;
}

} // namespace

DesktopShortcutTable::DesktopShortcutTable(QString schemaDirectory) : schemaDirectory_(std::move(schemaDirectory))
{
}

DesktopBindingsReading DesktopShortcutTable::read() const
{
    DesktopBindingsReading reading;
    QSet<QString> found;
    if (GSettingsSchemaSource* source = openSchemaSource(schemaDirectory_)) {
        for (const char* id : bindingSchemas) {
            if (readSchema(source, id, reading.shortcuts)) {
                // A schema counts as found even if none of its bindings could be expressed.
                found.insert(QString::fromLatin1(id));
            }
        }
        g_settings_schema_source_unref(source);
    }
    // The files are searched in the place the lookup used; otherwise the two sets could not be
    // compared.
    const QSet<QString> defined =
        definedBindingSchemas(schemaDirectory_.isEmpty() ? installedSchemaFolders() : QStringList{schemaDirectory_});
    reading.schemas = static_cast<int>(found.size());
    reading.defined = static_cast<int>(defined.size());
    // The ids are compared, not the counts: with A and B found but B and C defined, both counts
    // are 2 and C is still missed. A schema found without a source file does no harm.
    const bool lookupMissed = !(defined - found).isEmpty();
    if (!reading.shortcuts.empty() && !lookupMissed) {
        reading.source = DesktopBindingsReading::Source::desktop;
        return reading;
    }
    // With no schema found, no binding was read either, so the assignment below discards nothing.
    // If the files define even one schema, the reading counts as unreadable instead.
    if (found.isEmpty() && defined.isEmpty()) {
        reading.source = DesktopBindingsReading::Source::noSchemas;
        reading.shortcuts = builtInSystemShortcuts();
        return reading;
    }
    qCDebug(lcPlatformHotkeys) << "the desktop's key bindings could not be read in full: the schema lookup found"
                               << reading.schemas << "binding schemas, the schema files define" << reading.defined
                               << "and" << reading.shortcuts.size()
                               << "bindings were read; the built-in list joins them";
    reading.source = DesktopBindingsReading::Source::unreadable;
    const std::vector<SystemShortcut>& builtIn = builtInSystemShortcuts();
    // Appended without a duplicate check, so a binding that was read and is also built in appears
    // twice.
    reading.shortcuts.insert(reading.shortcuts.end(), builtIn.begin(), builtIn.end());
    return reading;
}

std::unique_ptr<DesktopShortcutTable> makeDesktopShortcutTable()
{
    return std::make_unique<DesktopShortcutTable>();
}

std::shared_ptr<ReadAheadShortcutTable> ReadAheadShortcutTable::make(Reader reader, Runner runner)
{
    if (!runner) {
        runner = [](std::function<void()> work) { workPool().start(std::move(work)); };
    }
    // The constructor is private, which rules out make_shared. The shared owner is what makes
    // weak_from_this work in refresh.
    return std::shared_ptr<ReadAheadShortcutTable>(new ReadAheadShortcutTable(std::move(reader), std::move(runner)));
}

ReadAheadShortcutTable::ReadAheadShortcutTable(Reader reader, Runner runner)
    : reader_(std::move(reader)), runner_(std::move(runner))
{
}

void ReadAheadShortcutTable::refresh(std::function<void()> then)
{
    const unsigned reading = ++asked_;
    // The work holds a weak reference and its own copy of the reader, so the table may go away
    // while a reading runs. The thread is noted here because inside the work the current thread
    // may be the worker.
    runner_([weak = weak_from_this(), reader = reader_, reading, thread = QThread::currentThread(),
             then = std::move(then)]() mutable {
        std::vector<SystemShortcut> shortcuts = reader();
        postToThread(thread, [weak, reading, shortcuts = std::move(shortcuts), then = std::move(then)]() mutable {
            const auto self = weak.lock();
            // If readings 1 and 2 are asked for and 2 returns first, held_ is 2 and reading 1 is
            // dropped. If 1 returns first, it is held until 2 replaces it.
            if (!self || reading <= self->held_) {
                return;
            }
            self->held_ = reading;
            self->latest_ = std::move(shortcuts);
            if (then) {
                // Called after the new bindings are stored, so the callback already sees them
                // through enabledShortcuts. The locked pointer keeps the table alive even if the
                // callback drops its last other owner.
                then();
            }
        });
    });
}

std::vector<SystemShortcut> ReadAheadShortcutTable::enabledShortcuts() const
{
    // Tests whether a reading has arrived, not whether it held anything: an empty reading is
    // answered as empty.
    return latest_ ? *latest_ : builtInSystemShortcuts();
}

const std::vector<SystemShortcut>& builtInSystemShortcuts()
{
    using namespace keys;
    // The numbers are the codes of keyNames, so 37 is "l" and 17 is "t". A test compares this list
    // entry by entry, so a change here needs the same change there.
    static const std::vector<SystemShortcut> list{
        {37, control},                    // Super+L: lock the screen
        {48, option},                     // Alt+Tab: switch windows
        {48, option | shift},             // Alt+Shift+Tab
        {50, option},                     // Alt+`: switch windows of an application
        {118, option},                    // Alt+F4: close the window
        {99, option},                     // Alt+F2: run a command
        {109, option},                    // Alt+F10: maximise
        {17, command | option},           // Ctrl+Alt+T: terminal
        {117, command | option},          // Ctrl+Alt+Delete: log out
        {123, command | option},          // Ctrl+Alt+arrows: switch workspaces
        {124, command | option},
        {125, command | option},
        {126, command | option},
        {2, control},                     // Super+D: show the desktop
        {0, control},                     // Super+A: applications
        {49, control},                    // Super+Space: input source
        {123, control},                   // Super+arrows: tile and maximise
        {124, control},
        {126, control},
        {125, control},
    };
    return list;
}

// Strips leading modifiers one by one and looks up what remains as the key. "<Primary><Alt>t"
// gives command, then option, and leaves "t", so the result is key code 17 with both masks.
std::optional<SystemShortcut> parseAccelerator(QStringView accelerator)
{
    std::uint32_t modifiers = 0;
    QStringView rest = accelerator.trimmed();
    while (rest.startsWith(u'<')) {
        const qsizetype end = rest.indexOf(u'>');
        // An unclosed bracket, as in "<Super", rejects the whole text.
        if (end < 0) {
            return std::nullopt;
        }
        const std::optional<std::uint32_t> modifier = modifierNamed(rest.mid(1, end - 1));
        if (!modifier) {
            return std::nullopt;
        }
        // Combining with OR makes the order of modifiers, and any repeats, irrelevant.
        modifiers |= *modifier;
        rest = rest.mid(end + 1);
    }
    // Searched by iterator because a default of 0 would be mistaken for "a". Modifiers alone, as
    // in "<Super>", leave an empty rest and yield none, while a bare "F18" is accepted with mask
    // 0.
    const auto key = keyNames().constFind(rest.toString().toLower());
    if (rest.isEmpty() || key == keyNames().constEnd()) {
        return std::nullopt;
    }
    return SystemShortcut{*key, modifiers};
}

} // namespace ferrotune
