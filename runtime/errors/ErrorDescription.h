#pragma once

#include <QString>

#include <exception>

namespace ferrotune {

// An error a user may see. Every such error of every module derives from it
// (beside std::exception) and gives the text the user is shown; the
// application never shows a type or case name.
class UserFacingError {
public:
    virtual ~UserFacingError() = default;
    // The text shown to the user.
    virtual QString description() const = 0;

protected:
    UserFacingError() = default;
    UserFacingError(const UserFacingError&) = default;
    UserFacingError& operator=(const UserFacingError&) = default;
};

// The text that describes a caught error: description() of a user-facing
// error, what() read as UTF-8 for any other exception, and a fixed text for
// anything else. A cancellation and a null pointer give an empty text: they
// are never shown.
QString errorDescription(const std::exception_ptr& error);

// A caught error as one line for the log (never shown to the user): what() of
// an exception, "cancelled" for a cancellation, a fixed text for anything
// else, empty for a null pointer. Addresses in it lose their user
// information, query and fragment, which may carry credentials.
QString errorLogText(const std::exception_ptr& error);

} // namespace ferrotune
