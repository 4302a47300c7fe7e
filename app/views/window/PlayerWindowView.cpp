/*
 * Assembles the player's panel from child widgets, places them by hand and turns input into
 * callbacks. State comes in through the setters and renderPlayControl(), while presses go out
 * through callbacks such as onPlay and onPin, which may be unset and are tested before each call.
 * Native pinches and Ctrl + wheel steps meet in handleMagnification(), which asks for the panel to
 * expand or collapse. The children have to be built before any layout or colouring, because both
 * use the child pointers unchecked.
 */
#include <app/views/window/PlayerWindowView.h>

#include <app/texts/PlayerWindowTexts.h>
#include <app/views/widgets/CenteredTitleLabel.h>
#include <app/views/widgets/DesignTokens.h>
#include <app/views/widgets/MarqueeTitleField.h>
#include <app/views/widgets/PlaybackProgressView.h>
#include <app/views/widgets/SymbolButton.h>
#include <app/views/widgets/SymbolImages.h>
#include <app/views/widgets/ViewThread.h>
#include <app/views/window/CoverView.h>
#include <app/views/window/WindowDragHost.h>
#include <platform/appearance/AppearanceProvider.h>
#include <runtime/support/Clock.h>

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>
#include <QWheelEvent>
#include <QWindow>

#include <cmath>

namespace ferrotune {

namespace {

// Falls back to the shared provider when the environment names none. The two helpers below do the
// same for the clock and the scheduler, so callers get a reference and need no null test.
AppearanceProvider& appearanceOf(const WheelEnvironment& environment)
{
    return environment.appearance ? *environment.appearance : AppearanceProvider::shared();
}

Clock& clockOf(const WheelEnvironment& environment)
{
    return environment.clock ? *environment.clock : Clock::system();
}

Scheduler& schedulerOf(const WheelEnvironment& environment)
{
    return environment.scheduler ? *environment.scheduler : Scheduler::qt();
}

} // namespace

// The later members are built from environment_ and not from the parameter, which has been moved
// from by then. This relies on environment_ being declared before them in the class.
PlayerWindowView::PlayerWindowView(WheelEnvironment environment, QWidget* parent)
    : QWidget(parent), environment_(std::move(environment)), appearance_(appearanceOf(environment_)),
      wheelScrollRouter_(clockOf(environment_))
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAccessibleName(texts::player::viewLabel());
    buildHeader();
    buildButtons();
    buildWheels();
    QObject::connect(&appearance_, &AppearanceProvider::appearanceChanged, this, [this] { applyAppearance(); });
    resize(defaultWidth, fullHeight);
    // A hidden widget hears of its size only when shown: lay out now too.
    layoutView();
    applyAppearance();
}

PlayerWindowView::~PlayerWindowView()
{
    // The cover coroutine checks its stop token after the load ends, so a cancelled load returns
    // without touching the view.
    coverTask_.cancel();
}

void PlayerWindowView::buildHeader()
{
    cover_ = new CoverView(appearance_, this);

    collectionTitle_ = new CenteredTitleLabel(this);
    collectionTitle_->setFont(DesignTokens::Font::collection());

    songTitle_ = new MarqueeTitleField(appearance_, clockOf(environment_), schedulerOf(environment_), this);
    songTitle_->setFont(DesignTokens::Font::song());
    songTitle_->setStringValue(texts::player::notConnected());

    progressView_ = new PlaybackProgressView(appearance_, this);
}

