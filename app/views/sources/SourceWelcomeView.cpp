/*
 * Runs the welcome page: a message, an import button and reels that turn together as decoration.
 * present() maps a phase to texts, button states and input locks. One reel at a time is the
 * driver, named by linkedDriver_, and its frames move the others through follow(). stopAnimation()
 * is the common way to bring the reels home and cancel a waiting reveal. Deferred work carries a
 * copy of generation_ and does nothing once that number has moved on, and reveal() is accepted
 * only after present() has entered the revealing phase.
 */
#include <app/views/sources/SourceWelcomeView.h>

#include <app/texts/SourceTexts.h>
#include <app/views/wheel/WheelPicker.h>
#include <app/views/widgets/DesignTokens.h>
#include <app/views/widgets/ProductLogo.h>
#include <app/views/window/PlayerSectionDividerView.h>
#include <platform/appearance/AppearanceProvider.h>
#include <runtime/support/Clock.h>

#include <QHoverEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace ferrotune {
namespace {

namespace t = texts::sources;

// Built on first use and then kept, in the order of reels_, because displayPlaceholders() indexes
// both with the same number.
const std::array<QStringList, 3>& placeholderTables()
{
    static const std::array<QStringList, 3> tables{t::welcomeGroupPlaceholders(), t::welcomeCollectionPlaceholders(),
                                                   t::welcomeSongPlaceholders()};
    return tables;
}

// The nine placeholder rows of a reel: its three titles over and over.
QStringList placeholderRows(const QStringList& table)
{
    QStringList rows;
    for (int i = 0; i < WelcomeReelView::rowCount; ++i) {
        // The remainder repeats the table: with three titles, rows 0 to 8 take titles 0, 1, 2, 0,
        // 1, 2 and so on. The table must not be empty, as the remainder would then divide by zero.
        rows << table.at(i % table.size());
    }
    return rows;
}

// The phases in which present() locks the reels and the import button.
bool isProgress(SourceWelcomeView::Phase phase)
{
    using Phase = SourceWelcomeView::Phase;
    return phase == Phase::authenticating || phase == Phase::loadingCatalog || phase == Phase::ready ||
           phase == Phase::revealing;
}

} // namespace

// MARK: - Reel

WelcomeReelView::WelcomeReelView(const WheelEnvironment& environment, QWidget* parent)
    : QWidget(parent), picker_(new WheelPicker(t::welcomeReelName(), environment, this))
{
    picker_->setAllowsRangeActions(false);
}

void WelcomeReelView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    picker_->setGeometry(rect());
}

// The flag is kept next to the picker's own lock because the page asks for it in useDriver(),
// reelCommitted() and routeScrollInput().
void WelcomeReelView::setManualInputEnabled(bool enabled)
{
    manualInputEnabled_ = enabled;
    picker_->setInputLocked(!enabled);
}

void WelcomeReelView::show(const QStringList& titles, bool animated, double duration, double minimumTravel)
{
    // Brings any list to exactly rowCount rows, cutting a longer one and padding a shorter one
    // with blanks. Four titles are followed by five empty rows. With equal lengths, a position on
    // one reel means the same row on the others.
    rows_ = titles.mid(0, rowCount);
    while (rows_.size() < rowCount) {
        rows_ << QString();
    }
    picker_->configure(rows_, homeRow, {}, {});
    // The roll ends on homeRow, so it is started only if the projection has a display index for
    // that row.
    if (animated && picker_->projection().displayIndex(homeRow)) {
        picker_->rollSelection(homeRow, duration, minimumTravel, {});
    }
}

// MARK: - Page

