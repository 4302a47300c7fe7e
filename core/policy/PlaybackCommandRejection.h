#pragma once

#include <runtime/errors/ErrorDescription.h>

#include <QString>

#include <cstddef>
#include <exception>
#include <functional>

namespace ferrotune {

// Why a command is refused. Navigation and random selection throw it too, so
// one set of texts reports both; only the case matters.
class PlaybackCommandRejection final : public std::exception, public UserFacingError {
public:
    enum class Kind { noContent, noHistory, emptyScope, busy, notSeekable, staleTrack, invalidPosition };
    using enum Kind;

    PlaybackCommandRejection(Kind kind) noexcept : kind_(kind) {}

    Kind kind() const noexcept { return kind_; }
    // The text shown when the rejection reaches the user without more
    // context: none for busy and the seek refusals, which show nothing.
    QString description() const override;
    // The case name, for logs.
    const char* what() const noexcept override;

    bool operator==(const PlaybackCommandRejection& other) const noexcept { return kind_ == other.kind_; }

private:
    Kind kind_;
};

size_t qHash(const PlaybackCommandRejection& value, size_t seed = 0) noexcept;

} // namespace ferrotune

template <> struct std::hash<ferrotune::PlaybackCommandRejection> {
    size_t operator()(const ferrotune::PlaybackCommandRejection& value) const noexcept
    {
        return std::hash<int>{}(static_cast<int>(value.kind()));
    }
};
