/*
 * Draws a seek bar and turns mouse, keyboard and accessibility input into seek requests. Input and
 * timeline updates change displayedFraction_ and then call render(), which works out frames and
 * colours, snaps the fill's end to the pixel grid and schedules a repaint; paintEvent() draws from
 * that stored picture. Two caches save work: lastVisualState_ skips a render with equal inputs,
 * and picture_ skips or narrows the repaint. A mouse drag runs through preview() and ends in
 * endScrub(), while keys and assistive software go straight to commit().
 */
#include <app/views/widgets/PlaybackProgressView.h>

#include <app/texts/PlayerWindowTexts.h>
#include <app/views/widgets/DesignTokens.h>
#include <app/views/widgets/PaintedPixels.h>
#include <app/views/widgets/ViewThread.h>
#include <platform/appearance/AppearanceProvider.h>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <utility>

namespace ferrotune {

namespace {

// NaN is handled first because std::clamp would return it unchanged and it would spread into the
// frames. Infinities clamp to 0 or 1.
double clampedFraction(double value)
{
    if (std::isnan(value)) {
        return 0;
    }
    return std::clamp(value, 0.0, 1.0);
}

// What assistive software sees: a slider from 0 to 100 that seeks when set,
// and steps by 2 % with the increase and decrease actions.
class ProgressAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit ProgressAccessible(PlaybackProgressView* view) : QAccessibleWidget(view, QAccessible::Slider) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // With two base classes the cast must be explicit: it gives the address of the value
        // interface part, which differs from the address of the object's first base.
        if (type == QAccessible::ValueInterface) {
            return static_cast<QAccessibleValueInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.disabled = !bar()->isEnabled();
        state.focusable = bar()->isEnabled();
        return state;
    }

    QVariant currentValue() const override { return bar()->accessibilityValue(); }
    void setCurrentValue(const QVariant& value) override
    {
        bool ok = false;
        const double number = value.toDouble(&ok);
        // Text that is not a number is dropped. A number out of range is kept, since commit()
        // clamps it: 150 becomes 1.5 and then 1.
        if (ok && value.canConvert<double>()) {
            bar()->setAccessibilityValue(number);
        }
    }
    QVariant maximumValue() const override { return 100.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return PlaybackProgressView::keyStep * 100; }

    QStringList actionNames() const override
    {
        if (!bar()->isEnabled()) {
            return {};
        }
        return {QAccessibleActionInterface::increaseAction(), QAccessibleActionInterface::decreaseAction()};
    }
    void doAction(const QString& name) override
    {
        if (name == QAccessibleActionInterface::increaseAction()) {
            bar()->accessibilityPerformIncrement();
        } else if (name == QAccessibleActionInterface::decreaseAction()) {
            bar()->accessibilityPerformDecrement();
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // The cast holds because progressAccessibleFactory() creates this object only for a
    // PlaybackProgressView.
    PlaybackProgressView* bar() const { return static_cast<PlaybackProgressView*>(widget()); }
};

// Qt asks with the class name from the meta-object, so the comparison uses that same name,
// namespace included. Returning null lets Qt try other factories.
QAccessibleInterface* progressAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String(PlaybackProgressView::staticMetaObject.className()) && object->isWidgetType()) {
        return new ProgressAccessible(static_cast<PlaybackProgressView*>(object));
    }
    return nullptr;
}

void installAccessibleFactory()
{
    // The initialiser of a function's static runs once, so further bars do not register the
    // factory again.
    static const bool installed = [] {
        QAccessible::installFactory(progressAccessibleFactory);
        return true;
    }();
    (void)installed;
}

} // namespace

PlaybackProgressView::PlaybackProgressView(AppearanceProvider& appearance, QWidget* parent)
    : QWidget(parent), appearance_(appearance), backdrop_(*this)
{
    installAccessibleFactory();
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(texts::player::progress());
    // Disabled until update() brings a state; no track is held yet, so a seek would be refused
    // anyway.
    setEnabled(false);
    QObject::connect(&appearance_, &AppearanceProvider::accessibilityChanged, this,
                     [this] { refreshWaitingAnimation(); });
    // Colours are not part of VisualState. Without forgetting the last state, render() would find
    // nothing changed and keep the old colours.
    QObject::connect(&appearance_, &AppearanceProvider::appearanceChanged, this, [this] {
        clearLastVisualState();
        render();
    });
    render();
}

