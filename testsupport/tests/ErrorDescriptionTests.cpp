/*
 * Holds errorDescription() to a table: each row wraps an error in an exception_ptr and pairs it
 * with the text that must come back. Errors with a text of their own keep it, a standard exception
 * gives its what() text, a thrown value of another type gives a general text, and a cancellation,
 * a busy rejection or a null pointer gives an empty string.
 */
#include <runtime/errors/ErrorDescription.h>
#include <core/catalog/LibraryError.h>
#include <core/urls/RemoteURLPolicy.h>
#include <core/urls/URLError.h>
#include <core/policy/PlaybackCommandRejection.h>
#include <runtime/async/Cancellation.h>
#include <service-protocol/errors/SourceServiceError.h>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace ferrotune;

TEST(ErrorDescription, UsesTheErrorsOwnTextWhereItHasOne)
{
    // An exception_ptr lets unrelated types, even a plain int, share one column.
    struct Case {
        std::exception_ptr error;
        QString expected;
    };
    // Rows with a literal pin the wording itself; rows that call description() only require that
    // it passes through unchanged. The timedOut error carries a detail but is compared with one
    // built without, so the detail must not alter the text.
    const Case cases[] = {
        {std::make_exception_ptr(LibraryError::invalidData(QStringLiteral("歌单坏了"))), QStringLiteral("歌单坏了")},
        {std::make_exception_ptr(LibraryError::noProvider()), LibraryError::noProvider().description()},
        {std::make_exception_ptr(URLError(URLError::Code::timedOut, QStringLiteral("detail"))),
         URLError(URLError::Code::timedOut).description()},
        {std::make_exception_ptr(RemoteRequestError(RemoteRequestError::Kind::tooLarge)),
         RemoteRequestError(RemoteRequestError::Kind::tooLarge).description()},
        // Every module's user-facing errors show their own text, never a case name.
        {std::make_exception_ptr(SourceServiceError::unavailable()), QStringLiteral("音源暂时连接不上，请重试")},
        {std::make_exception_ptr(SourceServiceError::rejected(SourceFailure::invalidRequest)),
         SourceServiceError::rejected(SourceFailure::invalidRequest).description()},
        {std::make_exception_ptr(PlaybackCommandRejection(PlaybackCommandRejection::emptyScope)),
         QStringLiteral("这里暂时没有能播放的歌")},
        {std::make_exception_ptr(PlaybackCommandRejection(PlaybackCommandRejection::noHistory)),
         QStringLiteral("这里还没有可返回的上一首")},
        {std::make_exception_ptr(PlaybackCommandRejection(PlaybackCommandRejection::noContent)),
         QStringLiteral("没有可播放的歌曲")},
        {std::make_exception_ptr(PlaybackCommandRejection(PlaybackCommandRejection::busy)), QString()},
        // A cancellation is never shown.
        {std::make_exception_ptr(CancellationError()), QString()},
        {std::make_exception_ptr(std::runtime_error("磁盘已满")), QStringLiteral("磁盘已满")},
        {std::make_exception_ptr(42), QStringLiteral("未知错误")},
        {nullptr, QString()},
    };
    // EXPECT rather than ASSERT, so a wrong row does not hide the rows after it.
    for (const auto& c : cases) {
        EXPECT_EQ(errorDescription(c.error), c.expected);
    }
}
