#pragma once

// One row of the key recording menus: the action's title, a record button
// that shows the current key and takes the keyboard inside an open menu, and
// a clear button (hidden in the panel keys menu). 382 × 32, stretching with
// the menu's width; both buttons keep their distance from the right edge.

#include <QPushButton>
#include <QWidget>

#include <functional>

class QKeyEvent;
class QLabel;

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

} // namespace ferrotune
