// The reel's direct input: wheel events, keys, pinches, and presses on the
// pooled rows (a click, or a long press of 0.5 s cancelled by moving more
// than 6 points or leaving the row).

#include <app/views/wheel/WheelPicker.h>

#include <app/texts/WheelTexts.h>
#include <app/views/wheel/WheelPickerInternals.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

#include <cmath>

namespace ferrotune {

// MARK: - Events

void WheelPicker::wheelEvent(QWheelEvent* event)
{
    // Accepted even when handleScrollInput() drops the sample, for example while a spin runs, so
    // the wheel event does not go on to scroll a parent widget.
    handleScrollInput(scrollReader_.read(*event));
    event->accept();
}

void WheelPicker::keyPressEvent(QKeyEvent* event)
{
    // Only these four modifiers count. The keypad modifier is left out on purpose of the mask, so
    // Enter on the numeric keypad still activates a row.
    const Qt::KeyboardModifiers held =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // An ignored key event is passed on by Qt to the parent widget, so shortcuts with modifiers
    // and keys pressed during a spin stay usable elsewhere.
    if (isSpinning_ || inputLocked_ || shownCount() == 0 || held != Qt::NoModifier) {
        event->ignore();
        return;
    }
    // While a landing runs, its target counts as the current row. Otherwise it is the selected
    // row, or row 0 when nothing is selected.
    const std::int64_t current = snapStarted_ ? snapIndex_ : visibleSelectedIndex_.value_or(0);
    switch (event->key()) {
    case Qt::Key_Down:
        stepWithKeyboard(+1);
        break;
    case Qt::Key_Up:
        stepWithKeyboard(-1);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Holding Return acts once. Otherwise the repeats would go on toggling the lock of the
        // selected row. The repeats are still accepted below.
        if (!event->isAutoRepeat()) {
            activateVisibleRow(current, std::nullopt);
        }
        break;
    default:
        event->ignore();
        return;
    }
    event->accept();
}

bool WheelPicker::event(QEvent* event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // A pinch ends a running press before the handler is called, so its hold timer cannot
            // turn into a long press during the zoom. The gesture is consumed even without a
            // handler.
            cancelPresses();
            if (onMagnify) {
                onMagnify(*gesture);
            }
            return true;
        }
    }
    return QWidget::event(event);
}

// MARK: - Presses

std::optional<int> WheelPicker::slotAt(QPointF point) const
{
    std::optional<int> best;
    for (int slot = 0; slot < static_cast<int>(rows_.size()); ++slot) {
        const WheelRow& row = rows_[slot];
        if (row.hidden || !row.frame.contains(point)) {
            continue;
        }
        // Frames of neighbouring rows can overlap: by the formulas in buildGlyphs(), rows 1 and 2
        // away from the centre lie 0.717 row heights apart, while half their scaled heights add up
        // to 0.736. The row nearer the centre wins, and a tie keeps the lower slot.
        if (!best || std::abs(row.representedDistance) < std::abs(rows_[*best].representedDistance)) {
            best = slot;
        }
    }
    return best;
}

void WheelPicker::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    // While a spin runs or input is locked the reel swallows clicks.
    if (isSpinning_ || inputLocked_ || event->button() != Qt::LeftButton) {
        return;
    }
    if (const auto slot = slotAt(event->position())) {
        beginPress(*slot, event->position());
    }
}

// Starts a press on a pooled row. It ends in one of three ways: the hold timer, the release, or
// cancelPress() from a move, a leave or a motion of the reel.
void WheelPicker::beginPress(int slot, QPointF origin)
{
    WheelRow& row = rows_[slot];
    cancelPress(row);
    row.origin = origin;
    // Asked again when the timer fires and at release. The index and revision are those of the
    // press, so a slot that has meanwhile been given another title, or a reel with new data, no
    // longer accepts it.
    row.validity = [picker = QPointer<WheelPicker>(this), slot, index = row.representedIndex,
                    revision = dataRevision_] {
        if (!picker) {
            return false;
        }
        const WheelRow& current = picker->rows_[slot];
        // A row bound to no title has nothing a press could act on.
        return index >= 0 && !current.hidden && picker->window()->isVisible() && picker->isAtRest() &&
               !picker->inputLocked_ && picker->dataRevision_ == revision && current.representedIndex == index;
    };
    if (!row.validity()) {
        row.validity = nullptr;
        return;
    }
    pressedSlot_ = slot;
    if (onNamePressBegan) {
        onNamePressBegan();
    }
    row.press.begin(now());
    row.timer = scheduler_.schedule(WheelPress::holdDuration, [picker = QPointer<WheelPicker>(this), slot] {
        if (picker) {
            picker->pressTimerFired(slot);
        }
    });
}

void WheelPicker::pressTimerFired(int slot)
{
    WheelRow& row = rows_[slot];
    // This timer has run, so its handle is dropped first. cancelPress() below would otherwise
    // cancel a timer that no longer exists.
    row.timer.reset();
    if (!row.validity || !row.validity()) {
        cancelPress(row);
        return;
    }
    if (row.press.hold(now()) == WheelPress::Action::longPress) {
        rowLongPressed(slot);
    }
}

