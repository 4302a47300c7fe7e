// The application's keyboard: the global hot keys and the in-panel keys,
// configured once during runtime preparation.

#include <app/shell/AppDelegate.h>

#include <app/keyboard/GlobalShortcuts.h>
#include <app/keyboard/KeyboardDispatch.h>
#include <app/shell/PanelPresentation.h>
#include <platform/hotkeys/SystemShortcutTable.h>
#include <platform/preferences/PreferencesStore.h>

#include <QDateTime>

#include <cstdio>

namespace ferrotune {
namespace {

// A line of the interface test's trace on standard output: the time in UTC
// to whole seconds with "Z", a space, the text.
void writeTraceLine(const QString& text)
{
    const QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + QLatin1Char(' ') + text;
    std::fputs(line.toUtf8().append('\n').constData(), stdout);
    std::fflush(stdout);
}

} // namespace

void AppDelegate::configureShortcuts()
{
    QPointer<AppDelegate> self(this);
    KeyboardDispatchHooks hooks;
    hooks.togglePin = [self] {
        if (self) {
            self->togglePlayerPin();
        }
    };
    hooks.hidePanel = [self] {
        if (self) {
            self->presentation_->hidePanel();
        }
    };
    hooks.isExpanded = [self] { return self && !self->compactLayout_; };
    if (options_.uiTestMode) {
        hooks.trace = writeTraceLine;
    }
    keyboard_ = std::make_unique<KeyboardDispatch>(std::move(hooks), std::shared_ptr<PreferencesStore>(libraryDefaults()));

    std::shared_ptr<PreferencesStore> defaults;
    if (options_.smokeMode || options_.uiTestMode) {
        // Every self-check run starts without global bindings of its own and
        // never touches the user's.
        defaults = std::make_shared<JsonFilePreferencesStore>(QString::fromLatin1(shortcutsTestSuite));
        defaults->removePersistentDomain(QString::fromLatin1(shortcutsTestSuite));
    } else {
        defaults = standardDefaults();
    }
    std::shared_ptr<SystemShortcutTable> system = makeDesktopShortcutTable();
    keyboard_->configureShortcuts(std::move(defaults), vocabulary_, std::make_unique<GlobalShortcuts>(),
                                  [system](const KeyboardShortcut& shortcut) {
                                      return GlobalShortcuts::conflict(shortcut, *system);
                                  });
}

} // namespace ferrotune
