/*
 * Paints one elided line of text in a widget that lets mouse events through, and can check its own
 * ellipsis from painted pixels. The setters store a value and ask for a repaint; paintEvent then
 * draws the stored text through drawElidedLine. The pixel check goes through setText as well, so
 * it judges the label's real painting.
 */
#include <app/views/widgets/CenteredTitleLabel.h>

#include <app/views/widgets/MarqueeTitleField.h>
#include <app/views/widgets/PaintedPixels.h>
#include <app/views/widgets/ViewThread.h>

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace ferrotune {

void drawElidedLine(QPainter& painter, const QRectF& rect, const QString& text, Qt::Alignment alignment)
{
    const QFontMetricsF metrics(painter.font());
    // The text is measured with the painter's current font, so callers must set the font before
    // calling.
    const QString shown = metrics.elidedText(text, Qt::ElideRight, rect.width());
    const int flags = static_cast<int>((alignment | Qt::AlignVCenter).toInt()) | Qt::TextSingleLine;
    painter.drawText(rect, flags, shown);
}

CenteredTitleLabel::CenteredTitleLabel(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CenteredTitleLabel::setHorizontalAlignment(Qt::Alignment alignment)
{
    // Vertical flags are dropped, since drawElidedLine adds its own vertical centring and the two
    // could clash.
    alignment_ = alignment & Qt::AlignHorizontal_Mask;
    update();
}

void CenteredTitleLabel::setText(const QString& text)
{
    requireViewThread(this);
    if (text == text_) {
        return;
    }
    text_ = text;
    setAccessibleName(text);
    update();
}

void CenteredTitleLabel::setTextColor(const QColor& color)
{
    requireViewThread(this);
    if (color == color_) {
        return;
    }
    color_ = color;
    update();
}

QRectF CenteredTitleLabel::textRect() const
{
    // A label narrower than both insets gets a width of zero, not a negative one.
    return QRectF(MarqueeTitleField::textInset, 0, std::max(width() - 2 * MarqueeTitleField::textInset, 0.0), height());
}

void CenteredTitleLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font());
    painter.setPen(color_);
    drawElidedLine(painter, textRect(), text_, alignment_);
}

bool CenteredTitleLabel::paintsTailEllipsisForTest(const QString& title)
{
    const QString kept = text_;
    const auto paintedWith = [this](const QString& text) {
        setText(text);
        return PaintedPixels(*this);
    };
    const PaintedPixels ellipsis = paintedWith(QString(QChar(0x2026)));
    // For "Blue Moon Rising" this paints "Blue"; leading spaces are skipped.
    const PaintedPixels word = paintedWith(title.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty));
    const PaintedPixels cut = paintedWith(title);
    // The label's own text is put back before the first return, so every outcome leaves it as it
    // was.
    setText(kept);

    const QRect dots = ellipsis.inkBounds();
    const QRect wordInk = word.inkBounds();
    const QRect titleInk = cut.inkBounds();
    if (dots.isEmpty() || wordInk.isEmpty() || titleInk.isEmpty()) {
        return false;
    }
    // The end, an ellipsis wide: ink only in the ellipsis' rows. A letter cut
    // off, or a whole word without the ellipsis, reaches higher.
    const QRect end =
        cut.inkBounds(cut.logicalOf(QRect(titleInk.right() - dots.width() + 1, 0, dots.width(), cut.image().height())));
    const bool endsInEllipsis = end.top() >= dots.top() - 1 && end.bottom() <= dots.bottom() + 1;
    // The line is full up to less than two ellipses from the right end of
    // the text, and nothing is drawn beyond that end.
    const int textEnd = int((width() - MarqueeTitleField::textInset) * cut.ratio());
    // With an ellipsis 9 pixels wide and the text end at 200, the last ink must lie from 181 to
    // 200.
    const bool fills = titleInk.right() + 1 >= textEnd - 2 * dots.width() && titleInk.right() <= textEnd;
    // The word painted alone may start at another x, as under centring, so it is shifted to where
    // the title's ink begins.
    const bool startsWithWord = cut.matches(word, wordInk, QPoint(titleInk.left() - wordInk.left(), 0));
    return endsInEllipsis && fills && startsWithWord;
}

} // namespace ferrotune
