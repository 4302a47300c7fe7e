#pragma once

#include <runtime/errors/ErrorDescription.h>

#include <QString>

#include <exception>
#include <string>

namespace ferrotune {

// A site page that does not give what the built-in provider needs: not UTF-8,
// no groups, no issues, no playable songs, an id that cannot form an address.
// Every case shows the same text; the detail names the failed step for logs
// and tests and never reaches the user.
class IndieSourceError final : public std::exception, public UserFacingError {
public:
    static IndieSourceError invalidPage(QString detail) { return IndieSourceError(std::move(detail)); }

    const QString& detail() const noexcept { return detail_; }
    QString description() const override;
    const char* what() const noexcept override { return what_.c_str(); }

    bool operator==(const IndieSourceError& other) const noexcept { return detail_ == other.detail_; }

private:
    explicit IndieSourceError(QString detail);

    QString detail_;
    std::string what_;
};

} // namespace ferrotune
