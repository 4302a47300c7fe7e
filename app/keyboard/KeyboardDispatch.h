#pragma once

// The keyboard's side of the application: it owns the global shortcut
// settings with their hot-key registrar and the in-panel key settings, turns
// a global action or a panel key into a playback command or one of the
// application's operations, and keeps track of which wheel column has the
// keyboard (and whether its focus mark shows).
//
// The application gives it narrow operations (KeyboardDispatchHooks) at
// construction; every playback command goes through sendPlaybackCommand, the
// one command path of the buttons. Callbacks handed out (to the registrar,
// the settings) hold the dispatch weakly and do nothing once it is gone.
//
// Main thread only.

#include <app/keyboard/KeyboardShortcut.h>
#include <app/keyboard/PanelKeyboardSettings.h>
#include <app/keyboard/ShortcutSettings.h>
#include <core/catalog/CatalogColumn.h>
#include <core/playback/PlaybackCommand.h>

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QKeyEvent;

namespace ferrotune {

class PanelKeyboardMenu;
class ShortcutMenuController;

struct KeyboardDispatchHooks {
    // The command path of the buttons (send, settle the welcome, report a
    // rejection).
    std::function<void(const PlaybackCommand&)> sendPlaybackCommand;
    // Toggles the favourite of the current favourite target, if there is one.
    std::function<void()> toggleFavoriteTarget;
    // Toggles the favourite of the row selected on a column's wheel, if any.
    std::function<void(CatalogColumn)> toggleFavoriteAt;
    std::function<void()> toggleScope;
    std::function<void(CatalogColumn)> togglePlaybackLock;
    std::function<void(CatalogColumn)> togglePlaybackExclusion;
    // Flips the panel's pin (showing the player when newly pinned).
    std::function<void()> togglePin;
    std::function<void()> hidePanel;
    // The expanded layout with wheels is showing.
    std::function<bool()> isExpanded;
    // The catalogue loads, a random move runs, or a wheel is in motion.
    std::function<bool()> isFavoriteBusy;
    // The wheels, by column.
    std::function<void(CatalogColumn)> finishWheelForScrollHandoff;
    std::function<void(CatalogColumn, int delta)> stepWheel;
    std::function<void(CatalogColumn, bool focused)> setWheelKeyboardFocus;
    std::function<void(CatalogColumn)> makeWheelFirstResponder;
    // The column the favourite button acts on. The browsing state owns it
    // (a source or provider change sets it back to the song column); the
    // keyboard reads it there and moves it with the keyboard focus. The
    // setter also updates the controls.
    std::function<CatalogColumn()> favoriteColumn;
    std::function<void(CatalogColumn)> setFavoriteColumn;
    // A line for the interface test's trace ("SHORTCUT action=nextTrack");
    // unset outside that mode.
    std::function<void(const QString&)> trace;
};

class KeyboardDispatch final : public QObject {
    Q_OBJECT

public:
    // panelDefaults: the store the panel keys live in (created on first use).
    KeyboardDispatch(KeyboardDispatchHooks hooks, std::shared_ptr<PreferencesStore> panelDefaults,
                     QObject* parent = nullptr);
    ~KeyboardDispatch() override;

    // Loads and registers the global shortcuts; once.
    void configureShortcuts(std::shared_ptr<PreferencesStore> defaults, ProductLexicon vocabulary,
                            std::unique_ptr<ShortcutRegistering> registrar, ShortcutSettings::ConflictCheck conflict);
    ShortcutSettings* shortcutSettings() const { return shortcutSettings_.get(); }
    PanelKeyboardSettings& panelKeyboardSettings();

    // The menus that record keys, when they exist; a key press is not
    // handled while one records.
    void setShortcutMenuController(ShortcutMenuController* controller);
    ShortcutMenuController* shortcutMenuController() const;
    // A fresh panel keys menu for the status menu being built; the previous
    // one stops recording and goes.
    PanelKeyboardMenu* makePanelKeyboardMenu();
    PanelKeyboardMenu* panelKeyboardMenu() const { return panelKeyboardMenu_.get(); }

    // The panel's key-down handler: true when the key was consumed.
    bool handlePanelKey(const QKeyEvent& event);
    void performShortcut(ShortcutAction action);
    void performPanelKeyboard(PanelKeyboardAction action);
    void focusKeyboardColumn(CatalogColumn column, bool showIndicator);

    CatalogColumn keyboardColumn() const { return keyboardColumn_; }
    // The browsing state's favourite column (the song column before one exists).
    CatalogColumn favoriteColumn() const;

    // The wording changed: stops the global recorder, renames in texts.
    void setVocabulary(ProductLexicon vocabulary);
    // Termination: stops the global recorder and unregisters every hot key.
    void shutdown();

private:
    void checkThread() const;
    bool expanded() const;
    void playbackCommand(const PlaybackCommand& command);
    void moveColumn(int delta);

    KeyboardDispatchHooks hooks_;
    std::shared_ptr<PreferencesStore> panelDefaults_;
    std::shared_ptr<ShortcutSettings> shortcutSettings_;
    std::unique_ptr<PanelKeyboardSettings> panelKeyboardSettings_;
    QPointer<ShortcutMenuController> shortcutMenuController_;
    std::unique_ptr<PanelKeyboardMenu> panelKeyboardMenu_;
    CatalogColumn keyboardColumn_ = CatalogColumn::track;
};

} // namespace ferrotune
