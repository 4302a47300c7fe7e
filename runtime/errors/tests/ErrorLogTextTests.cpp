#include <runtime/async/Cancellation.h>
#include <runtime/errors/ErrorDescription.h>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace ferrotune;

TEST(ErrorLogText, KeepsTheTechnicalTextWithoutCredentialsOfAddresses)
{
    struct Case {
        std::exception_ptr error;
        QString logged;
    };
    const Case cases[] = {
        {nullptr, QString()},
        {std::make_exception_ptr(CancellationError{}), QStringLiteral("cancelled")},
        {std::make_exception_ptr(42), QStringLiteral("unknown error")},
        {std::make_exception_ptr(std::runtime_error("disk full")), QStringLiteral("disk full")},
        {std::make_exception_ptr(std::runtime_error(
             "Error transferring https://user:secret@media.example/a/b.mp3?sig=abc&token=xyz - server replied: Gone")),
         QStringLiteral("Error transferring https://media.example/a/b.mp3 - server replied: Gone")},
        {std::make_exception_ptr(std::runtime_error("at http://h:8080/p#frag and ftp://x@y/z?q")),
         QStringLiteral("at http://h:8080/p and ftp://y/z")},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(errorLogText(entry.error), entry.logged);
    }
}
