/*
 * Checks which text errorDescription picks for each sort of captured exception, from the typed
 * errors down to a thrown int and a null pointer.
 */
#include <ferrotune/core/ErrorDescription.h>
#include <ferrotune/core/LibraryError.h>
#include <ferrotune/core/RemoteURLPolicy.h>
#include <ferrotune/core/URLError.h>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace ferrotune;

TEST(ErrorDescription, UsesTheErrorsOwnTextWhereItHasOne)
{
    struct Case {
        std::exception_ptr error;
        QString expected;
    };
    // The URLError case carries a detail and expects the text of one without, so the detail must
    // not leak into what users see. The int reaches only the catch-all handler.
    const Case cases[] = {
        {std::make_exception_ptr(LibraryError::invalidData(QStringLiteral("歌单坏了"))), QStringLiteral("歌单坏了")},
        {std::make_exception_ptr(LibraryError::noProvider()), LibraryError::noProvider().description()},
        {std::make_exception_ptr(URLError(URLError::Code::timedOut, QStringLiteral("detail"))),
         URLError(URLError::Code::timedOut).description()},
        {std::make_exception_ptr(RemoteRequestError(RemoteRequestError::Kind::tooLarge)),
         RemoteRequestError(RemoteRequestError::Kind::tooLarge).description()},
        {std::make_exception_ptr(std::runtime_error("磁盘已满")), QStringLiteral("磁盘已满")},
        {std::make_exception_ptr(42), QStringLiteral("未知错误")},
        {nullptr, QString()},
    };
    for (const auto& c : cases) {
        // QString treats null and empty as equal, so the last case accepts either.
        EXPECT_EQ(errorDescription(c.error), c.expected);
    }
}
