#pragma once

// The menu that records the in-panel keys: a row per action whose button
// shows the action's key, an information line, and
// texts::keyboard::resetPanelKeys(). Clicking a
// row's button records that action: the next key press (in the menu's
// window) is given to the action; a refused key shows its reason on the
// information line in the error colour and recording goes on; Esc stops.
// Recording also stops when the menu closes, on reset, and when another row
// starts. Keys the store cannot keep, recorded or reset, show why on the
// information line as a refused key does. The reset item chosen with the
// mouse or the keyboard leaves the menu open when the store refuses the
// reset, so that the reason is seen; a reset that is kept closes the menus
// as any chosen item does.
//
// Main thread only. Destroying the menu removes its key monitor.

#include <app/keyboard/PanelKeyboardSettings.h>

#include <QMenu>

#include <functional>
#include <map>
#include <optional>

class QKeyEvent;
class QLabel;
class QMouseEvent;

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
    // Puts the default keys back; false when the store refused them (the
    // keys stay and the reason is on the information line).
    bool resetKeys();
    // One key press while recording; false when nothing is recorded.
    bool capture(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The reset item chosen in the open menu; closeAsChosen lets QMenu end
    // the choice (closing the menus) once the reset is kept.
    void chooseReset(const std::function<void()>& closeAsChosen);
    void refresh();
    void installMonitor();
    void removeMonitor();

    PanelKeyboardSettings& settings_;
    std::map<PanelKeyboardAction, ShortcutMenuRow*> rows_;
    std::optional<PanelKeyboardAction> recording_;
    bool monitoring_ = false;
    // The last mouse press landed in this menu (QMenu acts on a release only
    // then).
    bool pressedHere_ = false;
    QAction* messageItem_ = nullptr;
    QLabel* message_ = nullptr;
    QAction* reset_ = nullptr;
};

} // namespace ferrotune
