/*
 * Ties the tray icon, the panel window and the status menu together. Icon clicks arrive in
 * openPlayer, which pops up the menu, hides the panel or goes on to showPlayer; losing activation
 * comes in through the event filter and ends in panelDeactivated. The fallback_ flag decides
 * throughout between a panel under the icon and an ordinary window, and applyWindowMode carries a
 * change of it over to the window. The status item has to be installed before showPlayer can show
 * a panel.
 */
#include <app/shell/PanelPresentation.h>

#include <app/shell/Logging.h>
#include <app/shell/PanelPlacement.h>
#include <runtime/support/Precondition.h>

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QThread>
#include <QTimer>

namespace ferrotune {
namespace {

// A tray click arriving this soon after the panel hid itself on losing
// activation is the click that took the activation away.
constexpr qint64 autoHideClickWindowMs = 400;

void checkThread(const QObject& object)
{
    precondition(QThread::currentThread() == object.thread(), "PanelPresentation used off the main thread");
}

// An anchor whose centre lies on no screen falls back to the primary screen; the result is null
// when there is no screen at all, so callers check it.
QScreen* screenAt(const QRect& anchor)
{
    if (QScreen* screen = QGuiApplication::screenAt(anchor.center())) {
        return screen;
    }
    return QGuiApplication::primaryScreen();
}

} // namespace

QWidget* focusOpenedPanel(const PanelFocusTargets& targets)
{
    const auto give = [](QWidget* widget) {
        if (widget) {
            widget->setFocus(Qt::OtherFocusReason);
        }
        return widget;
    };
    if (targets.about) {
        return give(targets.about);
    }
    // The call both asks and acts: when it answers true the form has already placed the focus, so
    // the widget is read back from the application.
    if (targets.focusOpenForm && targets.focusOpenForm()) {
        return QApplication::focusWidget();
    }
    // Returns even when there is no primary button, so the wheel behind the welcome page never
    // gets the keyboard.
    if (targets.welcomeShown) {
        return give(targets.welcomePrimary);
    }
    return give(targets.keyboardWheel);
}

PanelPresentation::PanelPresentation(bool smokeMode, Hooks hooks, QObject* parent)
    : QObject(parent), smokeMode_(smokeMode), hooks_(std::move(hooks))
{
}

PanelPresentation::~PanelPresentation() = default;

void PanelPresentation::installStatusItem(bool trayAvailable, AppearanceProvider& appearance)
{
    checkThread(*this);
    // A second call changes nothing, and smoke mode leaves statusItem_ null, which showPlayer also
    // checks.
    if (smokeMode_ || statusItem_) {
        return;
    }
    statusItem_ = std::make_unique<StatusItem>(appearance);
    // The callbacks hold a guarded pointer, so a click delivered after this object is gone does
    // nothing.
    QPointer<PanelPresentation> self(this);
    statusItem_->onPrimaryClick = [self](const QRect& anchor) {
        if (self) {
            self->openPlayer(false, anchor);
        }
    };
    statusItem_->onContextClick = [self](const QRect& anchor) {
        if (self) {
            self->openPlayer(true, anchor);
        }
    };
    statusItem_->show();
    // The mode is only recorded here; setPanel applies it to the window, so the panel has to be
    // set after this.
    fallback_ = !trayAvailable;
    if (fallback_) {
        qCInfo(lcAppShell) << "no tray host: the player opens as an ordinary window";
    }
}

void PanelPresentation::setPanel(PresentedPanel panel)
{
    checkThread(*this);
    if (panel_.window) {
        panel_.window->removeEventFilter(this);
    }
    panel_ = std::move(panel);
    if (!panel_.window) {
        return;
    }
    // Keep the panel's own flags before applyWindowMode can replace them; they are what it
    // restores when a tray host returns.
    panelFlags_ = panel_.window->windowFlags();
    panel_.window->installEventFilter(this);
    QPointer<PanelPresentation> self(this);
    connect(panel_.window, &QWidget::customContextMenuRequested, this, [self](const QPoint& at) {
        if (self && self->fallback_ && self->panel_.window) {
            self->popUpStatusMenu(self->panel_.window->mapToGlobal(at));
        }
    });
    applyWindowMode();
}

void PanelPresentation::openPlayer(bool contextClick, const QRect& anchor)
{
    checkThread(*this);
    // A missing hook counts as a refusal, so no click has an effect until the gate lets it
    // through.
    if (!hooks_.prepareIfScheduled || !hooks_.prepareIfScheduled()) {
        return;
    }
    if (contextClick) {
        hidePanel();
        popUpStatusMenu(QPoint(anchor.x(), anchor.y() + anchor.height() + statusMenuOffset));
        return;
    }
    if (isPanelVisible()) {
        hidePanel();
        return;
    }
    // Clicking the icon of an open panel first deactivates and hides it, then arrives here with
    // the panel already hidden. A click 150 ms after that hide is swallowed, so the panel stays
    // closed as the user meant; from 400 ms on it opens. Invalidating the timer lets one hide
    // swallow one click at most.
    if (sinceAutoHide_.isValid() && sinceAutoHide_.elapsed() < autoHideClickWindowMs) {
        sinceAutoHide_.invalidate();
        return;
    }
    showPlayer();
}

void PanelPresentation::showPlayer()
{
    checkThread(*this);
    if (!hooks_.prepareIfScheduled || !hooks_.prepareIfScheduled()) {
        return;
    }
    if (smokeMode_ || !statusItem_ || !panel_.window) {
        return;
    }
    // The page is chosen before placePanel reads the window's size. Focus and the welcome
    // animation come last, once the window is shown and its layout is up to date.
    if (hooks_.prepareWelcomePresentation) {
        hooks_.prepareWelcomePresentation();
    }
    if (hooks_.willShow) {
        hooks_.willShow();
    }
    QWidget& window = *panel_.window;
    // A pinned panel keeps the place where the user left it.
    if (!panel_.isPinned || !panel_.isPinned()) {
        placePanel();
    }
    window.show();
    window.raise();
    window.activateWindow();
    if (window.layout()) {
        window.layout()->activate();
    }
    if (hooks_.focusForShow) {
        hooks_.focusForShow();
    }
    if (hooks_.activateWelcomePresentation) {
        hooks_.activateWelcomePresentation();
    }
}

void PanelPresentation::placePanel()
{
    QWidget& window = *panel_.window;
    // The frame's size counts a title bar and borders, which the ordinary window has; the bare
    // window size serves while the frame is still empty.
    const QSize size = window.frameGeometry().size().isEmpty() ? window.size() : window.frameGeometry().size();
    if (fallback_) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (screen) {
            window.move(PanelPlacement::topRight(screen->availableGeometry(), size));
        }
        return;
    }
    const QRect anchor = statusItem_->anchor();
    const QScreen* screen = screenAt(anchor);
    if (screen) {
        window.move(PanelPlacement::underAnchor(anchor, screen->availableGeometry(), size));
    }
}