SourceWelcomeView::SourceWelcomeView(AppearanceProvider& appearance, const WheelEnvironment& environment,
                                     QWidget* parent)
    : WelcomePageView(parent),
      appearance_(appearance),
      title_(new QLabel(t::welcomeTitle(), this)),
      message_(new QLabel(t::welcomeGreeting(), this)),
      artwork_(new WelcomeArtworkView(appearance, this)),
      primary_(new QPushButton(t::welcomeImportButton(), this)),
      secondary_(new QPushButton(t::welcomeChangeSource(), this)),
      divider_(new PlayerSectionDividerView(appearance, this)),
      scrollRouter_(environment.clock ? *environment.clock : Clock::system())
{
    resize(250, 132);
    for (QLabel* label : {title_, message_}) {
        label->setWordWrap(false);
        label->setTextFormat(Qt::PlainText);
    }
    title_->setFont(DesignTokens::Font::collection());
    message_->setFont(DesignTokens::Font::body());
    primary_->setFont(DesignTokens::Font::system(10));
    secondary_->setFont(DesignTokens::Font::caption());
    secondary_->setFlat(true);
    connect(primary_, &QPushButton::clicked, this, [this] { activatePrimary(); });
    connect(secondary_, &QPushButton::clicked, this, [this] { changeSource(); });
    for (int i = 0; i < 3; ++i) {
        auto* reel = new WelcomeReelView(environment, this);
        reels_.at(static_cast<std::size_t>(i)) = reel;
        WheelPicker* picker = reel->picker();
        // The index is captured by value, as i is gone by the time the picker calls.
        picker->onInteraction = [this, i] { useDriver(i); };
        // Only the driver's frames move the other reels. Without this test the followers' own
        // frames would call follow() in turn and the reels would push each other.
        picker->onPresentationFrame = [this, i](const WheelFrame&) {
            if (linkedDriver_ == i) {
                follow(i);
            }
        };
        picker->onCommit = [this, i](std::int64_t source) { reelCommitted(i, source); };
    }
    setAccessibleName(t::welcomeAccessibleName());
    // Makes Qt deliver the hover events that event() uses to tell the router which reel lies under
    // the pointer.
    setAttribute(Qt::WA_Hover);
    connect(&appearance_, &AppearanceProvider::appearanceChanged, this, [this] { applyAppearance(); });
    // If reduced motion is switched on during an animation, it is finished at once, and a waiting
    // completion still gets its call.
    connect(&appearance_, &AppearanceProvider::accessibilityChanged, this, [this] {
        if (appearance_.reduceMotion()) {
            stopAnimation(true);
        }
    });
    layoutPage();
    applyAppearance();
    displayPlaceholders(false);
    // Starts from a different phase so that present() sees a real change to welcome and does the
    // work it reserves for entering a phase.
    phase_ = Phase::player;
    present(Phase::welcome, t::welcomeGreeting());
}

SourceWelcomeView::~SourceWelcomeView()
{
    // Nothing scheduled may reach the page once it is gone.
    ++generation_;
    // The pickers are children and are destroyed by the base class, after this class's members are
    // gone. A callback fired in between would reach dead members, so all three are removed first.
    for (WelcomeReelView* reel : reels_) {
        reel->picker()->onPresentationFrame = nullptr;
        reel->picker()->onInteraction = nullptr;
        reel->picker()->onCommit = nullptr;
    }
}

void SourceWelcomeView::resizeEvent(QResizeEvent* event)
{
    WelcomePageView::resizeEvent(event);
    layoutPage();
}

bool SourceWelcomeView::event(QEvent* event)
{
    // Hover reaches the page wherever the pointer moves over it, also over
    // a reel, whose picker takes no moves without a button; the hover leave
    // comes only when the pointer leaves the page itself.
    if (event->type() == QEvent::HoverMove) {
        const std::optional<int> column = reelAt(static_cast<QHoverEvent*>(event)->position().toPoint());
        scrollRouter_.pointerMoved(column ? reel(*column)->picker() : nullptr);
    } else if (event->type() == QEvent::HoverLeave) {
        scrollRouter_.pointerMoved(nullptr);
    }
    return WelcomePageView::event(event);
}

// Takes page coordinates and gives no value between or outside the reels.
std::optional<int> SourceWelcomeView::reelAt(QPoint point) const
{
    for (int i = 0; i < static_cast<int>(reels_.size()); ++i) {
        if (reels_.at(static_cast<std::size_t>(i))->geometry().contains(point)) {
            return i;
        }
    }
    return std::nullopt;
}

