#pragma once

// The pieces the source pages share: the styling of their text fields, the
// address and token fields, and the header row of title and action.

#include <QLineEdit>

class QLabel;
class QWidget;

namespace ferrotune {

namespace SourceImportFieldStyle {
// One line of 11-pixel system text with a frame; no prediction, completion or
// correction from the input method, no drag of text out of the field.
void configure(QLineEdit* field);
} // namespace SourceImportFieldStyle

// The address: ordinary text, URL characters expected.
class SourceAddressField : public QLineEdit {
    Q_OBJECT

public:
    explicit SourceAddressField(QWidget* parent = nullptr);
};

// The token: never shown (password echo), hidden from the input method's
// history and prediction, no copy or cut out of it.
class SourceCredentialField : public QLineEdit {
    Q_OBJECT

public:
    explicit SourceCredentialField(QWidget* parent = nullptr);
};

// Ends editing in the field when it has the focus: text an input method is
// still composing is committed into the field first, so nothing typed is lost.
// True when the field was being edited.
bool commitFieldEditing(QLineEdit* field);

namespace SourcePageLayout {
// The title at 12 px medium and the action at 10 px, right-aligned: title at
// (12, 10, width - 62, its height), action at (width - 44, 9, 32, its
// height), then the action moved so that both texts share one baseline.
void header(QLabel* title, QWidget* action, int width);
} // namespace SourcePageLayout

} // namespace ferrotune
