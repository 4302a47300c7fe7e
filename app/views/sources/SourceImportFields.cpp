/*
 * Sets up the text fields of the source pages, ends editing in them and places the header row.
 * Both field classes start from the shared style and then add their own input hints, so the style
 * has to run first. The header is laid out from font metrics, so that two texts of different size
 * stand on one line.
 */
#include <app/views/sources/SourceImportFields.h>

#include <app/views/widgets/DesignTokens.h>

#include <QAbstractButton>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QInputMethod>
#include <QLabel>
#include <QStyle>

#include <cmath>

namespace ferrotune {

bool commitFieldEditing(QLineEdit* field)
{
    // A hidden window keeps its focus widget without the field having focus.
    if (field->hasFocus()) {
        // Has to come before clearFocus(): the input method commits into the object that has the
        // focus, and the composed text would have no field to go to afterwards.
        QGuiApplication::inputMethod()->commit();
    } else if (field->window()->focusWidget() != field) {
        return false;
    }
    field->clearFocus();
    return true;
}

void SourceImportFieldStyle::configure(QLineEdit* field)
{
    field->setFont(DesignTokens::Font::system(11));
    field->setFrame(true);
    field->setDragEnabled(false);
    field->setClearButtonEnabled(false);
    // Hints are added to those already set, here and in the constructors below, so no step wipes
    // out another's.
    field->setInputMethodHints(field->inputMethodHints() | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                               Qt::ImhNoTextHandles);
}

SourceAddressField::SourceAddressField(QWidget* parent) : QLineEdit(parent)
{
    SourceImportFieldStyle::configure(this);
    setInputMethodHints(inputMethodHints() | Qt::ImhUrlCharactersOnly);
}

SourceCredentialField::SourceCredentialField(QWidget* parent) : QLineEdit(parent)
{
    SourceImportFieldStyle::configure(this);
    setEchoMode(QLineEdit::Password);
    setInputMethodHints(inputMethodHints() | Qt::ImhHiddenText | Qt::ImhSensitiveData);
    // The field offers no menu of its own; a right click is left to the parent widget.
    setContextMenuPolicy(Qt::NoContextMenu);
}

namespace {

// Where a widget's text baseline lies, from its top: text centred vertically
// in the widget's height.
int baselineOffset(const QWidget* widget, int height)
{
    const QFontMetrics metrics(widget->font());
    // For example, a height of 20 with a font 14 high and an ascent of 11 gives 3 + 11 = 14.
    return (height - metrics.height()) / 2 + metrics.ascent();
}

} // namespace

void SourcePageLayout::header(QLabel* title, QWidget* action, int width)
{
    title->setFont(DesignTokens::Font::system(12, QFont::Medium));
    action->setFont(DesignTokens::Font::system(10));
    if (auto* label = qobject_cast<QLabel*>(action)) {
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    // Size hints depend on the font, so they are read after both fonts are set.
    const int titleHeight = title->sizeHint().height();
    const int actionHeight = action->sizeHint().height();
    title->setGeometry(12, 10, width - 62, titleHeight);
    const int titleBaseline = 10 + baselineOffset(title, titleHeight);
    const int actionBaseline = 9 + baselineOffset(action, actionHeight);
    // With a title baseline at 22 and an action baseline at 19, the action moves from 9 down to
    // 12. At width 250 it spans 206 to 238, 6 pixels right of the title's end.
    action->setGeometry(width - 44, 9 + (titleBaseline - actionBaseline), 32, actionHeight);
}

} // namespace ferrotune