void SourceWelcomeView::layoutPage()
{
    const int w = width();
    const int primaryX = w - 86;
    artwork_->setGeometry(8, 16, 32, 32);
    title_->setGeometry(48, 7, std::max(w - 56, 0), 12);
    primary_->setGeometry(primaryX, 22, 78, 20);
    // The message stops 6 pixels before the button: at a width of 250 the button starts at 164 and
    // the message runs from 48 to 158.
    message_->setGeometry(48, 21, std::max(primaryX - 54, 0), 22);
    secondary_->setGeometry(46, 46, 72, 14);
    divider_->setGeometry(w / 2 - 37, 61, 74, 1);
    // The first reel has a fixed width, and the other two share the rest. At a width of 250 the
    // third starts at 184 * 0.5 + 60 = 152, which gives both 92 pixels. On a very narrow page the
    // widths are held at zero.
    const int s = static_cast<int>(std::lround((w - 66) * 0.5 + 60));
    reels_[0]->setGeometry(6, 70, 54, 54);
    reels_[1]->setGeometry(60, 70, std::max(s - 60, 0), 54);
    reels_[2]->setGeometry(s, 70, std::max(w - 6 - s, 0), 54);
}

void SourceWelcomeView::applyAppearance()
{
    namespace c = DesignTokens::Color;
    const Appearance look = appearance_.appearance();
    title_->setStyleSheet(QStringLiteral("color: %1;").arg(DesignTokens::Color::styleName(c::textSecondary(), look)));
    message_->setStyleSheet(QStringLiteral("color: %1;").arg(DesignTokens::Color::styleName(c::textPrimary(), look)));
    primary_->setStyleSheet(QStringLiteral("color: %1;").arg(DesignTokens::Color::styleName(c::textPrimary(), look)));
    secondary_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0; text-align: left; }")
                                  .arg(DesignTokens::Color::styleName(c::textSecondary(), look)));
}

// May be called repeatedly with the same phase: texts and locks are set again, but animations are
// stopped and placeholders restored only when the phase changes.
void SourceWelcomeView::present(Phase phase, const QString& message)
{
    const Phase previous = phase_;
    phase_ = phase;
    const bool entersProgress =
        (phase == Phase::authenticating || phase == Phase::loadingCatalog || phase == Phase::ready) &&
        phase != previous;
    // Drops a waiting completion without calling it. reveal() must therefore follow
    // present(Phase::revealing), not precede it.
    if (entersProgress || (phase == Phase::revealing && previous != Phase::revealing)) {
        stopAnimation(false);
    }
    const bool locked = isProgress(phase);
    for (WelcomeReelView* reel : reels_) {
        reel->setManualInputEnabled(!locked);
    }
    primary_->setEnabled(!locked);
    switch (phase) {
    case Phase::catalogUnavailable:
        primary_->setText(t::welcomeRetryButton());
        break;
    case Phase::authenticating:
        primary_->setText(t::welcomeConnectingButton());
        break;
    case Phase::loadingCatalog:
        primary_->setText(t::welcomePreparingButton());
        break;
    // Also covers the welcome phase, whose title is replaced just below by the one with the plus
    // sign.
    default:
        primary_->setText(t::welcomeImportButton());
        break;
    }
    if (phase == Phase::welcome) {
        // The system's "plus" symbol stands before the title.
        primary_->setText(QStringLiteral("+ ") + t::welcomeImportButton());
        secondary_->setVisible(false);
        // The message only decides between two fixed lines, by its prefix. Its own wording goes
        // into the tooltip and the accessible description.
        message_->setText(message.startsWith(t::importFailurePrefix()) ? t::welcomeConnectionFailed()
                                                                         : t::welcomeGreeting());
    } else {
        secondary_->setVisible(phase == Phase::catalogUnavailable);
        switch (phase) {
        case Phase::authenticating:
            message_->setText(t::welcomeConnecting());
            break;
        case Phase::loadingCatalog:
            message_->setText(t::welcomePreparing());
            break;
        case Phase::catalogUnavailable:
            message_->setText(t::welcomeCatalogNotReady());
            break;
        case Phase::ready:
        case Phase::revealing:
            message_->setText(t::welcomeServed());
            break;
        // Phases without a line of their own leave the last text standing.
        default:
            break;
        }
    }
    message_->setToolTip(message);
    message_->setAccessibleDescription(message);
    // Only on entry, so a repeated call does not snatch the reels from a user who is turning them.
    if ((phase == Phase::welcome || phase == Phase::catalogUnavailable) && phase != previous) {
        displayPlaceholders(false);
    }
}

