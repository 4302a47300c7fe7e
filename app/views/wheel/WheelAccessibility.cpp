// What assistive technology reads of a reel: its label (the column name and
// WheelTexts::reelSuffix()), the value of the centred row
// (WheelTexts::selected(), WheelTexts::favorite() ... joined by
// WheelTexts::valueSeparator()), two actions (a press on the centred row and
// the exclusion action), and as its children the rows near
// the centre: each a button named by the column and its title, with the
// row's value and state and the same two actions on that row.

#include <app/views/wheel/WheelPicker.h>

#include <app/views/wheel/WheelPickerInternals.h>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>

#include <array>
#include <mutex>

namespace ferrotune {

namespace {

// Answers accessibility queries from the picker's current state, so no text or geometry has to be
// kept in step here. A factory installed once gives Qt a reel interface for a picker; its children
// follow accessibleRows(), and each is made on first request and remembered by its registry id. A
// row interface holds a slot number instead of a title, so the same one may describe another title
// after a render. Reel and rows share the two helpers for action names and handling; the reel
// first looks up the centred slot.
QStringList rowActionNames(const WheelPicker& picker)
{
    QStringList names{QAccessibleActionInterface::pressAction()};
    if (!picker.exclusionActionName().isEmpty()) {
        names.append(picker.exclusionActionName());
    }
    return names;
}

// The exclusion name is empty while range actions are off, so an empty request is ruled out before
// comparing; otherwise it would match. A name that fits neither action is ignored, and a refusal
// by the picker is not reported back.
void performRowAction(WheelPicker& picker, int slot, const QString& name)
{
    if (name == QAccessibleActionInterface::pressAction()) {
        picker.performPress(slot);
    } else if (!name.isEmpty() && name == picker.exclusionActionName()) {
        picker.performExclusionAction(slot);
    }
}

// One pooled row record as an accessible button. The interface stays with
// its pool slot; what it reads follows the row the slot shows.
class WheelRowAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // The slot must lie inside the picker's row pool, since row() indexes the array with it
    // unchecked.
    WheelRowAccessible(WheelPicker* picker, int slot) : picker_(picker), slot_(slot) {}

    bool isValid() const override { return picker_ != nullptr; }
    QObject* object() const override { return nullptr; }
    // The native handle belongs to the top-level window, so the lookup goes through window()
    // instead of asking the picker itself.
    QWindow* window() const override { return picker_ ? picker_->window()->windowHandle() : nullptr; }

