/*
 * A frameless tool window that holds the page container and sends input to whichever page is in
 * front. A filter on the native window sees events before the widgets do: eventFilter passes them
 * to routeEvent, which picks the player, the welcome page or a form, and a true result stops the
 * event there. Escape that nobody took arrives in keyPressEvent and goes through cancelOperation,
 * which leaves the page or dismisses the panel. Content comes with installPlayer; until then the
 * handlers check for null pointers.
 */
#include <app/views/panel/PlayerPanel.h>

#include <app/texts/PlayerWindowTexts.h>
#include <app/views/about/ProductAboutView.h>
#include <app/views/pages/PlayerPresentationView.h>
#include <app/views/widgets/DesignSurface.h>
#include <app/views/widgets/ViewThread.h>
#include <app/views/window/PlayerWindowView.h>
#include <platform/appearance/AppearanceProvider.h>
#include <platform/x11/X11WindowState.h>

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QNativeGestureEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

namespace ferrotune {

PlayerPanel::PlayerPanel(AppearanceProvider& appearance, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), appearance_(appearance)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowTitle(texts::player::productName());
    // The window must exist for its event filter.
    winId();
    watchWindowHandle();
}

void PlayerPanel::watchWindowHandle()
{
    // A change of window flags can give the panel a new window: the filter
    // moves along (installing twice would route every event twice).
    if (QWindow* handle = windowHandle()) {
        handle->removeEventFilter(this);
        handle->installEventFilter(this);
    }
}

PlayerPanel::~PlayerPanel() = default;

// Hands the move to the window system, which follows the pointer from here on; the mouse event
// itself is not needed.
void PlayerPanel::performDrag(const QMouseEvent&)
{
    requireViewThread(this);
    if (QWindow* handle = windowHandle()) {
        handle->startSystemMove();
    }
}

// Call once: a widget takes only one layout, and the panel gets its own here. The container is
// built first because it takes the player's frame, which then sets the size of the material around
// it.
void PlayerPanel::installPlayer(PlayerWindowView* view)
{
    requireViewThread(this);
    playerContent_ = view;
    presentation_ = new PlayerPresentationView(view, appearance_);
    auto* material = new TokenSurfaceView(appearance_);
    material->setGeometry(presentation_->geometry());
    auto* layout = new QVBoxLayout(material);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(presentation_);
    surface_ = new PlayerSurfaceView(material, this);
    auto* panelLayout = new QVBoxLayout(this);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(surface_);
    resize(view->size());
}

bool PlayerPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Completes the two steps begun in event() at Show. Expose is also sent when a window becomes
    // covered or hidden, hence isExposed(). The flag is cleared first, so the request goes out
    // once for each show, and the event still continues to the routing below.
    if (watched == windowHandle() && event->type() == QEvent::Expose && floatingHintsPending_ &&
        windowHandle()->isExposed()) {
        floatingHintsPending_ = false;
        requestFloatingHintsAfterMap(*windowHandle());
    }
    // Comparing with the current handle leaves out events from a window the panel no longer uses.
    if (watched == windowHandle() && routeEvent(event)) {
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool PlayerPanel::routeEvent(QEvent* event)
{
    // Without a container the player's route applies, and it checks for missing content itself.
    const PlayerPresentationView::Page page =
        presentation_ ? presentation_->page() : PlayerPresentationView::Page::player;
    switch (page) {
    case PlayerPresentationView::Page::player:
        return routePlayerEvent(event);
    case PlayerPresentationView::Page::welcome:
        // Only wheel events are offered to the reels; keys and clicks go on to the widgets as
        // usual.
        if (event->type() == QEvent::Wheel && presentation_->welcome()) {
            return presentation_->welcome()->routeWheelEvent(*static_cast<QWheelEvent*>(event));
        }
        return false;
    case PlayerPresentationView::Page::sourceImport:
        // The form is offered events of every type, not just keys. After a detach the page may
        // still be current with an empty slot, hence the null check.
        return presentation_->sourceImport() && presentation_->sourceImport()->handleKey(*event);
    case PlayerPresentationView::Page::management:
        return presentation_->management() && presentation_->management()->handleKey(*event);
    case PlayerPresentationView::Page::about:
        return false;
    }
    return false;
}

bool PlayerPanel::routePlayerEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        return isActiveWindow() && routePlayerKeyboard(*static_cast<QKeyEvent*>(event));
    case QEvent::Wheel: {
        if (!playerContent_) {
            return false;
        }
        const auto* wheel = static_cast<QWheelEvent*>(event);
        // Zooming takes the event whatever comes of it, so the same turn of the wheel never
        // scrolls a list as well.
        if (wheel->modifiers().testFlag(Qt::ControlModifier)) {
            playerContent_->handleZoomWheel(*wheel);
            return true;
        }
        // The position refers to the whole window, so it is mapped into the player before looking
        // up which wheel lies under the pointer.
        const QPointF point = playerContent_->mapFrom(this, wheel->position());
        return playerContent_->wheelScrollRouter().route(*wheel, playerContent_->wheel(point));
    }
    case QEvent::NativeGesture:
        return playerContent_ && playerContent_->handleNativeGesture(*static_cast<QNativeGestureEvent*>(event));
    default:
        return false;
    }
}

