#pragma once

#include <runtime/errors/ErrorDescription.h>

#include <QString>

#include <exception>
#include <string>

namespace ferrotune {

// The catalogue error shown to the user. description() is its text in the
// default (restaurant) wording; what the interface shows goes through
// userFacingDescription (core/library/Vocabulary.h), which words
// sourceMismatch and noProvider in the wording the user chose. invalidData
// carries the raiser's own message.
class LibraryError final : public std::exception, public UserFacingError {
public:
    enum class Kind { invalidData, sourceMismatch, unsupportedMedia, noProvider };

    static LibraryError invalidData(QString message) { return LibraryError(Kind::invalidData, std::move(message)); }
    static LibraryError sourceMismatch() { return LibraryError(Kind::sourceMismatch, {}); }
    static LibraryError unsupportedMedia() { return LibraryError(Kind::unsupportedMedia, {}); }
    static LibraryError noProvider() { return LibraryError(Kind::noProvider, {}); }

    Kind kind() const noexcept { return kind_; }
    // The payload of invalidData; empty for the other cases.
    const QString& message() const noexcept { return message_; }
    QString description() const override;
    const char* what() const noexcept override { return text_.c_str(); }

    bool operator==(const LibraryError& other) const noexcept
    {
        return kind_ == other.kind_ && message_ == other.message_;
    }

private:
    LibraryError(Kind kind, QString message);

    Kind kind_;
    QString message_;
    std::string text_;
};

} // namespace ferrotune
