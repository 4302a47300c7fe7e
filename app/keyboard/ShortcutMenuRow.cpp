#include <app/keyboard/ShortcutMenuRow.h>

#include <app/texts/KeyboardTexts.h>
#include <app/views/widgets/DesignTokens.h>

#include <QKeyEvent>
#include <QLabel>

namespace ferrotune {

ShortcutRecordButton::ShortcutRecordButton(QWidget* parent) : QPushButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

void ShortcutRecordButton::keyPressEvent(QKeyEvent* event)
{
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
    clear_->setFocusPolicy(Qt::NoFocus);
    resize(sizeHint());
    setMinimumSize(sizeHint());
}

void ShortcutMenuRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Laid out from the right edge: the record button ends 46 points from
    // it, the clear button 16.
    const int w = width();
    const int h = height();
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

} // namespace ferrotune