void PlayerWindowView::buildButtons()
{
    struct Made {
        // The address of the member that receives the new button, so one loop can fill all four.
        SymbolButton** button;
        const char* symbolName;
        double size;
        QString label;
        void (PlayerWindowView::*action)();
    };
    // The favourite and scope labels made from this lexicon stand until refreshVocabularyLabels()
    // rewrites them with vocabulary_.
    const ProductLexicon restaurant{VocabularyStyle::restaurant};
    const Made buttons[] = {
        {&favoriteButton_, "heart", 11, restaurant[VocabularyTerm::favorite], nullptr},
        {&scopeButton_, "list.bullet", 11, texts::player::scopePrefix() + title(ListeningScope::all, restaurant),
         nullptr},
        {&playButton_, "play.fill", 10, texts::player::play(), &PlayerWindowView::playPressed},
        {&pinButton_, "pin", 9, texts::player::pin(), nullptr},
    };
    for (const Made& made : buttons) {
        auto* button = new SymbolButton(appearance_, this);
        button->setSymbol(symbol(QString::fromLatin1(made.symbolName), made.size));
        button->setLabel(made.label);
        *made.button = button;
    }
    playButton_->setDisc(DesignTokens::Color::playSurface());
    playButton_->setRingHidden(true);
    playButton_->setRingColor(DesignTokens::Color::textSecondary());
    pinButton_->setCheckable(true);

    QObject::connect(playButton_, &QAbstractButton::clicked, this, [this] { playPressed(); });
    QObject::connect(favoriteButton_, &QAbstractButton::clicked, this, [this] {
        if (onFavorite) {
            onFavorite();
        }
    });
    QObject::connect(scopeButton_, &QAbstractButton::clicked, this, [this] {
        if (onScope) {
            onScope();
        }
    });
    // The pin button's state follows updatePin(), not the click itself.
    QObject::connect(pinButton_, &QAbstractButton::clicked, this, [this] {
        // A checkable button has already flipped itself when clicked arrives, so the flip is
        // undone here. The new state shows once updatePin() is called.
        pinButton_->setChecked(pinned_);
        if (onPin) {
            onPin();
        }
    });
}

void PlayerWindowView::buildWheels()
{
    groupWheel_ = new WheelPicker(texts::player::groupColumn(), environment_, this);
    collectionWheel_ = new WheelPicker(texts::player::collectionColumn(), environment_, this);
    songWheel_ = new WheelPicker(texts::player::songColumn(), environment_, this);
    for (WheelPicker* reel : {groupWheel_, collectionWheel_, songWheel_}) {
        QPointer<PlayerWindowView> view(this);
        // A pinch that a reel receives is passed on to this view, so it counts towards the same
        // total as one made elsewhere on the panel.
        reel->onMagnify = [view](const QNativeGestureEvent& gesture) {
            if (view) {
                view->handleNativeGesture(gesture);
            }
        };
        // Pointer tracking and Ctrl + wheel pinches over the reels.
        reel->installEventFilter(this);
    }
}

void PlayerWindowView::setCollectionTitle(const QString& title)
{
    requireViewThread(this);
    collectionTitle_->setText(title);
}

void PlayerWindowView::setSongTitle(const QString& title)
{
    requireViewThread(this);
    songTitle_->setStringValue(title);
}

void PlayerWindowView::setStatusToolTip(const std::optional<QString>& text)
{
    requireViewThread(this);
    statusToolTip_ = text;
    // A tool tip may be taken for rich text, so the plain text is escaped first and a status
    // containing "<b>" shows those characters. Null and empty text both clear the tip.
    setToolTip(text && !text->isEmpty() ? Qt::convertFromPlainText(*text) : QString());
}

void PlayerWindowView::layoutView()
{
    // Positions count from the left edge or back from w, so the titles and the progress view
    // absorb a change of width. At 320 the song title is 182 wide and ends at 230, 4 short of the
    // favourite button at 234.
    const int w = width();
    cover_->setGeometry(8, 16, 32, 32);
    collectionTitle_->setGeometry(48, 7, w - 76, 12);
    pinButton_->setGeometry(w - 24, 3, 18, 18);
    favoriteButton_->setGeometry(w - 86, 22, 20, 20);
    songTitle_->setGeometry(48, 21, w - 138, 22);
    scopeButton_->setGeometry(w - 30, 22, 20, 20);
    playButton_->setGeometry(w - 60, 20, 24, 24);
    progressView_->setGeometry(48, 46, w - 56, 16);
    // The collection and song reels share the width right of the group reel.
    const int middle = int(std::lround((w - 66) * 0.5 + 60));
    // At a width of 320, middle is 254 * 0.5 + 60 = 187: the collection reel spans 60 to 187 and
    // the song reel 187 to 314, 127 each, leaving a margin of 6 on the right.
    groupWheel_->setGeometry(6, 70, 54, 54);
    collectionWheel_->setGeometry(60, 70, middle - 60, 54);
    songWheel_->setGeometry(middle, 70, w - 6 - middle, 54);
}