void SourceWelcomeView::displayPlaceholders(bool animated)
{
    // The link is cut while the reels are refilled, so that a frame from one does not move another
    // that still has its old rows. Afterwards the first reel becomes the driver, and rolling it
    // alone carries the others along.
    linkedDriver_.reset();
    for (std::size_t i = 0; i < reels_.size(); ++i) {
        const QStringList& table = placeholderTables().at(i);
        reels_.at(i)->picker()->setColumnName(table.front());
        reels_.at(i)->show(placeholderRows(table), false, introDuration, 0);
    }
    linkedDriver_ = 0;
    if (animated) {
        WheelPicker* driver = reels_[0]->picker();
        if (driver->projection().displayIndex(WelcomeReelView::homeRow)) {
            driver->rollSelection(WelcomeReelView::homeRow, introDuration, introMinimumTravel, {});
        }
    }
}

// Plays at most once in the life of the page. A call in another phase does not use up that chance.
// The argument, when given, overrides the system's reduced motion setting, and reduced motion
// shows the placeholders without the roll.
void SourceWelcomeView::playIntroIfNeeded(std::optional<bool> reduceMotion)
{
    if (introPlayed_ || phase_ != Phase::welcome) {
        return;
    }
    introPlayed_ = true;
    displayPlaceholders(!reduceMotion.value_or(appearance_.reduceMotion()));
}

void SourceWelcomeView::reveal(const std::vector<QStringList>& rows, std::function<void()> completion)
{
    // Refuses a second reveal while one is waiting, which would replace the first completion
    // before it was called.
    if (phase_ != Phase::revealing || revealPending_) {
        return;
    }
    // The timer keeps this number. If it is 5 and stopAnimation() runs first, generation_ becomes
    // 6 and the timer does nothing.
    const int generation = ++generation_;
    for (std::size_t i = 0; i < reels_.size(); ++i) {
        // A column without rows is shown blank rather than with its old placeholders.
        reels_.at(i)->show(i < rows.size() ? rows.at(i) : QStringList(), false, introDuration, 0);
    }
    animationCompletion_ = std::move(completion);
    revealPending_ = true;
    QPointer<SourceWelcomeView> self(this);
    // The completion runs on a later turn of the event loop, never inside reveal(), so the caller
    // can finish its own work first.
    QTimer::singleShot(0, this, [self, generation] {
        if (self && self->generation_ == generation) {
            self->stopAnimation(true);
        }
    });
}

void SourceWelcomeView::stopAnimation(bool completing)
{
    // Invalidates a reveal timer that has not fired yet.
    ++generation_;
    revealPending_ = false;
    scrollRouter_.awaitNewBurst();
    // Unlinked before the reels are moved, so that bringing the driver home does not drag the
    // others.
    linkedDriver_.reset();
    for (WelcomeReelView* reel : reels_) {
        reel->picker()->cancelSpin();
        reel->picker()->select(WelcomeReelView::homeRow);
        reel->picker()->cancelPresses();
    }
    // Taken out before the call, so that a completion that leads back here finds nothing to run
    // twice. When completing is false it is discarded.
    auto completion = std::exchange(animationCompletion_, nullptr);
    if (completing && completion) {
        completion();
    }
}

