/*
 * Builds the form for adding a source and turns keys and clicks into two callbacks, onSubmit and
 * onCancel. An event filter on both fields tracks whether an input method is composing and which
 * field was focused last; handleKey() and the draft rely on that state. Text still being composed
 * is not part of a field's text, so editing is ended before a submit or a clear. The connecting
 * flag locks the fields and the submit button and picks the colour of the status line.
 */
#include <app/views/sources/SourceImportView.h>

#include <app/texts/SourceTexts.h>
#include <app/views/sources/SourceImportFields.h>
#include <app/views/widgets/DesignTokens.h>
#include <platform/appearance/AppearanceProvider.h>

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

namespace ferrotune {
namespace {

namespace t = texts::sources;

} // namespace

SourceImportView::SourceImportView(AppearanceProvider& appearance, QWidget* parent)
    : SourceFormPageView(parent),
      appearance_(appearance),
      title_(new QLabel(t::importTitle(), this)),
      endpoint_(new SourceAddressField(this)),
      token_(new SourceCredentialField(this)),
      cancel_(new QPushButton(t::cancel(), this)),
      submit_(new QPushButton(t::submit(), this)),
      status_(new QLabel(this))
{
    resize(pageWidth, pageHeight);
    setAccessibleName(t::importTitle());
    setAttribute(Qt::WA_StyledBackground, true);
    title_->setTextFormat(Qt::PlainText);

    // The casts give both pointers one type, which the braced list needs.
    for (QLineEdit* field : {static_cast<QLineEdit*>(endpoint_), static_cast<QLineEdit*>(token_)}) {
        field->installEventFilter(this);
    }
    endpoint_->setPlaceholderText(t::addressLabel());
    endpoint_->setAccessibleName(t::addressLabel());
    token_->setPlaceholderText(t::credentialLabel());
    token_->setAccessibleName(t::credentialLabel());

    cancel_->setFlat(true);
    cancel_->setCursor(Qt::PointingHandCursor);
    // A click on Cancel does not take the focus from the field being edited; the button is reached
    // by Tab only.
    cancel_->setFocusPolicy(Qt::TabFocus);
    submit_->setFont(DesignTokens::Font::system(10, QFont::Medium));
    submit_->setAutoDefault(false);
    status_->setFont(DesignTokens::Font::system(9));
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(false);

    setTabOrder(endpoint_, token_);
    setTabOrder(token_, submit_);
    setTabOrder(submit_, cancel_);

    connect(cancel_, &QPushButton::clicked, this, [this] { cancelImport(); });
    connect(submit_, &QPushButton::clicked, this, [this] { submitImport(); });
    connect(&appearance_, &AppearanceProvider::appearanceChanged, this, [this] { applyAppearance(); });
    // A resize() before the first show sends no resize event yet, so the children are placed here
    // by hand. It relies on the width set at the top.
    layoutPage();
    applyAppearance();
}

SourceImportView::~SourceImportView() = default;

void SourceImportView::resizeEvent(QResizeEvent* event)
{
    SourceFormPageView::resizeEvent(event);
    layoutPage();
}

void SourceImportView::layoutPage()
{
    const int w = width();
    SourcePageLayout::header(title_, cancel_, w);
    endpoint_->setGeometry(12, 33, w - 24, 29);
    token_->setGeometry(12, 68, w - 24, 29);
    // At width 250 the line spans 12 to 182 and the submit button 190 to 238, which leaves 8
    // pixels between them and the same right margin of 12 as the fields.
    status_->setGeometry(12, 106, w - 80, 15);
    submit_->setGeometry(w - 60, 102, 48, 24);
}

void SourceImportView::applyAppearance()
{
    namespace c = DesignTokens::Color;
    const Appearance look = appearance_.appearance();
    title_->setStyleSheet(QStringLiteral("color: %1;").arg(c::styleName(c::textPrimary(), look)));
    cancel_->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 0; text-align: right; }")
                               .arg(c::styleName(c::textSecondary(), look)));
    submit_->setStyleSheet(QStringLiteral("color: %1;").arg(c::styleName(c::textPrimary(), look)));
    for (QLineEdit* field : {static_cast<QLineEdit*>(endpoint_), static_cast<QLineEdit*>(token_)}) {
        field->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background: %2; }")
                                 .arg(c::styleName(c::textPrimary(), look), c::styleName(c::inputSurface(), look)));
    }
    applyStatusColor();
}