PlaybackProgressView::~PlaybackProgressView() = default;

void PlaybackProgressView::setAccessibilityLabel(const QString& label)
{
    requireViewThread(this);
    setAccessibleName(label);
}

// Never below 1, because preview() divides by it. A bar 206 wide has a rail of 200; one 4 wide
// gets 1 instead of -2.
double PlaybackProgressView::railLength() const
{
    return std::max(double(width()) - 2 * railInset, 1.0);
}

void PlaybackProgressView::update(const PlaybackTimeline& timeline, const std::optional<QString>& trackID, bool enabled,
                                  bool seeking)
{
    requireViewThread(this);
    // Compared before representedTrackID_ is overwritten below.
    const bool sameTrack = trackID == representedTrackID_;
    timeline_ = timeline;
    representedTrackID_ = trackID;
    // A real change sends EnabledChange at once, so changeEvent() may render here, still with the
    // old fraction.
    setEnabled(enabled);
    if (sameTrack) {
        if (!enabled) {
            isScrubbing_ = false;
        }
        // The thumb stays, but the enabled state may have changed, so a render is still due. The
        // new timeline is already stored, which is where abandonScrub() returns to.
        if (seeking || isScrubbing_) {
            render();
            return;
        }
    } else {
        isScrubbing_ = false;
    }
    displayedFraction_ = timeline.fraction();
    render();
}

void PlaybackProgressView::render()
{
    requireViewThread(this);
    const VisualState state{size(), displayedFraction_, isEnabled(), isWaiting_};
    if (lastVisualState_ == state) {
        return;
    }
    lastVisualState_ = state;
    ++renderCount_;

    const double length = railLength();
    const double middle = height() / 2.0;
    const double fraction = clampedFraction(displayedFraction_);
    // With a bar 206 x 20 and a fraction of 0.25, the rail spans x 3 to 203 and y 9 to 11, the
    // fill ends at x 53, and the thumb spans x 50.5 to 55.5.
    railFrame_ = QRectF(railInset, middle - 1, length, 2);
    fillFrame_ = QRectF(railInset, middle - 1, length * fraction, 2);
    thumbFrame_ = QRectF(railInset + length * fraction - 2.5, middle - 2.5, 5, 5);

    const Appearance look = appearance_.appearance();
    const QColor active = DesignTokens::Color::resolved(DesignTokens::Color::progressFill(), look);
    const QColor disabled = DesignTokens::Color::resolved(DesignTokens::Color::disabledControl(), look);
    railColor_ = DesignTokens::Color::resolved(DesignTokens::Color::progressRail(), look);
    fillColor_ = state.enabled ? active : disabled;
    // While waiting, the thumb keeps the active colour even on a disabled bar; the fill does not.
    thumbColor_ = state.enabled || state.waiting ? active : disabled;

    const double scale = devicePixelRatioF();
    // Rounds in device pixels, then converts back: at scale 2, 53.2 becomes 106.4, then 106, then
    // 53. Smaller moves therefore give an equal Picture and no repaint.
    const double fillEnd = std::round((railInset + length * fraction) * scale) / scale;
    repaintChangedPart(Picture{state.size, fillEnd, railColor_, fillColor_, thumbColor_});
}

// toAlignedRect() rounds outwards to whole pixels, so for x = 53 the span 49.5 to 56.5 becomes 49
// to 57.
QRect PlaybackProgressView::fillEndArea(double x) const
{
    // The thumb around x, and a pixel more for its soft edge.
    return QRectF(x - 3.5, thumbFrame_.top() - 1, 7, thumbFrame_.height() + 2).toAlignedRect();
}

void PlaybackProgressView::repaintChangedPart(const Picture& picture)
{
    if (picture_ == picture) {
        return;
    }
    const std::optional<Picture> painted = std::exchange(picture_, picture);
    // A first picture, a new size or a new colour can affect the whole bar, so no narrower area
    // would do.
    if (!painted || painted->size != picture.size || painted->rail != picture.rail || painted->fill != picture.fill ||
        painted->thumb != picture.thumb) {
        QWidget::update();
        return;
    }
    // Only the end of the fill moved: from the old thumb to the new one.
    QWidget::update(fillEndArea(painted->fillEnd).united(fillEndArea(picture.fillEnd)));
}

