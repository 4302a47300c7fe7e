#pragma once

#include <runtime/errors/ErrorDescription.h>

#include <QString>

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>

namespace ferrotune {

// Why a source service refused a request. Travels as its case name.
enum class SourceFailure {
    invalidRequest,
    unknownProvider,
    sourceFailure,
    cancelled,
    busy,
    versionMismatch,
    snapshotChanged,
};

QString toRaw(SourceFailure failure);
// Absent for any text that names no failure (compared exactly).
std::optional<SourceFailure> sourceFailureFromRaw(const QString& raw);

// Every failure of the source service client, apart from cancellation.
class SourceServiceError final : public std::exception, public UserFacingError {
public:
    enum class Kind { rejected, unavailable, invalidResponse, incompatibleVersion };

    static SourceServiceError rejected(SourceFailure failure) noexcept { return {Kind::rejected, failure}; }
    static SourceServiceError unavailable() noexcept { return {Kind::unavailable, SourceFailure::invalidRequest}; }
    static SourceServiceError invalidResponse() noexcept
    {
        return {Kind::invalidResponse, SourceFailure::invalidRequest};
    }
    static SourceServiceError incompatibleVersion() noexcept
    {
        return {Kind::incompatibleVersion, SourceFailure::invalidRequest};
    }

    Kind kind() const noexcept { return kind_; }
    // The service's failure, for rejected only.
    std::optional<SourceFailure> failure() const noexcept
    {
        return kind_ == Kind::rejected ? std::optional(failure_) : std::nullopt;
    }

    // What the user is shown.
    QString description() const override;
    // The case, for logs: "rejected(busy)", "unavailable", ...
    const char* what() const noexcept override;

    bool operator==(const SourceServiceError& other) const noexcept
    {
        return kind_ == other.kind_ && (kind_ != Kind::rejected || failure_ == other.failure_);
    }

private:
    SourceServiceError(Kind kind, SourceFailure failure) noexcept : kind_(kind), failure_(failure) {}

    Kind kind_;
    SourceFailure failure_; // meaningful for rejected only
};

} // namespace ferrotune

template <> struct std::hash<ferrotune::SourceFailure> {
    std::size_t operator()(ferrotune::SourceFailure failure) const noexcept
    {
        return std::hash<int>{}(static_cast<int>(failure));
    }
};

template <> struct std::hash<ferrotune::SourceServiceError> {
    std::size_t operator()(const ferrotune::SourceServiceError& error) const noexcept
    {
        const auto failure = error.failure();
        return std::hash<int>{}(static_cast<int>(error.kind()) * 16 + (failure ? static_cast<int>(*failure) + 1 : 0));
    }
};