void PlayerWindowView::setExpanded(bool expanded)
{
    requireViewThread(this);
    // The router is told that no reel is under the pointer before the reels are hidden, so it is
    // not left with one that can no longer be seen.
    if (!expanded) {
        wheelScrollRouter_.pointerMoved(nullptr);
    }
    expanded_ = expanded;
    for (WheelPicker* reel : {groupWheel_, collectionWheel_, songWheel_}) {
        reel->setHidden(!expanded);
    }
    setViewLabel();
    layoutView();
}

void PlayerWindowView::setViewLabel()
{
    const VocabularyTerm layout = expanded_ ? VocabularyTerm::expandedLayout : VocabularyTerm::compactLayout;
    setAccessibleName(texts::player::viewLabel(vocabulary_[layout]));
}

void PlayerWindowView::setVocabulary(ProductLexicon vocabulary)
{
    requireViewThread(this);
    vocabulary_ = vocabulary;
    for (WheelPicker* reel : {groupWheel_, collectionWheel_, songWheel_}) {
        reel->setVocabulary(vocabulary);
    }
    setViewLabel();
    refreshVocabularyLabels();
}

void PlayerWindowView::updatePin(bool pinned)
{
    requireViewThread(this);
    // Kept apart from the button's own checked flag, because the click handler restores that flag
    // from this value.
    pinned_ = pinned;
    pinButton_->setSymbol(symbol(pinned ? QStringLiteral("pin.fill") : QStringLiteral("pin"), 9));
    pinButton_->setLabel(pinned ? texts::player::unpin() : texts::player::pin());
    pinButton_->setChecked(pinned);
    pinButton_->setTint(pinned ? DesignTokens::Color::textPrimary() : DesignTokens::Color::textSecondary());
}

void PlayerWindowView::playPressed()
{
    // A retry needs all of these conditions; any other press goes to onPlay, including one made
    // while the button shows pause. They match the retry case in renderPlayControl(), which
    // enables the button even when canPlay is false.
    if (controlsState_ && !controlsState_->playing && controlsState_->canRetry && statusIsError_ && onRetry) {
        onRetry();
        return;
    }
    if (onPlay) {
        onPlay();
    }
}

