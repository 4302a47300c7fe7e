#pragma once

#include <QColor>
#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;

namespace ferrotune {

// One line of title text, truncated at the tail and centred vertically; plain
// text only. The collection line of the player's header, and the one-line
// labels of the About card (centred there).
class CenteredTitleLabel : public QWidget {
    Q_OBJECT

public:
    explicit CenteredTitleLabel(QWidget* parent = nullptr);

    // Left (the default) or centred.
    void setHorizontalAlignment(Qt::Alignment alignment);

    QString text() const { return text_; }
    // Repaints only when the text changes.
    void setText(const QString& text);
    QColor textColor() const { return color_; }
    void setTextColor(const QColor& color);

    // Whether a title too long for the label is painted cut at the tail,
    // read from the painted pixels: the label paints the title, an ellipsis
    // alone and the title's first word alone (then its own text again). True
    // when the painted title fills the line, starts with the word as painted
    // alone and ends in ink only where the ellipsis has it.
    bool paintsTailEllipsisForTest(const QString& title);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF textRect() const;

    QString text_;
    QColor color_;
    Qt::Alignment alignment_ = Qt::AlignLeft;
};

// Draws one line of plain text inside rect, cut at the tail with an ellipsis
// when it does not fit, and centred vertically.
void drawElidedLine(QPainter& painter, const QRectF& rect, const QString& text,
                    Qt::Alignment alignment = Qt::AlignLeft);

} // namespace ferrotune
