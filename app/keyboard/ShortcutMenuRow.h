#pragma once

// One row of the key recording menus: the action's title, a record button
// that shows the current key and takes the keyboard inside an open menu, and
// a clear button (hidden in the panel keys menu). 382 × 32, stretching with
// the menu's width; both buttons keep their distance from the right edge.
// Also the message line both menus show under their rows.

#include <QPalette>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

class QKeyEvent;
class QLabel;
class QMenu;
class QWidgetAction;

namespace ferrotune {

class ShortcutRecordButton final : public QPushButton {
    Q_OBJECT

public:
    explicit ShortcutRecordButton(QWidget* parent = nullptr);

    // Asked for every key press the button receives; true consumes it.
    std::function<bool(const QKeyEvent&)> onKey;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

class ShortcutMenuRow final : public QWidget {
    Q_OBJECT

public:
    explicit ShortcutMenuRow(const QString& title, QWidget* parent = nullptr);

    ShortcutRecordButton* record() const { return record_; }
    QPushButton* clear() const { return clear_; }
    QLabel* titleLabel() const { return title_; }

    // Called when the row is hidden with its menu.
    std::function<void()> onDetach;

    QSize sizeHint() const override { return {382, 32}; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QLabel* title_;
    ShortcutRecordButton* record_;
    QPushButton* clear_;
};

// The message line of a recording menu: a disabled item whose view, 382 × 54,
// holds a wrapping caption label at x 16, y 5, 350 × 44.
struct ShortcutMenuMessage {
    QWidgetAction* item;
    QLabel* label;
};
ShortcutMenuMessage addShortcutMenuMessage(QMenu& menu, const QString& objectName);
// Shows a text on the line: a refusal in the error colour, anything else in
// the secondary text colour of the menu's light or dark palette.
void showShortcutMenuMessage(QLabel& label, const QString& text, bool error);

// The colour of one role of a widget's palette; none restores the
// application's.
void setTextColor(QWidget& widget, QPalette::ColorRole role, const std::optional<QColor>& color);

} // namespace ferrotune
