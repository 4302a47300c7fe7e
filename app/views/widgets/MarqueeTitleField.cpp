/*
 * Shows one line of text, still and elided, or as copies of its glyphs sliding left. Changes of
 * text, font, size, appearance or window state lead to refreshMotion(), which compares a Content
 * snapshot, remeasures, and starts or stops the frames. No position is accumulated: the offset is
 * worked out from the clock minus startTime_. frame() tries a copy on the X server first and falls
 * back on update(); on a SystemClock the steps after that pass to stepper_. handedOver_ records
 * which side draws, and while it is set no frame timer is pending, so picture_ and content_ are
 * replaced after the steps are taken back.
 */
#include <app/views/widgets/MarqueeTitleField.h>

#include <app/views/widgets/CenteredTitleLabel.h>
#include <app/views/widgets/DesignTokens.h>
#include <app/views/widgets/ViewThread.h>
#include <platform/appearance/AppearanceProvider.h>
#include <platform/x11/X11ServerPicture.h>
#include <runtime/support/Clock.h>

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QScreen>
#include <QTextLayout>
#include <QTimer>
#include <QWindow>

#include <cmath>
#include <utility>

namespace ferrotune {

// A false result makes refreshMotion() start the scroll over, while a difference in color alone
// just rebuilds. A member added to Content has to be compared here too, or a change of it would
// rebuild without a restart.
bool MarqueeTitleField::Content::sameExceptColor(const Content& other) const
{
    return text == other.text && fontName == other.fontName && fontSize == other.fontSize && width == other.width &&
           height == other.height && scale == other.scale;
}

MarqueeTitleField::MarqueeTitleField(AppearanceProvider& appearance, const Clock& clock, QWidget* parent)
    : MarqueeTitleField(appearance, clock, Scheduler::qt(), parent)
{
}

MarqueeTitleField::MarqueeTitleField(AppearanceProvider& appearance, const Clock& clock, Scheduler& scheduler,
                                     QWidget* parent)
    : QWidget(parent), appearance_(appearance), clock_(clock), scheduler_(scheduler), backdrop_(*this)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Neither handler takes a value from its signal: refreshMotion() reads the motion setting and
    // the resolved colour afresh, so one call serves both.
    QObject::connect(&appearance_, &AppearanceProvider::accessibilityChanged, this, [this] { refreshMotion(); });
    QObject::connect(&appearance_, &AppearanceProvider::appearanceChanged, this, [this] { refreshMotion(); });
}

MarqueeTitleField::~MarqueeTitleField()
{
    // A pending frame callback captures this and the stepping thread works on picture_, so both
    // are ended before the members go.
    stopFrames();
}

void MarqueeTitleField::setStringValue(const QString& text)
{
    requireViewThread(this);
    if (text == text_) {
        return;
    }
    text_ = text;
    setAccessibleName(text);
    refreshMotion();
}

void MarqueeTitleField::setBackdrop(std::optional<QColor> color)
{
    // The stepping thread copies from a strip painted over the old backdrop. Once the steps are
    // back, the next serverPlacement() finds another backdrop in pictureSource_ and uploads a new
    // strip.
    takeStepsBack();
    backdrop_.set(color);
}

void MarqueeTitleField::setTextColor(std::optional<QColor> color)
{
    requireViewThread(this);
    textColor_ = color;
    // A colour alone neither starts nor stops the scroll: only the drawn
    // copies change, and a running scroll keeps its place.
    const Content content = currentContent();
    if (content_ && content_->sameExceptColor(content)) {
        // Setting a colour equal to the one already resolved changes nothing drawn, so it costs
        // neither a rebuild nor a repaint.
        if (*content_ != content) {
            rebuild(content);
            update();
        }
        return;
    }
    refreshMotion();
}

QColor MarqueeTitleField::resolvedTextColor() const
{
    return textColor_ ? *textColor_
                      : DesignTokens::Color::resolved(DesignTokens::Color::textPrimary(), appearance_.appearance());
}

void MarqueeTitleField::setTextMeasureForTest(std::function<double(const QString&, const QFont&)> measure)
{
    measureForTest_ = std::move(measure);
    refreshMotion();
}

double MarqueeTitleField::measure(const QString& text) const
{
    if (measureForTest_) {
        return measureForTest_(text, font());
    }
    return QFontMetricsF(font()).horizontalAdvance(text);
}