    QAccessibleInterface* parent() const override
    {
        return picker_ ? QAccessible::queryAccessibleInterface(picker_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text kind) const override
    {
        // Null here means that the picker is gone; a hidden slot still yields its record.
        const WheelRow* shown = row();
        if (!shown) {
            return QString();
        }
        switch (kind) {
        case QAccessible::Name:
            return picker_->rowAccessibilityLabel(slot_);
        case QAccessible::Value:
            return picker_->rowAccessibilityValue(slot_);
        case QAccessible::Description:
            return shown->accessibilityTitle;
        default:
            return QString();
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        const WheelRow* shown = row();
        // A hidden slot reports an empty rectangle, which contains no point, so childAt() on the
        // reel cannot hit it.
        if (!shown || shown->hidden) {
            return QRect();
        }
        // Rounds outwards so that a fractional row stays covered: a top of 10.4 and a height of 18
        // become top 10 and height 19.
        const QRect local = shown->frame.toAlignedRect();
        return QRect(picker_->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        const WheelRow* shown = row();
        if (!shown || shown->hidden) {
            state.invisible = true;
            return state;
        }
        state.selectable = true;
        // Being centred is not enough: with its selection hidden the reel stands at position 0
        // without a visible selection, and the row there must not read as selected.
        state.selected = shown->representedCentered && picker_->visibleSelectedIndex().has_value();
        state.disabled = !picker_->isEnabled();
        return state;
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast moves the pointer to the second base class. Qt turns the returned void pointer
        // straight into an action interface, so a plain this would point at the wrong base.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return picker_ ? rowActionNames(*picker_) : QStringList(); }
    void doAction(const QString& name) override
    {
        if (picker_) {
            performRowAction(*picker_, slot_, name);
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    const WheelRow* row() const
    {
        // Points into the picker's own array, so the address holds while the picker lives, but the
        // contents change as rows are bound again.
        return picker_ ? &picker_->rows()[static_cast<std::size_t>(slot_)] : nullptr;
    }

    // Becomes null when the picker is destroyed, which the methods test before they touch it.
    QPointer<WheelPicker> picker_;
    const int slot_;
};

class WheelPickerAccessible final : public QAccessibleWidget {
public:
    explicit WheelPickerAccessible(WheelPicker* picker) : QAccessibleWidget(picker, QAccessible::List) {}

    ~WheelPickerAccessible() override
    {
        // Id 0 marks a slot whose interface was never requested. The others would stay in the
        // registry if they were not deleted here.
        for (QAccessible::Id id : rowIDs_) {
            if (id != 0) {
                QAccessible::deleteAccessibleInterface(id);
            }
        }
    }

    QString text(QAccessible::Text kind) const override
    {
        switch (kind) {
        case QAccessible::Name:
            return picker()->accessibilityLabel();
        case QAccessible::Value:
            return picker()->accessibilityValue();
        default:
            return QAccessibleWidget::text(kind);
        }
    }

    // The rows near the centre, top to bottom.
    int childCount() const override { return static_cast<int>(picker()->accessibleRows().size()); }

    // The index counts near rows, not pool slots: with near rows 4, 5, 6, child 1 is slot 5.
    QAccessibleInterface* child(int index) const override
    {
        const auto& nearRows = picker()->accessibleRows();
        if (index < 0 || index >= static_cast<int>(nearRows.size())) {
            return nullptr;
        }
        return rowInterface(nearRows[static_cast<std::size_t>(index)]);
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const auto& nearRows = picker()->accessibleRows();
        for (std::size_t i = 0; i < nearRows.size(); ++i) {
            // Looks ids up without creating interfaces; a slot with id 0 cannot be the child asked
            // about. A row that has left the centre area gives -1 even though its interface still
            // exists.
            const QAccessible::Id id = rowIDs_[static_cast<std::size_t>(nearRows[i])];
            if (id != 0 && QAccessible::accessibleInterface(id) == child) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // Takes screen coordinates, matching the mapped rectangles of the rows.
    QAccessibleInterface* childAt(int x, int y) const override
    {
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface* row = child(i);
            if (row && row->rect().contains(x, y)) {
                return row;
            }
        }
        return nullptr;
    }

    QStringList actionNames() const override { return rowActionNames(*picker()); }

    void doAction(const QString& name) override
    {
        // Without a centred row the action does nothing.
        if (const std::optional<int> slot = centredSlot()) {
            performRowAction(*picker(), *slot, name);
        }
    }

private:
    WheelPicker* picker() const { return static_cast<WheelPicker*>(widget()); }

    // Made on first use, one per pool slot, and registered with the
    // accessibility registry, which owns them until this interface goes.
    QAccessibleInterface* rowInterface(int slot) const
    {
        // A reference, so the new id is stored in the array; with a copy, each call would register
        // another interface for the slot.
        QAccessible::Id& id = rowIDs_[static_cast<std::size_t>(slot)];
        if (id == 0) {
            id = QAccessible::registerAccessibleInterface(new WheelRowAccessible(picker(), slot));
        }
        return QAccessible::accessibleInterface(id);
    }

    std::optional<int> centredSlot() const
    {
        const auto& rows = picker()->rows();
        for (int slot = 0; slot < static_cast<int>(rows.size()); ++slot) {
            // No slot number is tied to the centre, so the pool is searched, passing over hidden
            // slots even if they are flagged as centred.
            if (!rows[slot].hidden && rows[slot].representedCentered) {
                return slot;
            }
        }
        return std::nullopt;
    }

    mutable std::array<QAccessible::Id, WheelViewport::poolSize> rowIDs_{};
};

QAccessibleInterface* wheelAccessibleFactory(const QString& className, QObject* object)
{
    // The name must be the fully qualified one from the meta-object. It is checked before the
    // static cast, and null leaves other objects to other factories.
    if (className == QLatin1String("ferrotune::WheelPicker") && object && object->isWidgetType()) {
        return new WheelPickerAccessible(static_cast<WheelPicker*>(object));
    }
    return nullptr;
}

} // namespace

void installWheelAccessibility()
{
    static std::once_flag once;
    // Each picker's constructor comes through here, but the factory is installed once per process.
    std::call_once(once, [] { QAccessible::installFactory(wheelAccessibleFactory); });
}

} // namespace ferrotune
