// What assistive technology reads of a reel: its label ("分组拨轮"), the
// value of the centred row ("已选中，已收藏"), and two actions: a press on
// the centred row and the exclusion action.

#include <app/views/wheel/WheelPicker.h>

#include <app/views/wheel/WheelPickerInternals.h>

#include <QAccessible>
#include <QAccessibleWidget>

#include <mutex>

namespace ferrotune {

namespace {

class WheelPickerAccessible final : public QAccessibleWidget {
public:
    explicit WheelPickerAccessible(WheelPicker* picker) : QAccessibleWidget(picker, QAccessible::List) {}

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

    QStringList actionNames() const override
    {
        QStringList names{pressAction()};
        if (!picker()->exclusionActionName().isEmpty()) {
            names.append(picker()->exclusionActionName());
        }
        return names;
    }

    void doAction(const QString& name) override
    {
        const std::optional<int> slot = centredSlot();
        if (!slot) {
            return;
        }
        if (name == pressAction()) {
            picker()->performPress(*slot);
        } else if (!name.isEmpty() && name == picker()->exclusionActionName()) {
            picker()->performExclusionAction(*slot);
        }
    }

private:
    WheelPicker* picker() const { return static_cast<WheelPicker*>(widget()); }

    std::optional<int> centredSlot() const
    {
        const auto& rows = picker()->rows();
        for (int slot = 0; slot < static_cast<int>(rows.size()); ++slot) {
            if (!rows[slot].hidden && rows[slot].representedCentered) {
                return slot;
            }
        }
        return std::nullopt;
    }
};

QAccessibleInterface* wheelAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("ferrotune::WheelPicker") && object && object->isWidgetType()) {
        return new WheelPickerAccessible(static_cast<WheelPicker*>(object));
    }
    return nullptr;
}

} // namespace

void installWheelAccessibility()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(wheelAccessibleFactory); });
}

} // namespace ferrotune