MarqueeTitleField::Content MarqueeTitleField::currentContent() const
{
    // The colour is stored resolved, so a change of appearance shows up as a changed Content even
    // when textColor_ is unset.
    const QFont& current = font();
    return Content{text_,           current.family(), resolvedTextColor(), current.pointSizeF(),
                   double(width()), double(height()), devicePixelRatioF()};
}

void MarqueeTitleField::rebuild(const Content& content)
{
    // Must come before content_ is replaced: stopStepping() turns the thread's last column into an
    // offset with the old scale, and the thread's plan still runs on a copy of the old metrics.
    takeStepsBack();
    content_ = content;
    measuredWidth_ = std::ceil(measure(content.text));
    // The inset counts on both sides: a field 200 wide leaves 196 for the text, and one narrower
    // than 4 leaves 0 instead of a negative width.
    metrics_ = MarqueeMetrics(measuredWidth_, std::max(content.width - 2 * textInset, 0.0), MarqueeMetrics::defaultGap,
                              MarqueeMetrics::defaultSpeed, MarqueeMetrics::defaultInitialHold);
    const QFontMetricsF fontMetrics(font());
    lineHeight_ = std::ceil(fontMetrics.ascent() + fontMetrics.descent() + fontMetrics.leading()) + 2;
}

// Asks the native window as well as the widget, as a window can be visible and yet not exposed. A
// window without a native handle counts as hidden.
bool MarqueeTitleField::isHiddenOnScreen() const
{
    const QWidget* top = window();
    const QWindow* handle = top ? top->windowHandle() : nullptr;
    return !handle || !handle->isVisible() || !handle->isExposed() || !isVisible();
}

// Can be called on any event that might matter: when the content is unchanged and the scroll
// already runs or rests as it should, it returns without touching the frames or asking for a
// repaint.
void MarqueeTitleField::refreshMotion(std::optional<bool> visible, std::optional<bool> reduceMotion)
{
    requireViewThread(this);
    const Content content = currentContent();
    bool rebuilt = false;
    bool restart = false;
    if (!content_ || *content_ != content) {
        // The first content counts as a restart too. With a new colour alone restart stays false,
        // so the check further down leaves startTime_ as it is.
        restart = !content_ || !content_->sameExceptColor(content);
        rebuild(content);
        rebuilt = true;
    }
    const bool hidden = visible ? !*visible : isHiddenOnScreen();

    bool run = false;
    if (metrics_.overflows() && !hidden) {
        run = reduceMotion ? !*reduceMotion : !appearance_.reduceMotion();
        if (rebuilt) {
            update();
        }
    } else if (!rebuilt) {
        // Nothing was rebuilt and the title fits or is hidden. A scroll still running goes on from
        // here with run false and is stopped below; otherwise there is nothing to do.
        if (!isMarqueeRunning_) {
            return;
        }
    } else {
        update();
    }

    if (!restart && run == isMarqueeRunning_) {
        return;
    }
    // The old frame and the stepping thread end before startFrames() sets a new start time, so no
    // two chains of frames run at once.
    stopFrames();
    isMarqueeRunning_ = run;
    update();
    if (run) {
        startFrames();
        ++animationStartCount_;
    }
}

double MarqueeTitleField::stripOffset() const
{
    if (!isMarqueeRunning_) {
        return 0;
    }
    return metrics_.offset(clock_.uptime() - startTime_);
}

double MarqueeTitleField::drawnOffset() const
{
    if (!isMarqueeRunning_) {
        return 0;
    }
    return metrics_.deviceOffset(clock_.uptime() - startTime_, content_ ? content_->scale : 1);
}

void MarqueeTitleField::startFrames()
{
    startTime_ = clock_.uptime();
    // With no painted offset serverPlacement() declines, so the first step of a new run goes
    // through paintEvent(). This follows stopFrames(), which may have stored an offset of the old
    // run.
    paintedOffset_.reset();
    scheduleFrame();
}

void MarqueeTitleField::stopFrames()
{
    stopStepping();
    if (frame_) {
        scheduler_.cancel(*frame_);
        frame_.reset();
    }
    releasePicture();
}

void MarqueeTitleField::releasePicture()
{
    // The thread copies from picture_, so it stops before the picture is destroyed. Clearing
    // pictureSource_ as well lets the next run upload again, even after an upload that failed.
    stopStepping();
    picture_.reset();
    pictureSource_.reset();
}

