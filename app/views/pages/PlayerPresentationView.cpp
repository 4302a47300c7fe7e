/*
 * Shows one of several pages in the panel's area and switches between them. The show calls other
 * than showPlayer go through showPage, which cancels a running cross-fade, puts the view into its
 * slot and places it over the hidden player. showPlayer either switches at once or starts an
 * animation that ends in finishPlayerTransition. Both routes reset through cancelTransition, which
 * raises transitionSerial_ so that a late signal from an older fade can be told apart. Slots are
 * QPointers, since views may be deleted from outside between calls.
 */
#include <app/views/pages/PlayerPresentationView.h>

#include <app/views/about/ProductAboutView.h>
#include <app/views/widgets/DesignSurface.h>
#include <app/views/widgets/ViewThread.h>
#include <app/views/window/PlayerWindowView.h>
#include <platform/appearance/AppearanceProvider.h>

#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QVariantAnimation>

namespace ferrotune {

namespace {

// Takes every click while a cross-fade runs.
class ClickShield final : public QWidget {
public:
    explicit ClickShield(QWidget* parent) : QWidget(parent) { hide(); }

protected:
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
    void wheelEvent(QWheelEvent* event) override { event->accept(); }
};

// A single cubic segment that has to end at (1, 1). Its control points mirror each other around
// the centre, so half the time gives exactly half the progress.
QEasingCurve easeInEaseOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

void hideIf(QWidget* page)
{
    if (page) {
        page->hide();
    }
}

} // namespace

PlayerPresentationView::PlayerPresentationView(PlayerWindowView* player, AppearanceProvider& appearance,
                                               QWidget* parent)
    : QWidget(parent), player_(player)
{
    // The frame is read before the player is reparented and moved to (0, 0); afterwards the
    // original position would be lost.
    setGeometry(player->geometry());
    player->setParent(this);
    player->move(0, 0);
    player->show();
    clickShield_ = new ClickShield(this);
    QPointer<PlayerPresentationView> self(this);
    // The signal can come for other accessibility changes and with no fade running;
    // finishPlayerTransition returns at once when there is nothing to finish.
    QObject::connect(&appearance, &AppearanceProvider::accessibilityChanged, this, [self, &appearance] {
        if (self && appearance.reduceMotion()) {
            self->finishPlayerTransition();
        }
    });
    layoutPages();
}

PlayerPresentationView::~PlayerPresentationView() = default;

template <typename View>
void PlayerPresentationView::showPage(Page page, QPointer<View>& slot, View* view,
                                      std::initializer_list<QWidget*> hiddenBefore,
                                      std::initializer_list<QWidget*> hiddenAfter)
{
    requireViewThread(this);
    // Comes first so that the leaving pages get their full opacity back and the pending completion
    // is dropped before any slot changes.
    cancelTransition();
    for (QWidget* hidden : hiddenBefore) {
        hideIf(hidden);
    }
    page_ = page;
    // Passing the view already in the slot must not detach it: detach posts a deletion, and the
    // page just shown would vanish at the next turn of the event loop.
    if (slot && slot != view) {
        detach(slot);
    }
    slot = view;
    // setParent hides a widget and puts it on top of its siblings, hence the show() and the raised
    // shield below.
    if (view->parentWidget() != this) {
        view->setParent(this);
    }
    player_->cancelNamePresses();
    player_->hide();
    for (QWidget* hidden : hiddenAfter) {
        hideIf(hidden);
    }
    view->setGeometry(rect());
    view->show();
    clickShield_->raise();
}

void PlayerPresentationView::showWelcome(WelcomePageView* welcome)
{
    showPage(Page::welcome, welcome_, welcome, {about_, management_}, {});
}

void PlayerPresentationView::showImport(SourceFormPageView* sourceImport)
{
    showPage(Page::sourceImport, sourceImport_, sourceImport, {about_}, {management_, welcome_});
}

void PlayerPresentationView::showManagement(SourceFormPageView* management)
{
    showPage(Page::management, management_, management, {about_}, {welcome_, sourceImport_});
}

void PlayerPresentationView::showAbout(ProductAboutView* about)
{
    // The old card is in the first list, so it is hidden before the slot changes. When the same
    // card is passed again, view->show() brings it back.
    showPage(Page::about, about_, about, {about_}, {welcome_, management_, sourceImport_});
}

void PlayerPresentationView::showPlayer(bool animated, std::function<void()> completion)
{
    requireViewThread(this);
    if (page_ == Page::player) {
        // During a fade the first caller's completion stays pending and this one is dropped.
        if (!isTransitioning_ && completion) {
            completion();
        }
        return;
    }
    // Has to be read before page_ changes below; an empty pointer here leads to the immediate
    // switch.
    QPointer<WelcomePageView> fadeSource = page_ == Page::welcome ? welcome_ : nullptr;
    cancelTransition();
    hideIf(about_);
    page_ = Page::player;
    hideIf(management_);
    player_->show();
    if (!animated || !fadeSource) {
        hideIf(welcome_);
        if (completion) {
            completion();
        }
        return;
    }

    isTransitioning_ = true;
    transitionCompletion_ = std::move(completion);
    // Read after cancelTransition raised it. For example, this fade gets 1; a later showImport
    // raises the serial to 2, and a finished signal carrying 1 is ignored.
    const int serial = transitionSerial_;
    // Set in the same call that shows the player, before the event loop can paint, so the player
    // does not flash at full opacity.
    setOpacity(player_, 0);
    setOpacity(fadeSource, 1);
    fadeSource->show();
    clickShield_->setGeometry(rect());
    clickShield_->show();
    clickShield_->raise();

    auto* fade = new QVariantAnimation(this);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setDuration(crossFadeMilliseconds);
    fade->setEasingCurve(easeInEaseOut());
    // The two opacities add up to 1: at progress 0.25 the player has 0.25 and the welcome page
    // 0.75. The welcome page may be deleted in mid-fade, so its pointer is checked at each step.
    QObject::connect(fade, &QVariantAnimation::valueChanged, this, [this, fadeSource](const QVariant& value) {
        const double progress = value.toDouble();
        setOpacity(player_, progress);
        if (fadeSource) {
            setOpacity(fadeSource, 1 - progress);
        }
    });
    QPointer<PlayerPresentationView> self(this);
    QObject::connect(fade, &QAbstractAnimation::finished, this, [self, serial] {
        if (self && self->transitionSerial_ == serial && self->page_ == Page::player) {
            self->finishPlayerTransition();
        }
    });
    crossFade_ = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void PlayerPresentationView::finishPlayerTransition()
{
    requireViewThread(this);
    if (!isTransitioning_) {
        return;
    }
    // Taken out before cancelTransition clears it, and run last: the completion may itself show
    // another page and must find the switch settled.
    std::function<void()> completion = std::move(transitionCompletion_);
    cancelTransition();
    if (page_ == Page::player) {
        hideIf(welcome_);
        player_->show();
        if (completion) {
            completion();
        }
    }
}

void PlayerPresentationView::cancelTransition()
{
    // Serial, completion and flag change before stop(), so a finished signal arriving during the
    // stop no longer matches and cannot run the completion.
    ++transitionSerial_;
    transitionCompletion_ = nullptr;
    isTransitioning_ = false;
    if (crossFade_) {
        crossFade_->stop(); // deletes itself
    }
    clickShield_->hide();
    setOpacity(player_, 1);
    if (welcome_) {
        setOpacity(welcome_, 1);
    }
}

void PlayerPresentationView::setOpacity(QWidget* page, double opacity)
{
    // The parts of a page that paint their own backdrop are opaque only
    // while no effect fades the page: the panel's surface must be painted
    // under them during a fade.
    if (opacity >= 1) {
        // Full opacity is expressed as no effect at all. The backdrops are refreshed only when an
        // effect appears or goes, not at each step of the fade.
        if (page->graphicsEffect()) {
            page->setGraphicsEffect(nullptr);
            OpaqueBackdrop::refreshWithin(*page);
        }
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(page->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(page);
        page->setGraphicsEffect(effect);
        OpaqueBackdrop::refreshWithin(*page);
    }
    effect->setOpacity(opacity);
}

double PlayerPresentationView::opacityOf(const QWidget* page)
{
    const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(page->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

// Empties the slot that holds the page but leaves page_ alone, so until the next show call the
// current page may have an empty slot. Deletion is deferred, which lets a page be detached from
// within its own handler.
void PlayerPresentationView::detach(QWidget* page)
{
    requireViewThread(this);
    if (!page) {
        return;
    }
    bool attached = false;
    auto release = [&](auto& slot) {
        if (slot == page) {
            slot = nullptr;
            attached = true;
        }
    };
    release(welcome_);
    release(sourceImport_);
    release(management_);
    release(about_);
    if (!attached) {
        return;
    }
    page->hide();
    // Without a parent the page is no longer found by childAt, nor deleted by the container's
    // destructor.
    page->setParent(nullptr);
    page->deleteLater();
}

QWidget* PlayerPresentationView::hitTest(QPoint point) const
{
    if (!rect().contains(point)) {
        return nullptr;
    }
    // Answered from the flag, so the result does not depend on the shield's stacking.
    if (isTransitioning_) {
        return const_cast<PlayerPresentationView*>(this);
    }
    QWidget* hit = childAt(point);
    return hit ? hit : const_cast<PlayerPresentationView*>(this);
}

void PlayerPresentationView::layoutPages()
{
    // Hidden pages are resized too, so the player has the right size when showPlayer reveals it.
    for (QWidget* page :
         {static_cast<QWidget*>(about_.data()), static_cast<QWidget*>(player_), static_cast<QWidget*>(welcome_.data()),
          static_cast<QWidget*>(sourceImport_.data()), static_cast<QWidget*>(management_.data())}) {
        if (page) {
            page->setGeometry(rect());
        }
    }
    clickShield_->setGeometry(rect());
}

void PlayerPresentationView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutPages();
}

} // namespace ferrotune