void PlayerWindowView::renderPlayControl()
{
    requireViewThread(this);
    if (!controlsState_) {
        return;
    }
    const ControlsState& state = *controlsState_;
    const bool waiting = state.playing && state.buffering;
    // Playing and buffering together count as waiting. The block runs on a change alone, so
    // repeated equal states leave the progress view and its animation untouched.
    if (waiting != progressView_->isWaiting()) {
        progressView_->setWaiting(waiting);
        progressView_->setAccessibilityLabel(waiting ? texts::player::progressWaiting() : texts::player::progress());
        progressView_->clearLastVisualState();
        progressView_->render();
        progressView_->refreshWaitingAnimation();
    }
    const PlayControl wanted = state.playing
                                   ? PlayControl::pause()
                                   : PlayControl::play(state.canPlay || (statusIsError_ && onRetry && state.canRetry));
    // Compares with what was last drawn, so playRenderCount_ counts changes and not calls. A new
    // state that differs just in its favourite flag stops here.
    if (renderedPlayControl_ == wanted) {
        return;
    }
    renderedPlayControl_ = wanted;
    ++playRenderCount_;
    playButton_->setSymbol(symbol(wanted.isPause() ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"), 10));
    playButton_->setEnabled(wanted.isEnabled());
    playButton_->setTint(wanted.isEnabled() ? DesignTokens::Color::textPrimary()
                                            : DesignTokens::Color::disabledControl());
    playButton_->setLabel(wanted.isPause() ? texts::player::pause() : texts::player::play());
}

void PlayerWindowView::refreshFavoriteLabel()
{
    requireViewThread(this);
    // Without a state yet, the label offers to add a favourite. A target description, if there is
    // one, follows after the separator.
    const VocabularyTerm term =
        controlsState_ && controlsState_->favorite ? VocabularyTerm::unfavorite : VocabularyTerm::favorite;
    QString text = vocabulary_[term];
    if (!favoriteTargetDescription_.isEmpty()) {
        text += texts::player::targetSeparator() + favoriteTargetDescription_;
    }
    favoriteButton_->setLabel(text);
}

void PlayerWindowView::refreshVocabularyLabels()
{
    requireViewThread(this);
    refreshFavoriteLabel();
    const ListeningScope scope = controlsState_ ? controlsState_->scope : ListeningScope::all;
    scopeButton_->setLabel(texts::player::scopePrefix() + title(scope, vocabulary_));
}

void PlayerWindowView::applyControlTints()
{
    requireViewThread(this);
    // The tints are derived from the current button and control state, so this can run at any
    // time. The constructor reaches it before a state exists, and favourite and scope then get the
    // secondary colour.
    playButton_->setTint(playButton_->isEnabled() ? DesignTokens::Color::textPrimary()
                                                  : DesignTokens::Color::disabledControl());
    favoriteButton_->setTint(controlsState_ && controlsState_->favorite ? DesignTokens::Color::favorite()
                                                                        : DesignTokens::Color::textSecondary());
    pinButton_->setTint(pinButton_->isChecked() ? DesignTokens::Color::textPrimary()
                                                : DesignTokens::Color::textSecondary());
    scopeButton_->setTint(controlsState_ && controlsState_->scope == ListeningScope::favorites
                              ? DesignTokens::Color::favorite()
                              : DesignTokens::Color::textSecondary());
}

void PlayerWindowView::applyAppearance()
{
    const Appearance look = appearance_.appearance();
    collectionTitle_->setTextColor(DesignTokens::Color::resolved(DesignTokens::Color::textSecondary(), look));
    // The parts that repaint while a song plays stand on the plain surface
    // this view paints: they paint it themselves, so their repaints stop at
    // their own pixels.
    std::optional<QColor> surface;
    // The backdrop has to be the colour that paintEvent() fills with, or these parts would stand
    // out as rectangles. Without the token surface the optional stays empty.
    if (currentPlayerAppearance() == PlayerAppearance::token) {
        surface = DesignTokens::Color::resolved(DesignTokens::Color::surface(), look);
    }
    songTitle_->setBackdrop(surface);
    progressView_->setBackdrop(surface);
    update();
    applyControlTints();
}

QImage PlayerWindowView::symbol(const QString& name, double size)
{
    // Name and size form the key, so "pin" at 9 points is stored under "pin-9".
    const QString key = name + QLatin1Char('-') + QString::number(size);
    const auto cached = symbolCache_.constFind(key);
    if (cached != symbolCache_.constEnd()) {
        return *cached;
    }
    QImage image = symbolImage(name, size, devicePixelRatioF());
    // A failed rendering is not stored, so the next request for it tries again.
    if (image.isNull()) {
        symbolCache_.remove(key);
        return {};
    }
    symbolCache_.insert(key, image);
    return image;
}

void PlayerWindowView::cancelNamePresses()
{
    requireViewThread(this);
    for (WheelPicker* reel : {groupWheel_, collectionWheel_, songWheel_}) {
        reel->cancelPresses();
    }
}

WheelPicker* PlayerWindowView::wheel(QPointF point) const
{
    if (!expanded_) {
        return nullptr;
    }
    for (WheelPicker* reel : {groupWheel_, collectionWheel_, songWheel_}) {
        // QRectF counts its edges as inside, so a point at x 60 belongs to both the group and the
        // collection reel; the earlier one in the list wins.
        if (!reel->isHidden() && QRectF(reel->geometry()).contains(point)) {
            return reel;
        }
    }
    return nullptr;
}

void PlayerWindowView::pointerMoved(std::optional<QPointF> point)
{
    requireViewThread(this);
    wheelScrollRouter_.pointerMoved(point ? wheel(*point) : nullptr);
}

void PlayerWindowView::handleMagnification(double magnification, ScrollPhases phase)
{
    requireViewThread(this);
    // A pinch is summed from its beginning and reported at most once. With steps of half the
    // threshold, the second step commits and a third changes nothing until the next beginning.
    if (phase.testFlag(ScrollPhase::began)) {
        magnificationTotal_ = 0;
        magnificationCommitted_ = false;
    }
    // A NaN would stick in the total and make the threshold comparison false for the rest of the
    // pinch, so steps that are not finite are left out.
    if (std::isfinite(magnification)) {
        magnificationTotal_ += magnification;
    }
    if (!magnificationCommitted_ && std::abs(magnificationTotal_) >= magnificationThreshold) {
        // Set before the callback runs, so a call that leads back here cannot report the same
        // pinch twice.
        magnificationCommitted_ = true;
        if (onSetExpanded) {
            onSetExpanded(magnificationTotal_ > 0);
        }
    }
    if (phase.testFlag(ScrollPhase::ended) || phase.testFlag(ScrollPhase::cancelled)) {
        magnificationTotal_ = 0;
        magnificationCommitted_ = false;
    }
}

bool PlayerWindowView::handleNativeGesture(const QNativeGestureEvent& gesture)
{
    switch (gesture.gestureType()) {
    case Qt::BeginNativeGesture:
        handleMagnification(0, ScrollPhase::began);
        return true;
    case Qt::ZoomNativeGesture:
        handleMagnification(gesture.value(), ScrollPhase::changed);
        return true;
    case Qt::EndNativeGesture:
        handleMagnification(0, ScrollPhase::ended);
        return true;
    // Other gestures, such as rotation, are not claimed, so event() passes them to QWidget.
    default:
        return false;
    }
}

void PlayerWindowView::handleZoomWheel(const QWheelEvent& event)
{
    const QPoint angle = event.angleDelta();
    // The vertical angle wins and the horizontal one counts when there is no vertical movement.
    // The timestamp goes from milliseconds to seconds, so 1500 becomes 1.5.
    handleZoomStep(angle.y() != 0 ? angle.y() : angle.x(), static_cast<double>(event.timestamp()) / 1000.0);
}

void PlayerWindowView::handleZoomStep(double angle, double timestamp)
{
    requireViewThread(this);
    if (angle == 0 || !std::isfinite(angle)) {
        return;
    }
    // Wheel steps carry no beginning or end, so a new pinch is inferred from the first step, from
    // a pause of at least zoomBurstGap, or from a timestamp that runs backwards.
    if (!lastZoomTime_ || timestamp - *lastZoomTime_ >= zoomBurstGap || timestamp < *lastZoomTime_) {
        handleMagnification(0, ScrollPhase::began);
    }
    // Updated on each step, so a steady run stays one burst however long it lasts and commits
    // once.
    lastZoomTime_ = timestamp;
    // One step carries the whole threshold, so the first of a burst commits by itself. Just the
    // sign of the angle matters: 15 and 120 do the same.
    handleMagnification(angle > 0 ? magnificationThreshold : -magnificationThreshold, ScrollPhase::changed);
}

QWidget* PlayerWindowView::hitTest(QPoint point) const
{
    if (!rect().contains(point)) {
        return nullptr;
    }
    QWidget* hit = childAt(point);
    if (!hit) {
        return const_cast<PlayerWindowView*>(this);
    }
    // Below the header band the child under the point is the answer. Inside the band just buttons
    // and the progress view keep their points; the rest counts as this view, so that it can drag
    // the window.
    if (point.y() >= headerBand) {
        return hit;
    }
    // Walks up from the deepest child, since the point may lie on a widget nested inside a button
    // or the progress view.
    for (QWidget* part = hit; part && part != this; part = part->parentWidget()) {
        if (qobject_cast<QAbstractButton*>(part) || part == progressView_) {
            return hit;
        }
    }
    return const_cast<PlayerWindowView*>(this);
}

void PlayerWindowView::paintEvent(QPaintEvent*)
{
    const Appearance look = appearance_.appearance();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is 0.5 wide and centred on the outline, so moving it in by 0.25 keeps the whole
    // stroke within the widget.
    const QRectF outline = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    if (currentPlayerAppearance() == PlayerAppearance::token) {
        painter.setPen(QPen(DesignTokens::Color::resolved(DesignTokens::Color::border(), look), 0.5));
        painter.setBrush(DesignTokens::Color::resolved(DesignTokens::Color::surface(), look));
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::NoBrush);
    }
    painter.drawRoundedRect(outline, 14, 14);
}

void PlayerWindowView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutView();
}