void WheelPicker::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    if (!pressedSlot_) {
        return;
    }
    WheelRow& row = rows_[*pressedSlot_];
    // Straight-line distance from the press point, not per axis: 3 right and 4 down make 5 points,
    // 5 and 5 make about 7.1.
    const QPointF travel = event->position() - row.origin;
    if (std::hypot(travel.x(), travel.y()) > pressSlop || !row.frame.contains(event->position())) {
        cancelPress(row);
    }
}

void WheelPicker::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (!pressedSlot_ || event->button() != Qt::LeftButton) {
        return;
    }
    // Copied because pressedSlot_ is cleared before the action runs.
    const int slot = *pressedSlot_;
    WheelRow& row = rows_[slot];
    if (row.timer) {
        scheduler_.cancel(*row.timer);
        row.timer.reset();
    }
    if (!row.validity || !row.validity() || !row.frame.contains(event->position())) {
        cancelPress(row);
        return;
    }
    const std::optional<WheelPress::Action> action = row.press.end(now());
    // The press is closed before the action, since a click can start a landing or call out to
    // handlers, and these must not find a slot still marked as pressed.
    row.validity = nullptr;
    pressedSlot_.reset();
    if (action == WheelPress::Action::click) {
        rowPressed(slot);
    } else if (action == WheelPress::Action::longPress) {
        rowLongPressed(slot);
    }
}

void WheelPicker::leaveEvent(QEvent* event)
{
    if (pressedSlot_) {
        cancelPress(rows_[*pressedSlot_]);
    }
    QWidget::leaveEvent(event);
}

// Can be called on a row without a press. pressedSlot_ is cleared only if it points at this very
// row, so tidying another row leaves the current press alone.
void WheelPicker::cancelPress(WheelRow& row)
{
    if (row.timer) {
        scheduler_.cancel(*row.timer);
        row.timer.reset();
    }
    row.validity = nullptr;
    row.press.cancel();
    if (pressedSlot_ && &rows_[*pressedSlot_] == &row) {
        pressedSlot_.reset();
    }
}

void WheelPicker::cancelPresses()
{
    for (WheelRow& row : rows_) {
        if (row.timer || row.validity || row.press.started()) {
            cancelPress(row);
        }
    }
}

void WheelPicker::rowPressed(int slot)
{
    const WheelRow& row = rows_[slot];
    if (acceptsFirstResponder()) {
        setFocus(Qt::MouseFocusReason);
    }
    // The target is the place where the clicked row is drawn, not its index. With position_ at 0,
    // a click on the row above (distance -1) lands at -1, one step up, instead of travelling to
    // the last index.
    activateVisibleRow(row.representedIndex, position_ + row.representedDistance);
}

void WheelPicker::rowLongPressed(int slot)
{
    // Only the selected row at rest toggles its exclusion. An empty selection compares unequal to
    // each index, so nothing happens without one.
    if (isAtRest() && !inputLocked_ && visibleSelectedIndex_ == rows_[slot].representedIndex && onToggleExclusion) {
        onToggleExclusion();
    }
}

// MARK: - Accessibility

QString WheelPicker::accessibilityLabel() const
{
    return columnName_ + WheelTexts::reelSuffix();
}

QString WheelPicker::accessibilityValue() const
{
    for (const WheelRow& row : rows_) {
        // Hidden rows keep the record of their last title, so the centred flag alone could belong
        // to a row no longer shown.
        if (!row.hidden && row.representedCentered) {
            return accessibilityValueOf(row);
        }
    }
    return QString();
}

QString WheelPicker::rowAccessibilityValue(int slot) const
{
    return slot >= 0 && slot < static_cast<int>(rows_.size()) ? accessibilityValueOf(rows_[slot]) : QString();
}

QString WheelPicker::rowAccessibilityLabel(int slot) const
{
    // A negative index marks a slot that is bound to no title.
    if (slot < 0 || slot >= static_cast<int>(rows_.size()) || rows_[slot].representedIndex < 0) {
        return QString();
    }
    return columnName_ + QLatin1Char(' ') + rows_[slot].accessibilityTitle;
}

QString WheelPicker::exclusionActionName() const
{
    if (!allowsRangeActions_) {
        return QString();
    }
    // One action switches both ways, so its name holds both terms.
    return vocabulary_[VocabularyTerm::exclude] + WheelTexts::actionSeparator() +
           vocabulary_[VocabularyTerm::unexclude];
}

bool WheelPicker::performExclusionAction(int slot)
{
    checkThread();
    if (!allowsRangeActions_ || slot < 0 || slot >= static_cast<int>(rows_.size())) {
        return false;
    }
    const WheelRow& row = rows_[slot];
    if (row.hidden || !isAtRest() || inputLocked_ || visibleSelectedIndex_ != row.representedIndex) {
        return false;
    }
    if (onToggleExclusion) {
        onToggleExclusion();
    }
    // True says that the row could be toggled at this moment, whether or not a handler is set.
    return true;
}

bool WheelPicker::performPress(int slot)
{
    checkThread();
    if (slot < 0 || slot >= static_cast<int>(rows_.size()) || rows_[slot].hidden) {
        return false;
    }
    // Takes the same path as a mouse click, focus included. The result only says that the slot
    // shows a row. activateVisibleRow() still decides what the press does.
    rowPressed(slot);
    return true;
}

} // namespace ferrotune
