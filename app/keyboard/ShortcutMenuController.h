#pragma once

// The menu that records the global hot keys: a row per action whose button
// shows the binding (texts::keyboard::notSet() without one) and a clear button, and a footer
// for messages. Recording an action suspends every hot key (so the
// combination reaches the menu), then the next key press in the menu's
// window is offered to the settings: Esc keeps the old binding, Delete or
// forward delete without modifiers unbinds, a refused combination shows its
// reason in the footer and recording goes on, an accepted one ends it. An
// unbinding the settings refuse (the store cannot keep it) shows its reason
// in the footer too. A
// click anywhere but the recorded button, closing the menu, clearing a row
// or starting another row also ends it; the hot keys are then registered
// again.
//
// Main thread only. Destroying the controller removes its monitor and ends
// the settings' recording if it is still on.

#include <app/keyboard/ShortcutSettings.h>

#include <QObject>

#include <map>
#include <memory>
#include <optional>

class QAction;
class QKeyEvent;
class QLabel;
class QMenu;

namespace ferrotune {

class ShortcutMenuRow;

class ShortcutMenuController final : public QObject {
    Q_OBJECT

public:
    ShortcutMenuController(ShortcutSettings& settings, ProductLexicon vocabulary, QObject* parent = nullptr);
    ~ShortcutMenuController() override;

    QMenu* menu() const { return menu_.get(); }
    std::optional<ShortcutAction> recording() const { return recording_; }
    bool isRecording() const { return recording_.has_value(); }
    ShortcutMenuRow* row(ShortcutAction action) const { return rows_.at(action); }
    QLabel* message() const { return message_; }
    bool isFooterVisible() const;

    void beginRecording(ShortcutAction action);
    void stopRecording();
    // One key press while recording; false when nothing is recorded.
    bool capture(const QKeyEvent& event);
    // The buttons' actions, by the action's position.
    void recordClicked(int tag);
    void clearClicked(int tag);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh(const std::optional<QString>& message = std::nullopt, bool error = false);
    void removeMonitor();

    ShortcutSettings& settings_;
    std::unique_ptr<QMenu> menu_;
    ProductLexicon vocabulary_;
    QAction* footerItem_ = nullptr;
    QAction* footerSeparator_ = nullptr;
    std::optional<ShortcutAction> recording_;
    bool monitoring_ = false;
    std::map<ShortcutAction, ShortcutMenuRow*> rows_;
    QLabel* message_ = nullptr;
};

} // namespace ferrotune
