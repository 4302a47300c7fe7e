#pragma once

#include <QString>

#include <optional>

namespace ferrotune {

// What the About card shows about the build: the version line and the
// licence notice.
struct ApplicationInformation {
    // The resource of the licence notice shipped with the program.
    static QString defaultNoticePath();
    // The resource of the support page's code picture (may be absent).
    static QString defaultCodePath();

    // The short version followed by "（build）" when there is a build number;
    // "—" stands in for a missing (or empty) short version.
    QString versionText;
    // Where the licence notice is read from.
    QString noticePath;

    static QString makeVersionText(const std::optional<QString>& shortVersion,
                                   const std::optional<QString>& buildNumber);

    ApplicationInformation(const std::optional<QString>& shortVersion, const std::optional<QString>& buildNumber,
                           QString noticePath = defaultNoticePath());

    // The program's own: its version and build number from the build.
    static ApplicationInformation current();

    // The notice as UTF-8 text; texts::about::noLicense() when it is missing
    // or is not valid UTF-8.
    QString licenseNotice() const;

    // The code picture's resource when it exists.
    static std::optional<QString> codePath();

    bool operator==(const ApplicationInformation&) const = default;
};

} // namespace ferrotune