// Makes the reel the user has touched the driver. The others lose their spin and motion, while the
// driver loses only its spin, because its motion is the one now beginning. A locked reel is
// ignored.
void SourceWelcomeView::useDriver(int index)
{
    WelcomeReelView* driver = reels_.at(static_cast<std::size_t>(index));
    if (!driver->manualInputEnabled()) {
        return;
    }
    linkedDriver_.reset();
    for (WelcomeReelView* reel : reels_) {
        if (reel != driver) {
            reel->picker()->cancelSpin();
            reel->picker()->cancelMotion();
        }
    }
    driver->picker()->cancelSpin();
    linkedDriver_ = index;
    // Aligns the other reels at once instead of waiting for the driver's next frame.
    follow(index);
}

void SourceWelcomeView::follow(int driver)
{
    const double position = reels_.at(static_cast<std::size_t>(driver))->picker()->position();
    for (int i = 0; i < static_cast<int>(reels_.size()); ++i) {
        if (i == driver) {
            continue;
        }
        WheelPicker* picker = reels_.at(static_cast<std::size_t>(i))->picker();
        const auto count = static_cast<double>(picker->displayValues().size());
        double target = 0;
        if (count > 0 && std::isfinite(position)) {
            // std::fmod keeps the sign of its first argument, so the count is added and the
            // remainder taken again. With 9 rows, -1.5 becomes 7.5 and 10.5 becomes 1.5. An empty
            // reel or a position that is not finite gives 0.
            target = std::fmod(std::fmod(position, count) + count, count);
        }
        // move() gets a distance, not a position: from 7 to 7.5 it is half a row height.
        picker->move((target - picker->position()) * WheelPicker::rowHeight);
    }
}

void SourceWelcomeView::reelCommitted(int index, std::int64_t source)
{
    WelcomeReelView* reel = reels_.at(static_cast<std::size_t>(index));
    // Reels always return home after a commit. The test for homeRow ends the cycle, should that
    // return be committed as well.
    if (!reel->manualInputEnabled() || source == WelcomeReelView::homeRow) {
        return;
    }
    // With reduced motion the reel is set to the home row directly instead of going through
    // commitSelection().
    if (appearance_.reduceMotion()) {
        reel->picker()->select(WelcomeReelView::homeRow);
    } else {
        reel->picker()->commitSelection(WelcomeReelView::homeRow, std::nullopt);
    }
}

void SourceWelcomeView::activatePrimary()
{
    // A disabled button sends no click, but this method can also be called directly, and the
    // progress phases must hold then too.
    if (!primary_->isEnabled()) {
        return;
    }
    // The reels are at rest and a waiting reveal is dropped before the receiver reacts, as it may
    // well call present() from within the callback.
    stopAnimation(false);
    if (onPrimary) {
        onPrimary();
    }
}

void SourceWelcomeView::changeSource()
{
    stopAnimation(false);
    if (onChangeSource) {
        onChangeSource();
    }
}

bool SourceWelcomeView::routeWheelEvent(const QWheelEvent& event)
{
    const ScrollSample sample = reader_.read(event);
    // Uses the global position because the event may have been delivered to another widget with
    // its own coordinates.
    return routeScrollInput(sample, reelAt(mapFromGlobal(event.globalPosition()).toPoint()));
}

bool SourceWelcomeView::routeScrollInput(const ScrollSample& sample, std::optional<int> column)
{
    WelcomeReelView* reel = column ? reels_.at(static_cast<std::size_t>(*column)) : nullptr;
    WheelPicker* candidate = reel ? reel->picker() : nullptr;
    // A gesture starts with a sample that carries no phase at all, as from a plain mouse wheel, or
    // with the began phase. Momentum never starts one.
    const bool startsGesture = !sample.momentum && (!sample.phase || sample.phase.testFlag(ScrollPhase::began));
    // A new gesture on an unlocked reel stops the spin of all reels, so that a roll still running
    // does not work against the user's hand. Later samples of the gesture skip this.
    if (startsGesture && reel && reel->manualInputEnabled()) {
        for (WelcomeReelView* each : reels_) {
            each->picker()->cancelSpin();
        }
    }
    // The router gets every sample, also with no reel under the pointer, and its answer tells the
    // caller whether the sample was taken.
    return scrollRouter_.route(sample, candidate);
}

} // namespace ferrotune
