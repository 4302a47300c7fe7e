/*
 * Provides the widgets of the recording menus: a row placed by hand, without a layout, and the
 * message line under the rows. The row knows nothing of bindings; it hands key presses to onKey
 * and its hiding to onDetach, and its owner fills in the texts and callbacks.
 */
#include <app/keyboard/ShortcutMenuRow.h>

#include <app/texts/KeyboardTexts.h>
#include <app/views/widgets/DesignTokens.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QWidgetAction>

namespace ferrotune {

ShortcutRecordButton::ShortcutRecordButton(QWidget* parent) : QPushButton(parent)
{
    // A push button's default policy comes from the style and may leave out focus by click, so it
    // is fixed here.
    setFocusPolicy(Qt::StrongFocus);
}

void ShortcutRecordButton::keyPressEvent(QKeyEvent* event)
{
    // With no callback, or one that answers false, the button keeps its usual keys, such as Space
    // to press it.
    if (onKey && onKey(*event)) {
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

ShortcutMenuRow::ShortcutMenuRow(const QString& title, QWidget* parent)
    : QWidget(parent),
      title_(new QLabel(title, this)),
      record_(new ShortcutRecordButton(this)),
      clear_(new QPushButton(texts::keyboard::clearButton(), this))
{
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(DesignTokens::Font::body());
    record_->setFont(DesignTokens::Font::detail());
    clear_->setFont(DesignTokens::Font::dismissIcon());
    clear_->setFlat(true);
    // Clicking it does not take the keyboard from the record button.
    clear_->setFocusPolicy(Qt::NoFocus);
    resize(sizeHint());
    // The minimum width keeps w - 382 from going negative in resizeEvent().
    setMinimumSize(sizeHint());
}

void ShortcutMenuRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Laid out from the right edge: the record button ends 46 points from
    // it, the clear button 16.
    const int w = width();
    const int h = height();
    // Extra width goes to the title alone. At 382 the title spans 16 to 206, the record button 208
    // to 336 and the clear button 340 to 366; at 400 the title is 208 wide and the buttons start
    // at 226 and 358.
    title_->setGeometry(16, h - 8 - 18, 190 + (w - 382), 18);
    record_->setGeometry(w - 382 + 208, h - 2 - 28, 128, 28);
    clear_->setGeometry(w - 382 + 340, h - 2 - 28, 26, 28);
}

void ShortcutMenuRow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (onDetach) {
        onDetach();
    }
}

ShortcutMenuMessage addShortcutMenuMessage(QMenu& menu, const QString& objectName)
{
    // The action takes ownership of the view and the menu owns the action, so both returned
    // pointers live as long as the menu.
    auto* view = new QWidget;
    view->setMinimumSize(382, 54);
    auto* label = new QLabel(view);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(DesignTokens::Font::caption());
    label->setGeometry(16, 5, 350, 44);
    auto* item = new QWidgetAction(&menu);
    item->setDefaultWidget(view);
    item->setEnabled(false);
    menu.addAction(item);
    return {item, label};
}

void showShortcutMenuMessage(QLabel& label, const QString& text, bool error)
{
    label.setText(text);
    // Lightness runs from 0 to 255, so the lower half counts as dark. It is read at each call, and
    // a changed palette shows with the next text.
    const bool dark = label.palette().color(QPalette::Window).lightness() < 128;
    const auto& secondary = DesignTokens::Color::textSecondary();
    setTextColor(label, QPalette::WindowText,
                 error ? DesignTokens::Color::error() : (dark ? secondary.dark : secondary.light));
}

void setTextColor(QWidget& widget, QPalette::ColorRole role, const std::optional<QColor>& color)
{
    QPalette palette = widget.palette();
    // Without a colour group, setColor() writes the active, inactive and disabled groups alike, so
    // the colour also holds on the disabled message line.
    palette.setColor(role, color.value_or(QApplication::palette().color(role)));
    widget.setPalette(palette);
}

} // namespace ferrotune
