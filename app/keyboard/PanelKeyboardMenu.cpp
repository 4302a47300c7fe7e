#include <app/keyboard/PanelKeyboardMenu.h>

#include <app/keyboard/KeyboardShortcut.h>
#include <app/keyboard/ShortcutMenuRow.h>
#include <app/texts/KeyboardTexts.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalBlocker>
#include <QStyle>
#include <QWidgetAction>

#include <utility>

namespace ferrotune {

namespace kt = texts::keyboard;

PanelKeyboardMenu::PanelKeyboardMenu(PanelKeyboardSettings& settings, QWidget* parent)
    : QMenu(kt::panelKeysMenu(), parent), settings_(settings)
{
    for (const PanelKeyboardAction action : allPanelKeyboardActions) {
        auto* row = new ShortcutMenuRow(ferrotune::title(action));
        row->clear()->hide();
        row->record()->setAccessibleName(kt::recordPanelKeyLabel(ferrotune::title(action)));
        row->record()->setObjectName(QStringLiteral("panelKeyboard.binding.") + toRaw(action));
        connect(row->record(), &QPushButton::clicked, this, [this, action] { record(action); });
        row->record()->onKey = [menu = QPointer<PanelKeyboardMenu>(this)](const QKeyEvent& event) {
            return menu && menu->capture(event);
        };
        row->onDetach = [menu = QPointer<PanelKeyboardMenu>(this)] {
            if (menu) {
                menu->stop();
            }
        };
        auto* item = new QWidgetAction(this);
        item->setDefaultWidget(row);
        addAction(item);
        rows_[action] = row;
    }
    addSeparator();
    const ShortcutMenuMessage line = addShortcutMenuMessage(*this, QStringLiteral("panelKeyboard.message"));
    messageItem_ = line.item;
    message_ = line.label;
    showShortcutMenuMessage(*message_, kt::panelKeysHint(), false);
    reset_ = addAction(kt::resetPanelKeys(), this, &PanelKeyboardMenu::resetKeys);
    connect(this, &QMenu::aboutToHide, this, &PanelKeyboardMenu::stop);
    refresh();
}

PanelKeyboardMenu::~PanelKeyboardMenu()
{
    removeMonitor();
    for (auto& [action, row] : rows_) {
        row->onDetach = nullptr;
    }
}

void PanelKeyboardMenu::record(PanelKeyboardAction action)
{
    stop();
    recording_ = action;
    rows_.at(action)->record()->setFocus(Qt::OtherFocusReason);
    installMonitor();
    refresh();
}

void PanelKeyboardMenu::stop()
{
    removeMonitor();
    recording_.reset();
    showShortcutMenuMessage(*message_, kt::panelKeysHint(), false);
    refresh();
}

bool PanelKeyboardMenu::resetKeys()
{
    stop();
    const std::optional<QString> refusal = settings_.reset();
    refresh();
    // After stop(), which puts the hint back.
    if (refusal) {
        showShortcutMenuMessage(*message_, *refusal, true);
    }
    return !refusal;
}

// QMenu hides the whole menu chain before it triggers a chosen item, so a
// refusal written by the item's slot would land on a closed menu. The reset
// item is therefore carried out here, before QMenu sees the choice: a refused
// reset ends the choice and the menu stays open with the reason; a kept one
// goes on to QMenu, with the item silenced so that it does not reset again.
void PanelKeyboardMenu::chooseReset(const std::function<void()>& closeAsChosen)
{
    if (!resetKeys()) {
        return;
    }
    const QSignalBlocker silenced(reset_);
    closeAsChosen();
}

void PanelKeyboardMenu::mousePressEvent(QMouseEvent* event)
{
    pressedHere_ = rect().contains(event->position().toPoint());
    QMenu::mousePressEvent(event);
}

void PanelKeyboardMenu::mouseReleaseEvent(QMouseEvent* event)
{
    // As QMenu chooses an item: pressed in this menu, released on the item
    // it highlights.
    const bool choosesReset = std::exchange(pressedHere_, false) && reset_->isEnabled()
                              && activeAction() == reset_ && actionAt(event->position().toPoint()) == reset_;
    if (choosesReset) {
        chooseReset([this, event] { QMenu::mouseReleaseEvent(event); });
        return;
    }
    QMenu::mouseReleaseEvent(event);
}

void PanelKeyboardMenu::keyPressEvent(QKeyEvent* event)
{
    // The keys with which QMenu chooses the highlighted item.
    const bool chooses = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter
                         || (event->key() == Qt::Key_Space
                             && style()->styleHint(QStyle::SH_Menu_SpaceActivatesItem, nullptr, this));
    if (chooses && reset_->isEnabled() && activeAction() == reset_) {
        chooseReset([this, event] { QMenu::keyPressEvent(event); });
        return;
    }
    QMenu::keyPressEvent(event);
}

bool PanelKeyboardMenu::capture(const QKeyEvent& event)
{
    if (!recording_) {
        return false;
    }
    const std::optional<std::uint32_t> key = shortcutKeyCode(event);
    if (key == keys::escapeKey) {
        stop();
        return true;
    }
    // A held modifier is part of the combination being built (Ctrl+Shift+T):
    // recording waits for its key.
    if (event.isAutoRepeat() || isModifierKeyEvent(event)) {
        return true;
    }
    // A key outside the table is refused like a reserved one.
    const std::optional<QString> refusal =
        settings_.assign(key.value_or(0xFFFF), *recording_, shortcutModifiers(event.modifiers()));
    if (refusal) {
        showShortcutMenuMessage(*message_, *refusal, true);
    } else {
        stop();
    }
    return true;
}

bool PanelKeyboardMenu::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && recording_ && watched->isWidgetType()
        && static_cast<QWidget*>(watched)->window() == rows_.at(*recording_)->window()) {
        return capture(*static_cast<QKeyEvent*>(event));
    }
    return QMenu::eventFilter(watched, event);
}

void PanelKeyboardMenu::installMonitor()
{
    if (!monitoring_) {
        qApp->installEventFilter(this);
        monitoring_ = true;
    }
}

void PanelKeyboardMenu::removeMonitor()
{
    if (monitoring_) {
        qApp->removeEventFilter(this);
        monitoring_ = false;
    }
}

void PanelKeyboardMenu::refresh()
{
    for (const auto& [action, row] : rows_) {
        row->record()->setText(recording_ == action
                                   ? kt::pressKey()
                                   : KeyboardShortcut{settings_.keys().at(action), settings_.modifiers().at(action)}
                                         .displayName());
    }
}

} // namespace ferrotune