bool PlayerPanel::isTextBeingEdited() const
{
    const QWidget* focus = QApplication::focusWidget();
    // The focus may be in another window of the program, where typing has nothing to do with the
    // panel's shortcuts.
    if (!focus || focus->window() != this) {
        return false;
    }
    if (qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QTextEdit*>(focus) ||
        qobject_cast<const QPlainTextEdit*>(focus) || qobject_cast<const QAbstractSpinBox*>(focus)) {
        return true;
    }
    const auto* combo = qobject_cast<const QComboBox*>(focus);
    // A combo box counts only when it can be typed into; a plain selection list leaves the keys to
    // the player.
    return combo && combo->isEditable();
}

bool PlayerPanel::routePlayerKeyboard(const QKeyEvent& event)
{
    requireViewThread(this);
    if (event.type() != QEvent::KeyPress) {
        return false;
    }
    if (presentation_ && presentation_->page() != PlayerPresentationView::Page::player) {
        return false;
    }
    // The filter runs before the focused field gets the key, so without this check a shortcut
    // could swallow a typed character.
    if (isTextBeingEdited() || !onPlayerKey) {
        return false;
    }
    return onPlayerKey(event);
}

// Escape means something different on each page: the player and the welcome page dismiss the
// panel, the forms and the About card are told to close themselves. With the slot empty, the
// import page dismisses the panel while the other two do nothing.
void PlayerPanel::cancelOperation()
{
    requireViewThread(this);
    if (!presentation_) {
        dismiss();
        return;
    }
    switch (presentation_->page()) {
    case PlayerPresentationView::Page::player:
    case PlayerPresentationView::Page::welcome:
        dismiss();
        return;
    case PlayerPresentationView::Page::sourceImport:
        if (SourceFormPageView* form = presentation_->sourceImport()) {
            form->dismissFromPanel();
        } else {
            dismiss();
        }
        return;
    case PlayerPresentationView::Page::management:
        if (SourceFormPageView* form = presentation_->management()) {
            form->dismissFromPanel();
        }
        return;
    case PlayerPresentationView::Page::about:
        if (ProductAboutView* about = presentation_->about()) {
            about->backPressed();
        }
        return;
    }
}

void PlayerPanel::orderOut()
{
    requireViewThread(this);
    if (playerContent_) {
        playerContent_->cancelNamePresses();
    }
    hide();
    // Called after hide(), so the callback finds the panel hidden. Minimizing through dismiss()
    // does not call it.
    if (onHide) {
        onHide();
    }
}

void PlayerPanel::dismiss()
{
    requireViewThread(this);
    // An ordinary window is minimized so that it stays within reach of the window manager; the
    // floating panel is hidden.
    if (!isOrdinaryWindow()) {
        orderOut();
        return;
    }
    if (playerContent_) {
        playerContent_->cancelNamePresses();
    }
    showMinimized();
}

bool PlayerPanel::event(QEvent* event)
{
    // Presses under way are cancelled when the window loses activation, as they are before hiding
    // or minimizing.
    if (event->type() == QEvent::WindowDeactivate && playerContent_) {
        playerContent_->cancelNamePresses();
    }
    // The show event comes before the window is mapped.
    if (event->type() == QEvent::Show) {
        watchWindowHandle();
        // Decided anew at each show, because the panel may have become an ordinary window since.
        // The first part of the hints is written now, the second waits for the first Expose in
        // eventFilter.
        floatingHintsPending_ = !isOrdinaryWindow() && windowHandle();
        if (floatingHintsPending_) {
            writeFloatingHintsBeforeMap(*windowHandle());
        }
    }
    return QWidget::event(event);
}

void PlayerPanel::keyPressEvent(QKeyEvent* event)
{
    // Only plain Escape counts; with a modifier it goes to the base class like any other key.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        cancelOperation();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PlayerPanel::closeEvent(QCloseEvent* event)
{
    // A close from the window manager never ends the program: it hides the
    // panel, or iconifies the ordinary window.
    event->ignore();
    dismiss();
}

} // namespace ferrotune