void MarqueeTitleField::scheduleFrame()
{
    const double elapsed = clock_.uptime() - startTime_;
    const double next = metrics_.nextDeviceStep(elapsed, content_ ? content_->scale : 1);
    // With no finite next step the text will not move again, so no timer is set and the chain of
    // frames ends here.
    if (!std::isfinite(next)) {
        return;
    }
    // For a step at 2.5 s and an elapsed time of 2.45 s the wait is 0.0501 s; at 2.495 s it would
    // be 0.0051 s and is raised to 0.016 s.
    frame_ = scheduler_.schedule(std::max(next - elapsed + pastStep, minimumFrameInterval), [this] { frame(); });
}

void MarqueeTitleField::frame()
{
    // The timer has fired, so its id is spent. takeStepsBack() reads an empty frame_ as a sign
    // that a new frame must be scheduled.
    frame_.reset();
    const double offset = drawnOffset();
    if (!paintedOffset_ || *paintedOffset_ != offset) {
        if (!drawStepOnServer(offset)) {
            update();
        }
    }
    // After a hand-over the thread times the coming steps itself; a frame scheduled here as well
    // would draw them twice.
    if (!handedOver_) {
        scheduleFrame();
    }
}

bool MarqueeTitleField::drawStepOnServer(double offset)
{
    const std::optional<ServerPlacement> placement = serverPlacement();
    if (!placement) {
        return false;
    }
    // Offsets are zero or negative, source columns zero or positive: an offset of -12.5 at scale 2
    // copies from column 25 of the strip.
    picture_->copyTo(QPoint(static_cast<int>(std::lround(-offset * placement->scale)), 0), placement->target,
                     placement->clip);
    paintedOffset_ = offset;
    ++serverStepCount_;
    // Another kind of clock, such as a manual one, keeps its steps on the scheduler, where frame()
    // draws them one by one.
    if (dynamic_cast<const SystemClock*>(&clock_)) {
        handStepsOver(*placement);
    }
    return true;
}

void MarqueeTitleField::handStepsOver(const ServerPlacement& placement)
{
    const double scale = placement.scale;
    // The plan runs on the stepping thread, so it holds copies of the metrics, start time and
    // scale rather than reading members the main thread may change. With a start of 100, scale 2
    // and a step at 3 s that brings the offset to -0.5, it returns uptime 103.0001 and column 1.
    X11PictureStepper::Plan plan = [metrics = metrics_, start = startTime_,
                                    scale](double uptime) -> std::optional<X11PictureStepper::Step> {
        const double next = metrics.nextDeviceStep(uptime - start, scale);
        if (!std::isfinite(next)) {
            return std::nullopt;
        }
        const double past = next + pastStep;
        return X11PictureStepper::Step{start + past,
                                       static_cast<int>(std::lround(-metrics.deviceOffset(past, scale) * scale))};
    };
    // The system clock reads a steady clock; it may be read on any thread.
    stepper_.start(*picture_, placement.target, placement.clip, std::move(plan),
                   [&clock = clock_] { return clock.uptime(); });
    handedOver_ = true;
    // Any widget in the window may come to cover the field, so the filter sits on the application.
    // It sees the events of the whole main thread, which is why it stays installed only while the
    // thread draws.
    qApp->installEventFilter(this);
}

void MarqueeTitleField::takeStepsBack()
{
    if (!handedOver_) {
        return;
    }
    stopStepping();
    // Stopping the thread leaves nothing to wake the field, so a scroll that goes on needs a frame
    // of its own. The test of frame_ prevents a second one.
    if (isMarqueeRunning_ && !frame_) {
        scheduleFrame();
    }
}

void MarqueeTitleField::stopStepping()
{
    if (!handedOver_) {
        return;
    }
    stepper_.stop();
    handedOver_ = false;
    // qApp is null once the application object is gone, which may happen before the field is
    // destroyed.
    if (qApp) {
        qApp->removeEventFilter(this);
    }
    // The thread does not write paintedOffset_, so its last column is turned back into an offset
    // here, the reverse of drawStepOnServer(): column 25 at scale 2 becomes -12.5. frame()
    // compares the next offset with it.
    if (const std::optional<int> column = stepper_.lastSourceX(); column && content_ && content_->scale > 0) {
        paintedOffset_ = -*column / content_->scale;
    }
}

