#include <runtime/errors/ErrorDescription.h>

#include <runtime/async/Cancellation.h>
#include <runtime/support/Logging.h>
#include <runtime/texts/RuntimeTexts.h>

namespace ferrotune {

QString errorDescription(const std::exception_ptr& error)
{
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return {};
    } catch (const UserFacingError& failure) {
        return failure.description();
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return texts::runtime::unknownError();
    }
}

QString errorLogText(const std::exception_ptr& error)
{
    if (!error) {
        return {};
    }
    QString text;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return QStringLiteral("cancelled");
    } catch (const std::exception& failure) {
        text = QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
    return logSafe(std::move(text));
}

} // namespace ferrotune
