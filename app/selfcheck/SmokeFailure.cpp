/*
 * Turns the error that ended a self-check into one line of text, sorting it by its exception type.
 */
#include <app/selfcheck/SmokeFailure.h>

#include <runtime/async/Cancellation.h>
#include <runtime/errors/ErrorDescription.h>

namespace ferrotune {
namespace {

QString escaped(const QString& text)
{
    QString result;
    result.reserve(text.size() + 8);
    for (const QChar character : text) {
        if (character == QLatin1Char('\\') || character == QLatin1Char('"')) {
            result.append(QLatin1Char('\\'));
        }
        result.append(character);
    }
    return result;
}

} // namespace

// text_ is declared before what_, so description() can already read it here. Storing the bytes
// keeps what()'s pointer valid for the object's lifetime.
SmokeFailure::SmokeFailure(QString text) : text_(std::move(text)), what_(description().toUtf8()) {}

QString SmokeFailure::description() const
{
    return QStringLiteral("failed(\"") + escaped(text_) + QStringLiteral("\")");
}

QString smokeFailureMessage(const std::exception_ptr& error)
{
    // Rethrowing a null pointer is undefined, so it is answered first.
    if (!error) {
        return QStringLiteral("unknown error");
    }
    try {
        std::rethrow_exception(error);
    } catch (const SmokeFailure& failure) {
        return failure.description();
    } catch (const CancellationError&) {
        return QStringLiteral("CancellationError()");
    } catch (...) {
        const QString description = errorDescription(error);
        return description.isEmpty() ? QStringLiteral("unknown error") : description;
    }
}

} // namespace ferrotune
