#pragma once

// The menu that records the in-panel keys: a row per action whose button
// shows the action's key, an information line, and
// texts::keyboard::resetPanelKeys(). Clicking a
// row's button records that action: the next key press (in the menu's
// window) is given to the action; a refused key shows its reason on the
// information line in the error colour and recording goes on; Esc stops.
// Recording also stops when the menu closes, on reset, and when another row
// starts. Keys the store cannot keep, recorded or reset, show why on the
// information line as a refused key does.
//
// Main thread only. Destroying the menu removes its key monitor.

#include <app/keyboard/PanelKeyboardSettings.h>

#include <QMenu>

#include <map>
#include <optional>

class QKeyEvent;
class QLabel;

namespace ferrotune {

class ShortcutMenuRow;

class PanelKeyboardMenu final : public QMenu {
    Q_OBJECT

public:
    explicit PanelKeyboardMenu(PanelKeyboardSettings& settings, QWidget* parent = nullptr);
    ~PanelKeyboardMenu() override;

    bool isRecording() const { return recording_.has_value(); }
    std::optional<PanelKeyboardAction> recording() const { return recording_; }
    ShortcutMenuRow* row(PanelKeyboardAction action) const { return rows_.at(action); }
    QAction* messageItem() const { return messageItem_; }
    // The information line's text, as drawn.
    QLabel* message() const { return message_; }
    QAction* resetItem() const { return reset_; }

    // Starts recording the action (afresh when it is the one recorded).
    void record(PanelKeyboardAction action);
    void stop();
    void resetKeys();
    // One key press while recording; false when nothing is recorded.
    bool capture(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void installMonitor();
    void removeMonitor();

    PanelKeyboardSettings& settings_;
    std::map<PanelKeyboardAction, ShortcutMenuRow*> rows_;
    std::optional<PanelKeyboardAction> recording_;
    bool monitoring_ = false;
    QAction* messageItem_ = nullptr;
    QLabel* message_ = nullptr;
    QAction* reset_ = nullptr;
};

} // namespace ferrotune
