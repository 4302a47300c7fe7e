/*
 * Turns a captured exception into text for the user by rethrowing it and letting the first
 * matching handler pick the wording.
 */
#include <ferrotune/core/ErrorDescription.h>

#include <ferrotune/core/LibraryError.h>
#include <ferrotune/core/PlaybackCommand.h>
#include <ferrotune/core/RemoteURLPolicy.h>
#include <ferrotune/core/URLError.h>

namespace ferrotune {

QString errorDescription(const std::exception_ptr& error)
{
    if (!error) {
        return {};
    }
    try {
        // The typed handlers must stay ahead of std::exception, or a URLError would show its
        // what() text, such as "timedOut: detail".
        std::rethrow_exception(error);
    } catch (const LibraryError& failure) {
        return failure.description();
    } catch (const URLError& failure) {
        return failure.description();
    } catch (const RemoteRequestError& failure) {
        return failure.description();
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

} // namespace ferrotune