std::optional<MarqueeTitleField::ServerPlacement> MarqueeTitleField::serverPlacement()
{
    // Only once Qt has drawn the running scroll: until then its image of the
    // window may hold something else there.
    if (!backdrop_.color() || !content_ || !paintedOffset_) {
        return std::nullopt;
    }
    const QColor backdrop = *backdrop_.color();
    const Content& content = *content_;
    // At a fractional scale the field's edges fall inside device pixels that
    // Qt blends with what lies beside it.
    const double scale = content.scale;
    // At scale 1.5 a field at x 5 would begin at device pixel 7.5. Whole scales such as 1 and 2
    // pass, which also makes the cast to int below exact.
    if (scale < 1 || scale != std::floor(scale)) {
        return std::nullopt;
    }
    QWidget* host = nativeParentWidget();
    QWindow* handle = host ? host->windowHandle() : nullptr;
    if (!handle || !handle->handle() || !handle->isExposed() || !isPlainlyOnTopWithin(host)) {
        return std::nullopt;
    }
    const WId window = handle->winId();
    // The font is compared beside the content because Content holds just its family and size, not
    // its weight or slant. The window counts because the picture was made for that one.
    if (!pictureSource_ || pictureSource_->window != window || pictureSource_->content != content ||
        pictureSource_->backdrop != backdrop || pictureSource_->font != font()) {
        picture_ =
            X11ServerPicture::upload(*handle, paintStrip(X11ServerPicture::imageFormatFor(*handle), scale, backdrop));
        pictureSource_ = PictureSource{content, backdrop, font(), window};
        pictureUploadCount_ += picture_ ? 1 : 0;
    }
    if (!picture_) {
        return std::nullopt;
    }
    const int factor = static_cast<int>(scale);
    // A field at (10, 4) of 200 by 20 points becomes, at scale 2, a target at (20, 8) of 400 by 40
    // pixels. visibleRegion() is in the field's own coordinates, so its rectangles are scaled
    // first and then moved by the same origin.
    const QPoint origin = mapTo(host, QPoint(0, 0)) * factor;
    ServerPlacement placement{QRect(origin, size() * factor), QRegion(), scale};
    for (const QRect& rect : visibleRegion()) {
        placement.clip += QRect(rect.topLeft() * factor + origin, rect.size() * factor);
    }
    return placement;
}

bool MarqueeTitleField::isPlainlyOnTopWithin(const QWidget* host) const
{
    // Climbs from the field to host and, at each level, maps the field's rectangle into the
    // parent, where the geometry of the siblings is given too.
    for (const QWidget* widget = this; widget && widget != host; widget = widget->parentWidget()) {
        const QWidget* parent = widget->parentWidget();
        // An effect (a fade) changes what the field's pixels become.
        if (!parent || widget->graphicsEffect()) {
            return false;
        }
        const QRect area(mapTo(parent, QPoint(0, 0)), size());
        // The children are in stacking order, the topmost last.
        bool above = false;
        for (const QObject* child : parent->children()) {
            if (child == widget) {
                above = true;
                continue;
            }
            const auto* sibling = qobject_cast<const QWidget*>(child);
            // Child windows have a surface of their own and do not count. A visible sibling counts
            // by its rectangle, even if it paints little or nothing there.
            if (above && sibling && !sibling->isWindow() && sibling->isVisible() &&
                sibling->geometry().intersects(area)) {
                return false;
            }
        }
    }
    // The loop ends before it looks at host, so its effect is checked here.
    return !host->graphicsEffect();
}

QImage MarqueeTitleField::paintStrip(QImage::Format format, double scale, const QColor& backdrop)
{
    // With a stride of 300 and a field 200 wide the strip covers 500 points, 1000 pixels at scale
    // 2. A copy starting as far in as one full stride still finds a whole field's width.
    const double extent = metrics_.stride() + width();
    QImage strip(static_cast<int>(std::ceil(extent * scale)), static_cast<int>(std::lround(height() * scale)), format);
    strip.setDevicePixelRatio(scale);
    strip.fill(backdrop);
    QPainter painter(&strip);
    setUpText(painter);
    drawCopies(painter, 0, extent);
    return strip;
}

void MarqueeTitleField::layOutText()
{
    const double scale = content_ ? content_->scale : devicePixelRatioF();
    auto source = std::make_tuple(text_, font(), scale);
    // Paints and strips share these glyphs, so as long as text, font and scale stay the same a
    // step costs no new shaping.
    if (glyphsSource_ == source) {
        return;
    }
    QTextLayout layout(text_, font(), this);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
    glyphs_ = layout.glyphRuns();
    glyphsHeight_ = line.isValid() ? line.height() : 0;
    glyphsSource_ = std::move(source);
    ++textLayoutCount_;
}

// Shared by paintEvent() and paintStrip(), so that steps the server draws look like those Qt
// paints.
void MarqueeTitleField::setUpText(QPainter& painter) const
{
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    painter.setPen(content_ ? content_->color : resolvedTextColor());
}