// Outside an attempt the line takes the error colour, so text given to showStatus() then appears
// as an error. The colour depends on both the appearance and the connecting flag and is set again
// when either changes.
void SourceImportView::applyStatusColor()
{
    namespace c = DesignTokens::Color;
    const QString statusColor = isConnecting_ ? c::styleName(c::textSecondary(), appearance_.appearance())
                                              : c::error().name(QColor::HexArgb);
    status_->setStyleSheet(QStringLiteral("color: %1;").arg(statusColor));
}

bool SourceImportView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::InputMethod) {
        // An empty preedit string means the composition was committed or dropped, so keys count
        // for the form again.
        composing_ = !static_cast<QInputMethodEvent*>(event)->preeditString().isEmpty();
    } else if (event->type() == QEvent::FocusIn) {
        // Set on focus in only: moving on to a button leaves the last edited field remembered.
        focusCredential_ = watched == token_;
    } else if (event->type() == QEvent::FocusOut) {
        // A composition cannot go on without focus. A flag left set would make handleKey() ignore
        // Esc and Return.
        composing_ = false;
    }
    return SourceFormPageView::eventFilter(watched, event);
}

bool SourceImportView::handleKey(QEvent& event)
{
    if (event.type() != QEvent::KeyPress) {
        return false;
    }
    const auto& key = static_cast<const QKeyEvent&>(event);
    // The keypad modifier is left out of this test on purpose of the keypad Enter key, which
    // carries it and has to get through.
    if (key.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        return false;
    }
    // Return and Esc belong to the input method now, to accept or drop the composed text.
    if (composing_) {
        return false;
    }
    switch (key.key()) {
    case Qt::Key_Escape:
        // A held key is still consumed, so its repeats do not travel on to the panel, but onCancel
        // runs once.
        if (!key.isAutoRepeat() && onCancel) {
            onCancel();
        }
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!key.isAutoRepeat()) {
            // click() does nothing on a disabled button, so Return during an attempt is swallowed
            // without a second submit.
            submit_->click();
        }
        return true;
    default:
        return false;
    }
}

void SourceImportView::dismissFromPanel()
{
    cancelImport();
}

void SourceImportView::cancelImport()
{
    if (onCancel) {
        onCancel();
    }
}

void SourceImportView::submitImport()
{
    if (isConnecting_) {
        return;
    }
    // Comes before onSubmit, so that a handler reading draft() gets the text that was still being
    // composed.
    endEditing();
    if (onSubmit) {
        onSubmit();
    }
}

// Leaving the connecting state also empties the status line. An error has to be shown after
// setConnecting(false), as it would be erased if shown before.
void SourceImportView::setConnecting(bool connecting)
{
    isConnecting_ = connecting;
    endpoint_->setEnabled(!connecting);
    token_->setEnabled(!connecting);
    submit_->setEnabled(!connecting);
    submit_->setText(connecting ? t::submitConnecting() : t::submit());
    const QString text = connecting ? t::connecting() : QString();
    status_->setText(text);
    status_->setAccessibleDescription(text);
    // Only the status line's colour follows the attempt; a style sheet set
    // again repolishes its widget, even when unchanged.
    applyStatusColor();
}

void SourceImportView::showStatus(const QString& text)
{
    status_->setText(text);
    status_->setAccessibleDescription(text);
}

void SourceImportView::endEditing()
{
    commitFieldEditing(endpoint_);
    commitFieldEditing(token_);
    // Reset by hand, because a field in a hidden window can give up its focus without a focus-out
    // event reaching the filter.
    composing_ = false;
}

void SourceImportView::suspendEditing()
{
    endEditing();
}

void SourceImportView::clearSensitiveInput()
{
    // Ending the composition first keeps its text from being committed into a field already
    // emptied.
    endEditing();
    endpoint_->clear();
    token_->clear();
}

SourceImportView::Draft SourceImportView::draft() const
{
    // Holds committed text only; call suspendEditing() first to include what is being composed.
    return {endpoint_->text(), token_->text(), focusCredential_};
}

void SourceImportView::restore(const Draft& draft)
{
    endpoint_->setText(draft.endpoint);
    token_->setText(draft.credential);
    // Restoring moves no focus: it only decides which field initialField() returns, the address
    // when the flag is false.
    focusCredential_ = draft.focusCredential;
}

QWidget* SourceImportView::initialField() const
{
    return focusCredential_ ? static_cast<QWidget*>(token_) : static_cast<QWidget*>(endpoint_);
}

} // namespace ferrotune
