#pragma once

// While excluded rows are hidden, the committed selection must not rest on a
// hidden row: the selection walks to the next visible group, collection and
// song in turn (wrapping), as a preview when the user did not ask for it.
// Runs after every header update; does nothing while anything loads, spins
// or moves.
//
// Main thread only; holds references to objects that outlive it.

#include <app/browsing/BrowsingState.h>
#include <app/browsing/ListeningFacts.h>
#include <app/browsing/PlayerLinks.h>
#include <core/wheel/WheelPhysics.h>

#include <cstdint>
#include <optional>

namespace ferrotune {

class PlayerWindowView;
class WheelPicker;

class VisibleSelection {
public:
    struct Sources {
        BrowsingState& state;
        PlayerWindowView& view;
        const ListeningFacts& facts;
        const PlayerLinks& links;
    };

    explicit VisibleSelection(Sources sources) : s_(sources) {}

    void reconcileVisibleCatalogSelection();

    // The row to rest on among count rows: current itself when it is a row
    // and not excluded, else the first row from max(current, 0) on (wrapping)
    // that is not excluded; none without rows or when every row is excluded.
    static std::optional<std::int64_t> replacement(std::int64_t count, std::int64_t current,
                                                   const WheelIndexSet& excluded);

private:
    enum class Change { group, collection, song };
    void move(Change change);
    static void empty(WheelPicker& wheel);

    Sources s_;
};

} // namespace ferrotune
