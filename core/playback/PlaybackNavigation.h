#pragma once

// The request, the input and the result of one navigation decision.

#include <core/catalog/CatalogValues.h>
#include <core/library/Favorites.h>
#include <core/policy/ListeningScope.h>
#include <core/policy/PlaybackExclusions.h>
#include <core/policy/PlaybackLock.h>
#include <core/library/SongBookmark.h>

#include <QString>
#include <QUuid>

#include <optional>
#include <variant>
#include <vector>

namespace ferrotune {

// A random next move (automatic when it continues after a song ended by
// itself; planned the same way) or a step back through the history.
class PlaybackNavigation {
public:
    struct Next {
        bool automatic = false;
        bool operator==(const Next&) const = default;
    };
    struct Previous {
        bool operator==(const Previous&) const = default;
    };
    using Case = std::variant<Next, Previous>;

    PlaybackNavigation(Next value) : value_(value) {}
    PlaybackNavigation(Previous value) : value_(value) {}
    static PlaybackNavigation next(bool automatic) { return Next{automatic}; }
    static PlaybackNavigation previous() { return Previous{}; }

    const Case& value() const noexcept { return value_; }
    bool isPrevious() const noexcept { return std::holds_alternative<Previous>(value_); }
    // The flag of a next move; false for previous.
    bool isAutomatic() const noexcept;

    bool operator==(const PlaybackNavigation&) const = default;

private:
    Case value_;
};

// What the application knows for one decision.
struct PlaybackNavigationContext {
    // The active provider.
    QString providerID;
    // Its groups as loaded on the group wheel.
    std::vector<CatalogGroup> groups;
    // The installed song, else the requested one.
    std::optional<SongBookmark> current;
    ListeningScope scope = ListeningScope::all;
    PlaybackLock boundary;
    // Already narrowed to the active provider.
    FavoriteSnapshot favorites;
    // As stored, not yet resolved against the directory.
    PlaybackExclusions exclusions;
    RandomStrategy randomStrategy = RandomStrategy::classic;
};

// Where a navigation leads.
struct PlaybackNavigationPlan {
    // The place on the three wheels to move to.
    LibrarySelection selection;
    // The history entry returned to; only for previous.
    std::optional<QUuid> historyEntryID;
    // Whether the wheels animate to the place: every next, never previous.
    bool animated = false;
};

} // namespace ferrotune