void PlayerWindowView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    layoutView();
}

void PlayerWindowView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const double y = event->position().y();
    // The event stays accepted here, so a left press below the band does not travel on to the
    // parent widget, unlike other buttons' presses, which QWidget's handler ignores.
    if (y < 0 || y >= headerBand) {
        return;
    }
    // A press on a control stays there: a disabled control does not take it,
    // so Qt hands it on to this view, which must not start a drag for it.
    if (hitTest(event->position().toPoint()) != this) {
        return;
    }
    // The header band drags the window: the press goes to the window that
    // hosts the drag, else straight to the system.
    ++windowDragCount_;
    // A window without a native handle gives a null windowHandle(), and then nothing is moved.
    if (auto* host = dynamic_cast<WindowDragHost*>(window())) {
        host->performDrag(*event);
    } else if (QWindow* handle = window()->windowHandle()) {
        handle->startSystemMove();
    }
}

bool PlayerWindowView::event(QEvent* event)
{
    // An unclaimed gesture, like a wheel turn without Ctrl, falls through to QWidget's own
    // handling.
    if (event->type() == QEvent::NativeGesture && handleNativeGesture(*static_cast<QNativeGestureEvent*>(event))) {
        return true;
    }
    if (event->type() == QEvent::Wheel) {
        const auto* wheelEvent = static_cast<QWheelEvent*>(event);
        if (wheelEvent->modifiers().testFlag(Qt::ControlModifier)) {
            handleZoomWheel(*wheelEvent);
            return true;
        }
    }
    return QWidget::event(event);
}

bool PlayerWindowView::eventFilter(QObject* watched, QEvent* event)
{
    auto* reel = qobject_cast<WheelPicker*>(watched);
    if (!reel || reel->parentWidget() != this) {
        return QWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::MouseMove:
        // The reel's centre stands in for the pointer, because wheel() needs just some point
        // inside the reel and the centre lies clear of the edges that neighbours share.
        pointerMoved(QRectF(reel->geometry()).center());
        break;
    case QEvent::Leave:
        pointerMoved(std::nullopt);
        break;
    case QEvent::Wheel:
        if (static_cast<QWheelEvent*>(event)->modifiers().testFlag(Qt::ControlModifier)) {
            handleZoomWheel(*static_cast<QWheelEvent*>(event));
            // Returning true keeps the event from the reel, so a zoom step does not scroll it as
            // well. The pointer events above are merely observed and still reach the reel.
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace ferrotune