void PanelPresentation::hidePanel()
{
    checkThread(*this);
    if (!panel_.window || !panel_.window->isVisible()) {
        return;
    }
    // The panel's own hide path is preferred because it ends with its onHide; a plain hide is the
    // substitute when none was given.
    if (panel_.orderOut) {
        panel_.orderOut();
    } else {
        panel_.window->hide();
    }
}

bool PanelPresentation::isPanelVisible() const
{
    return panel_.window && panel_.window->isVisible();
}

void PanelPresentation::installOutsideClickMonitors()
{
    checkThread(*this);
    if (smokeMode_) {
        return;
    }
    monitorsInstalled_ = true;
}

void PanelPresentation::setTrayAvailable(bool available)
{
    checkThread(*this);
    // Nothing to do when the mode already matches, so repeated reports of the same tray state
    // neither show nor hide the panel.
    if (smokeMode_ || !statusItem_ || fallback_ == !available) {
        return;
    }
    fallback_ = !available;
    qCInfo(lcAppShell) << (available ? "a tray host appeared: the player opens from the tray icon again"
                                  : "the tray host went away: the player opens as an ordinary window");
    // Read before applyWindowMode, which may hide and show the window again. When a tray host
    // returns, a visible window is hidden and the next icon click opens it as a panel.
    const bool wasVisible = isPanelVisible();
    applyWindowMode();
    if (fallback_) {
        showPlayer();
    } else if (wasVisible) {
        hidePanel();
    }
}

void PanelPresentation::applyWindowMode()
{
    if (!panel_.window) {
        return;
    }
    QWidget& window = *panel_.window;
    const Qt::WindowFlags wanted = fallback_ ? Qt::WindowFlags(Qt::Window) : panelFlags_;
    if (window.windowFlags() != wanted) {
        const bool visible = window.isVisible();
        // Qt hides a visible window when its flags change, so it is shown again afterwards. Equal
        // flags skip this and spare the window a flicker.
        window.setWindowFlags(wanted);
        if (visible) {
            window.show();
        }
    }
    window.setContextMenuPolicy(fallback_ ? Qt::CustomContextMenu : Qt::DefaultContextMenu);
}

void PanelPresentation::popUpStatusMenu(const QPoint& at)
{
    checkThread(*this);
    if (!hooks_.makeStatusMenu) {
        return;
    }
    std::unique_ptr<QMenu> menu = hooks_.makeStatusMenu();
    if (!menu) {
        return;
    }
    // popup() returns while the menu is still open, so the unique_ptr must let go of it here; from
    // now on the menu deletes itself when it closes.
    QMenu* shown = menu.release();
    shown->setAttribute(Qt::WA_DeleteOnClose);
    shown->popup(at);
}

bool PanelPresentation::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == panel_.window && event->type() == QEvent::WindowDeactivate && monitorsInstalled_) {
        // Decide once the activation has settled: the new active window (or
        // none, for another program) is known after one queued hop.
        QTimer::singleShot(0, this, &PanelPresentation::panelDeactivated);
    }
    // The event is only observed, and the window still handles it itself.
    return QObject::eventFilter(watched, event);
}

void PanelPresentation::panelDeactivated()
{
    // Checked again because the panel may have been hidden, pinned or turned into an ordinary
    // window since the event was queued.
    if (fallback_ || !isPanelVisible() || (panel_.isPinned && panel_.isPinned())) {
        return;
    }
    QWidget* active = QApplication::activeWindow();
    if (active == panel_.window) {
        return;
    }
    // A popup of our own (a menu opened from the panel) keeps it open.
    if (QApplication::activePopupWidget()) {
        return;
    }
    // Qt reports no active window when another program has the activation. An open import form
    // therefore keeps the panel up only against windows of this program.
    const bool otherProgram = active == nullptr;
    if (!otherProgram && hooks_.importFormOpen && hooks_.importFormOpen()) {
        return;
    }
    // Started only on this path, so that a hide by click or by setTrayAvailable never causes the
    // next click to be swallowed.
    sinceAutoHide_.start();
    hidePanel();
}

} // namespace ferrotune
