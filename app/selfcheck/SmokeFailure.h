#pragma once

// The error every self-check throws when a requirement fails or a wait gives
// up, and the message that ends a self-check on any error.

#include <QByteArray>
#include <QString>

#include <exception>

namespace ferrotune {

class SmokeFailure final : public std::exception {
public:
    // The one kind of failure: `failed` with its text.
    static SmokeFailure failed(QString text) { return SmokeFailure(std::move(text)); }

    // The text, unchanged.
    const QString& text() const noexcept { return text_; }
    // failed("<text>") with every backslash and double quote inside the text
    // preceded by a backslash: the form the closing "FAIL" line carries.
    QString description() const;
    // description() as UTF-8.
    const char* what() const noexcept override { return what_.constData(); }

private:
    explicit SmokeFailure(QString text);

    QString text_;
    QByteArray what_;
};

// The message of the "FAIL" line for the error that ended a self-check: the
// failed(…) form of a SmokeFailure, "CancellationError()" for a cancelled
// scenario, else errorDescription() of the error ("unknown error" when that
// is empty).
QString smokeFailureMessage(const std::exception_ptr& error);

} // namespace ferrotune
