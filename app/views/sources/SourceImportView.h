#pragma once

#include <app/views/pages/PanelPages.h>

#include <QString>

#include <functional>

class QLabel;
class QPushButton;

namespace ferrotune {

class AppearanceProvider;
class SourceAddressField;
class SourceCredentialField;

// The form texts::sources::importTitle() in which the user adds a source connection by its
// address and token: 250 x 132, a page of the panel. A passive view: submit
// and cancel go out through onSubmit and onCancel, and the application sets
// the connecting state and the status line. The token field never shows its
// text, and clearSensitiveInput() empties both fields when the form goes.
//
// Keys (handleKey): Esc cancels; Return and keypad Enter press the submit
// button; auto-repeats do nothing more; keys with Shift, Control, Alt or Meta
// and every key while an input method is composing are left alone.
// Main thread only.
class SourceImportView : public SourceFormPageView {
    Q_OBJECT

public:
    static constexpr int pageWidth = 250;
    static constexpr int pageHeight = 132;

    // The form's contents, kept by the application while the form is closed
    // after a cancel.
    struct Draft {
        QString endpoint;
        QString credential;
        bool focusCredential = false;
    };

    explicit SourceImportView(AppearanceProvider& appearance, QWidget* parent = nullptr);
    ~SourceImportView() override;

    bool handleKey(QEvent& event) override;
    void dismissFromPanel() override;

    // Fields, buttons and the status line while a test runs: fields and submit
    // disabled, submit texts::sources::submitConnecting(), status
    // texts::sources::connecting().
    void setConnecting(bool connecting);
    bool isConnecting() const { return isConnecting_; }
    // A status or error line (also the line's accessible description).
    void showStatus(const QString& text);
    // The panel hides or the form is cancelled: what an input method is
    // composing is committed into its field and editing ends; the texts stay.
    void suspendEditing();
    // Ends editing and empties both fields.
    void clearSensitiveInput();

    Draft draft() const;
    void restore(const Draft& draft);

    // Whether the token field was the field edited last.
    bool focusCredential() const { return focusCredential_; }
    // The field to focus when the panel shows the form.
    QWidget* initialField() const;

    void cancelImport();
    void submitImport();

    QLabel* titleLabel() const { return title_; }
    SourceAddressField* endpointField() const { return endpoint_; }
    SourceCredentialField* tokenField() const { return token_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* submitButton() const { return submit_; }
    QLabel* statusLabel() const { return status_; }

    std::function<void()> onSubmit;
    std::function<void()> onCancel;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutPage();
    void applyAppearance();
    void applyStatusColor();
    void endEditing();

    AppearanceProvider& appearance_;
    bool focusCredential_ = false;
    QLabel* title_;
    SourceAddressField* endpoint_;
    SourceCredentialField* token_;
    QPushButton* cancel_;
    QPushButton* submit_;
    QLabel* status_;
    bool isConnecting_ = false;
    bool composing_ = false;
};

} // namespace ferrotune