// On a bar 206 wide, x = 53 gives (53 - 3) / 200 = 0.25. A drag may leave the bar, and the clamp
// then holds the thumb at an end.
void PlaybackProgressView::preview(double x)
{
    requireViewThread(this);
    displayedFraction_ = clampedFraction((x - railInset) / railLength());
    render();
}

void PlaybackProgressView::endScrub(double x)
{
    requireViewThread(this);
    // The scrub may have ended since the press, through another track, a disabled bar, Esc or a
    // commit(). The release then asks for nothing.
    if (!isScrubbing_ || !isEnabled() || !representedTrackID_) {
        return;
    }
    // The track scrubbed, read once.
    const QString trackID = *representedTrackID_;
    preview(x);
    // Cleared before onSeek, so an update() made from the callback is not held back by the scrub.
    isScrubbing_ = false;
    if (onSeek) {
        onSeek(displayedFraction_, trackID);
    }
}

bool PlaybackProgressView::commit(double fraction)
{
    requireViewThread(this);
    if (!isEnabled() || !representedTrackID_ || !std::isfinite(fraction)) {
        return false;
    }
    // A copy, because onSeek takes the identity by reference and an update() from within the
    // callback would replace the member.
    const QString trackID = *representedTrackID_;
    // A key pressed during a drag ends the drag, so the later mouse release does not seek a second
    // time.
    isScrubbing_ = false;
    displayedFraction_ = std::clamp(fraction, 0.0, 1.0);
    render();
    if (onSeek) {
        onSeek(displayedFraction_, trackID);
    }
    return true;
}

// Returns to the latest timeline, including one that arrived during the scrub, without calling
// onSeek.
void PlaybackProgressView::abandonScrub()
{
    isScrubbing_ = false;
    displayedFraction_ = timeline_.fraction();
    render();
}

double PlaybackProgressView::breathOpacity(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0) {
        return breathLowest;
    }
    // Folds time into a rise and a fall. For 1.2 s the phase is 1.5, so rising is 0.5; the
    // symmetric curve gives 0.5 and the opacity is 0.3 + 0.7 * 0.5 = 0.65.
    const double phase = std::fmod(seconds, 2 * breathPeriod) / breathPeriod; // 0...2
    const double rising = phase <= 1 ? phase : 2 - phase;
    // Ease in and out like the platform's standard curve.
    static const QEasingCurve curve = [] {
        QEasingCurve easing(QEasingCurve::BezierSpline);
        easing.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
        return easing;
    }();
    return breathLowest + (1 - breathLowest) * curve.valueForProgress(rising);
}

// setWaiting() only stores the flag, so this must be called after it for the pulse to follow.
void PlaybackProgressView::refreshWaitingAnimation()
{
    requireViewThread(this);
    if (isWaiting_ && !appearance_.reduceMotion()) {
        // A pulse already running is left alone; starting again would make the thumb jump back to
        // dim.
        if (breath_) {
            return;
        }
        breath_ = new QVariantAnimation(this);
        breath_->setStartValue(0.0);
        // The end value in seconds matches the duration, 1.6 and 1600 ms, so the animated value is
        // the time breathOpacity() expects. The opacity is equal at both ends, so the loop has no
        // visible seam.
        breath_->setEndValue(2 * breathPeriod);
        breath_->setDuration(int(2 * breathPeriod * 1000));
        breath_->setLoopCount(-1);
        QObject::connect(breath_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            thumbOpacity_ = breathOpacity(value.toDouble());
            // The pulse bypasses render(): only opacity changes, so repainting around the thumb is
            // enough and renderCount_ stays put.
            if (picture_) {
                QWidget::update(fillEndArea(picture_->fillEnd));
            }
        });
        thumbOpacity_ = breathLowest;
        breath_->start();
    } else {
        stopBreathing();
    }
}