void MarqueeTitleField::drawCopies(QPainter& painter, double offset, double extent)
{
    layOutText();
    // Centres the line in the field and the glyphs in the line: a height of 30, a line of 17 and
    // glyphs of 15 give 6.5 + 1 = 7.5.
    const double top = (height() - lineHeight_) / 2 + (lineHeight_ - glyphsHeight_) / 2;
    const double stride = metrics_.stride();
    // A stride of 0 draws one copy and ends, where the loop would otherwise not advance. With
    // stride 300, offset -250, extent 200 and a text 280 wide, copy 0 starts at -248 and still
    // reaches in, copy 1 starts at 52, and copy 2 at 352 ends the loop.
    for (int copy = 0; stride > 0 || copy == 0; ++copy) {
        const double left = textInset + offset + copy * stride;
        if (left >= extent) {
            break;
        }
        if (left + measuredWidth_ + 2 <= 0) {
            continue;
        }
        for (const QGlyphRun& run : std::as_const(glyphs_)) {
            painter.drawGlyphRun(QPointF(left, top), run);
        }
    }
}

void MarqueeTitleField::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    backdrop_.paint(painter, *event);
    setUpText(painter);
    if (!isMarqueeRunning_) {
        drawElidedLine(painter, QRectF(textInset, 0, std::max(width() - 2 * textInset, 0.0), height()), text_);
        return;
    }
    // Read from the clock again, not handed on by frame(), so a late paint shows the text where it
    // belongs now. Storing it is also what lets serverPlacement() take over the next steps.
    const double offset = drawnOffset();
    paintedOffset_ = offset;
    painter.setClipRect(rect());
    drawCopies(painter, offset, width());
}

void MarqueeTitleField::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    refreshMotion();
}

void MarqueeTitleField::moveEvent(QMoveEvent* event)
{
    // The thread copies to a rectangle fixed at the hand-over. The next frame on the main thread
    // works out the new one.
    takeStepsBack();
    QWidget::moveEvent(event);
}

void MarqueeTitleField::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ScreenChangeInternal) {
        refreshMotion();
    }
}

void MarqueeTitleField::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The field may have come into another window since it was last shown, so the watch is renewed
    // before the state is read.
    watchWindow();
    refreshMotion();
}

void MarqueeTitleField::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    refreshMotion();
}

void MarqueeTitleField::watchWindow()
{
    QWindow* handle = window() ? window()->windowHandle() : nullptr;
    // Showing the field again in the same window must not connect the signals a second time.
    if (handle == watchedWindow_) {
        return;
    }
    // The pointer clears itself when the old window is destroyed, and then there is no filter left
    // to remove.
    if (watchedWindow_) {
        watchedWindow_->removeEventFilter(this);
    }
    for (auto& connection : windowConnections_) {
        QObject::disconnect(connection);
    }
    watchedWindow_ = handle;
    if (!handle) {
        return;
    }
    // Exposure (covered or not) arrives as events on the window; the rest as
    // its signals.
    handle->installEventFilter(this);
    windowConnections_[0] = QObject::connect(handle, &QWindow::activeChanged, this, [this] { refreshMotion(); });
    windowConnections_[1] = QObject::connect(handle, &QWindow::visibleChanged, this, [this] { refreshMotion(); });
    windowConnections_[2] = QObject::connect(handle, &QWindow::screenChanged, this, [this] { refreshMotion(); });
}

bool MarqueeTitleField::eventFilter(QObject* watched, QEvent* event)
{
    // While the stepping thread draws, anything in the window that shows,
    // hides, moves or restacks may come to lie over the field: take the
    // steps back before Qt paints it.
    if (handedOver_ && watched->isWidgetType()) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::ZOrderChange:
        case QEvent::ParentChange:
            // The application's filter also sees widgets of other windows, which cannot be stacked
            // over the field inside its own.
            if (static_cast<QWidget*>(watched)->window() == window()) {
                takeStepsBack();
            }
            break;
        default:
            break;
        }
    }
    if (watched == watchedWindow_ && event->type() == QEvent::Expose) {
        takeStepsBack();
        // Qt's image of the window holds the title where Qt last painted it,
        // not where the server has drawn it since: marked now, before the
        // window handles the exposure, the field is painted afresh instead
        // of copied from that image.
        if (isMarqueeRunning_) {
            update();
        }
        // Runs before the window handles it: look again once it has.
        QTimer::singleShot(0, this, [this] { refreshMotion(); });
    }
    // The event is watched but not consumed, so it still reaches its receiver.
    return QWidget::eventFilter(watched, event);
}

} // namespace ferrotune
