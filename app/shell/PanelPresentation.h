#pragma once

// The tray icon and how the panel is presented: a left click on the icon
// shows the panel under it or hides it; a right click hides the panel and
// pops up the status menu. An unpinned panel hides when it loses activation
// to another window (never while the import form is open, unless the other
// window belongs to another program). Without a tray host the panel becomes
// an ordinary framed window at the top right of the screen and the status
// menu its context menu; when a tray host appears the icon takes over again.
//
// Main thread only.

#include <app/shell/StatusItem.h>

#include <QElapsedTimer>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace ferrotune {

// Where the keyboard goes when the panel opens.
struct PanelFocusTargets {
    // The About card, while it is shown.
    QPointer<QWidget> about;
    // Gives the keyboard to an open source form (its remembered field);
    // true when a form was open.
    std::function<bool()> focusOpenForm;
    // The welcome flow is in a phase other than the player.
    bool welcomeShown = false;
    // The welcome page's primary button (none without the page).
    QPointer<QWidget> welcomePrimary;
    // The wheel of the keyboard column.
    QPointer<QWidget> keyboardWheel;
};

// The panel-open focus rule, the first that applies: the About card when it
// is shown; an open source form; the welcome page's primary button in the
// welcome phases (nothing without the page); otherwise the wheel of the
// keyboard column. Answers the widget that took the focus, or none.
QWidget* focusOpenedPanel(const PanelFocusTargets& targets);

// What the presentation needs of the panel.
struct PresentedPanel {
    QPointer<QWidget> window;
    std::function<bool()> isPinned;
    // Hides the panel; the panel's own hide path (ends with its onHide).
    std::function<void()> orderOut;
};

class PanelPresentation final : public QObject {
    Q_OBJECT

public:
    struct Hooks {
        // The start-up gate's check: runs a still scheduled preparation; true
        // when the caller may go on.
        std::function<bool()> prepareIfScheduled;
        // Chooses the page the panel will show.
        std::function<void()> prepareWelcomePresentation;
        // The panel is about to show: what playing from it needs may start
        // getting ready in the background.
        std::function<void()> willShow;
        // Gives the keyboard to the right view after the panel came up.
        std::function<void()> focusForShow;
        // Starts a pending welcome intro or reveal.
        std::function<void()> activateWelcomePresentation;
        // The source import form is open.
        std::function<bool()> importFormOpen;
        // A new status menu for this moment.
        std::function<std::unique_ptr<QMenu>()> makeStatusMenu;
    };

    // Vertical offset of the status menu below the icon.
    static constexpr int statusMenuOffset = 4;

    PanelPresentation(bool smokeMode, Hooks hooks, QObject* parent = nullptr);
    ~PanelPresentation() override;

    // Creates and shows the tray icon, drawn for the provider's appearance;
    // nothing in smoke mode. Without a tray host the panel opens as an
    // ordinary window.
    void installStatusItem(bool trayAvailable, AppearanceProvider& appearance);
    StatusItem* statusItem() const { return statusItem_.get(); }

    // The panel, once runtime preparation has built it.
    void setPanel(PresentedPanel panel);

    // A click on the tray icon: a context click pops up the status menu.
    void openPlayer(bool contextClick, const QRect& anchor);
    // Places, shows and focuses the panel (after the gate check).
    void showPlayer();
    void hidePanel();
    bool isPanelVisible() const;

    // Starts hiding the unpinned panel when it loses activation; not in smoke
    // mode.
    void installOutsideClickMonitors();

    // Whether a tray host holds the icon; without one the panel is an
    // ordinary window. Shows that window when the tray goes away while the
    // runtime is ready.
    void setTrayAvailable(bool available);
    bool isFallbackWindow() const { return fallback_; }

    // Pops up a new status menu at the point (global coordinates).
    void popUpStatusMenu(const QPoint& at);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placePanel();
    void applyWindowMode();
    void panelDeactivated();

    const bool smokeMode_;
    Hooks hooks_;
    std::unique_ptr<StatusItem> statusItem_;
    PresentedPanel panel_;
    Qt::WindowFlags panelFlags_;
    bool fallback_ = false;
    bool monitorsInstalled_ = false;
    // Time since the panel hid itself on losing activation: the tray click
    // that took the activation must not show it again at once.
    QElapsedTimer sinceAutoHide_;
};

} // namespace ferrotune
