#pragma once

// The one window of the program: a frameless floating panel with no taskbar
// entry, drawn on the rounded token surface, holding the page container with
// the player. On X11 the window manager is asked to keep it above normal
// windows and on every workspace, out of the taskbar and the pager: the
// hints are written before every map and requested again once the window is
// mapped. Without a tray host the panel is made an ordinary window instead
// (see isOrdinaryWindow()); it carries none of those hints, and closing it
// (Esc on the player or welcome page, the window's close button) iconifies
// it, so it stays reachable from the desktop.
//
// One event filter on the panel's window sees every event once, before normal
// dispatch, and routes it by the page that is showing:
//
//   player (or no container)  key press    -> onPlayerKey, unless a text field
//                                             or text view has the focus
//                             wheel        -> Ctrl: a pinch; otherwise the
//                                             player's scroll router, with the
//                                             reel under the pointer
//                             native pinch -> the player's layout switch
//   welcome                   wheel        -> the welcome page's reels
//   source import, management any event    -> the form's handleKey first
//   About                     nothing
//
// An event no step takes goes on to normal dispatch. Esc that reaches the
// panel closes it (dismiss()) on the player and welcome pages, dismisses a
// source form,
// and steps the About card back (or dismisses it). Every hide goes through
// orderOut(), which cancels pending reel presses and then calls onHide.
// Losing activation cancels pending presses without hiding. Main thread only.

#include <app/views/window/PlayerWindowView.h>
#include <app/views/window/WindowDragHost.h>

#include <QPointer>
#include <QWidget>

#include <functional>

class QKeyEvent;

namespace ferrotune {

class AppearanceProvider;
class PlayerPresentationView;
class PlayerSurfaceView;

class PlayerPanel : public QWidget, public WindowDragHost {
    Q_OBJECT

public:
    explicit PlayerPanel(AppearanceProvider& appearance, QWidget* parent = nullptr);
    ~PlayerPanel() override;

    // Installs the player view in a new page container on the token surface
    // and takes the view's size. Called once, right after construction.
    void installPlayer(PlayerWindowView* view);

    PlayerWindowView* playerContent() const { return playerContent_; }
    PlayerPresentationView* presentation() const { return presentation_; }
    PlayerSurfaceView* surface() const { return surface_; }

    bool isPinned() const { return isPinned_; }
    void setPinned(bool pinned) { isPinned_ = pinned; }

    // The player view's header press: the system moves the panel.
    void performDrag(const QMouseEvent& press) override;

    // Routes one event of the panel's window; true when a page took it.
    bool routeEvent(QEvent* event);
    // Hands a key press to onPlayerKey when the player page shows and no text
    // is being typed; answers onPlayerKey's answer.
    bool routePlayerKeyboard(const QKeyEvent& event);
    // Esc reached the panel.
    void cancelOperation();
    // Hides the panel: cancels pending reel presses, hides, calls onHide.
    void orderOut();
    // Closes the panel as its window type wants: hides a floating panel
    // (orderOut), iconifies an ordinary window (pending reel presses are
    // cancelled; the window stays, so onHide is not called).
    void dismiss();
    // The panel was made an ordinary framed window (no tray host).
    bool isOrdinaryWindow() const { return windowType() != Qt::Tool; }

    // Called after the panel was hidden.
    std::function<void()> onHide;
    // The in-panel key handler; true when it handled the key.
    std::function<bool(const QKeyEvent& event)> onPlayerKey;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool routePlayerEvent(QEvent* event);
    bool isTextBeingEdited() const;

    void watchWindowHandle();

    AppearanceProvider& appearance_;
    QPointer<PlayerWindowView> playerContent_;
    PlayerPresentationView* presentation_ = nullptr;
    PlayerSurfaceView* surface_ = nullptr;
    bool isPinned_ = false;
    // The floating hints are still to be requested for the current map.
    bool floatingHintsPending_ = false;
};

} // namespace ferrotune