void PlaybackProgressView::stopBreathing()
{
    if (!breath_) {
        return;
    }
    breath_->stop();
    delete breath_;
    // Null means no pulse is running, which refreshWaitingAnimation() tests before starting one.
    // Full opacity must come back too, since paintEvent() applies it at all times.
    breath_ = nullptr;
    thumbOpacity_ = 1;
    QWidget::update();
}

void PlaybackProgressView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    backdrop_.paint(painter, *event);
    if (!picture_) {
        return;
    }
    // The fill and the thumb end where the last repaint asked for, so a paint
    // of any part of the bar draws the same picture.
    const double fillEnd = picture_->fillEnd;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(picture_->rail);
    painter.drawRoundedRect(railFrame_, 1, 1);
    const QRectF fill(railFrame_.left(), railFrame_.top(), fillEnd - railFrame_.left(), railFrame_.height());
    // Snapping can put the end left of the rail: at scale 1.75 an empty fill ends at 2.86 while
    // the rail starts at 3, so the width can be negative.
    if (fill.width() > 0) {
        painter.setBrush(picture_->fill);
        painter.drawRoundedRect(fill, 1, 1);
    }
    // Set after the rail and the fill are drawn, so that only the thumb fades.
    painter.setOpacity(thumbOpacity_);
    painter.setBrush(picture_->thumb);
    // thumbFrame_ is centred on the unsnapped position. The shift moves it onto the snapped end,
    // for example from 53.2 to 53.
    painter.drawEllipse(thumbFrame_.translated(fillEnd - thumbFrame_.center().x(), 0));
}

bool PlaybackProgressView::isThumbVisibleForTest()
{
    const PaintedPixels painted(*this);
    // Where the thumb belongs, from the displayed fraction alone; the paint
    // puts it on the device pixel grid, so up to half a pixel away.
    const double x = railInset + railLength() * clampedFraction(displayedFraction_);
    const double middle = height() / 2.0;
    // The rail reaches 1 point from its middle line, the thumb's disc 2.5:
    // a strip along the rail half a point off it holds the disc alone.
    const auto discAt = [&](double top) {
        const QRect ink = painted.inkBounds(QRectF(0, top, width(), 1));
        // QRect's right edge is inclusive, hence the + 1. At ratio 2, ink from pixel 101 to 110
        // has its centre at 212 / 4 = 53.
        return !ink.isEmpty() && std::abs((ink.left() + ink.right() + 1) / (2 * painted.ratio()) - x) <= 1.5 &&
               ink.width() <= 7 * painted.ratio();
    };
    return discAt(middle - 2.5) && discAt(middle + 1.5);
}

void PlaybackProgressView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    render();
}

void PlaybackProgressView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // This also arrives when a parent widget is enabled or disabled, because isEnabled() depends
    // on the parents.
    if (event->type() == QEvent::EnabledChange) {
        render();
    } else if (event->type() == QEvent::ScreenChangeInternal) {
        // Another pixel grid: the end of the fill snaps anew.
        clearLastVisualState();
        render();
    }
}

void PlaybackProgressView::mousePressEvent(QMouseEvent* event)
{
    if (!isEnabled() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // From here on an update() for the same track leaves the thumb to the user.
    isScrubbing_ = true;
    preview(event->position().x());
}

void PlaybackProgressView::mouseMoveEvent(QMouseEvent* event)
{
    if (isScrubbing_ && isEnabled()) {
        preview(event->position().x());
    }
}

void PlaybackProgressView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        endScrub(event->position().x());
    }
}

void PlaybackProgressView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Home:
        commit(0);
        return;
    case Qt::Key_End:
        commit(1);
        return;
    case Qt::Key_Left:
        // Steps start from the shown fraction, which commit() moves at once, so quick presses add
        // up: 0.50, 0.48, 0.46. A step past either end is clamped.
        commit(displayedFraction_ - keyStep);
        return;
    case Qt::Key_Right:
        commit(displayedFraction_ + keyStep);
        return;
    case Qt::Key_Escape:
        if (isScrubbing_) {
            abandonScrub();
            return;
        }
        break;
    default:
        break;
    }
    // Not ours: on up to the window, so Esc reaches the panel.
    event->ignore();
}

} // namespace ferrotune
